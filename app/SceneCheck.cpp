#include "app/SceneCheck.h"

#include "diagnostics/Diagnostics.h"
#include "guards/VertexShapeCheck.h"
#include "guards/WorkBudget.h"
#include "runtime/Recursion.h"

#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoVertexShape.h>
#include <cstdio>

namespace {

// Counts the shapes, and checks each vertex shape's indices against what is
// in effect where it is drawn, as drawing does: the same faults are reported
// with the same words and place (once per shape). The shapes are met where
// the work budget counts them, so no other node is asked its type.
struct ShapeCount : WorkBudget::ShapeVisitor {
    long shapes = 0;
    SoType lastType = SoType::badType(); // the type of the last shape met
    bool lastIsVertexShape = false;      // and whether it is a vertex shape

    Visit beforeShape(SoCallbackAction *action, SoShape *shape) override {
        shapes++;
        if (shape->getTypeId() != lastType) {
            lastType = shape->getTypeId();
            lastIsVertexShape = lastType.isDerivedFrom(SoVertexShape::getClassTypeId());
        }
        if (lastIsVertexShape)
            VertexShapeCheck check(static_cast<SoVertexShape *>(shape), action->getState());
        return COUNT;
    }
};

const char *plural(long n) {
    return n == 1 ? "" : "s";
}

} // namespace

int checkScene(const char *sceneFile) {
    SoSeparator *root = loadRecursionFile(sceneFile);
    long shapes = 0;
    if (root != NULL) {
        RecursionSeparator::resetDeepestLevel();
        SoCallbackAction traversal;
        ShapeCount count;
        WorkBudget::setShapeVisitor(&traversal, &count);
        traversal.apply(root);
        WorkBudget::setShapeVisitor(&traversal, NULL);
        shapes = count.shapes;
        // The shape that passed the budget met this count before the budget
        // refused it
        if (WorkBudget::getMaxShapes() > 0 && shapes > WorkBudget::getMaxShapes())
            shapes = WorkBudget::getMaxShapes();
    } else {
        Diagnostics::error("cannot load scene file '%s'", sceneFile);
    }
    int levels = RecursionSeparator::getDeepestLevel();
    int variables = RecursionElement::getCount();
    int reports = Diagnostics::getNumReported();
    printf("%s: %ld shape%s drawn, recursion %d level%s deep, %d recursion variable%s, %d "
           "report%s\n",
           sceneFile, shapes, plural(shapes), levels, plural(levels), variables, plural(variables),
           reports, plural(reports));
    fflush(stdout);
    return reports == 0 ? 0 : 1;
}
