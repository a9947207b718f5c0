#include "app/SceneCheck.h"

#include "diagnostics/Diagnostics.h"
#include "guards/NurbsGuards.h"
#include "guards/VertexShapeCheck.h"
#include "runtime/Recursion.h"

#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoIndexedNurbsCurve.h>
#include <Inventor/nodes/SoIndexedNurbsSurface.h>
#include <Inventor/nodes/SoNurbsCurve.h>
#include <Inventor/nodes/SoNurbsSurface.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoText3.h>
#include <Inventor/nodes/SoVertexShape.h>
#include <algorithm>
#include <cstdio>

namespace {

// Counts the shapes, and checks each shape's indices and counts against what
// is in effect where it is drawn, as drawing does: the same faults are
// reported with the same words and place (once per node)
SoCallbackAction::Response countShape(void *count, SoCallbackAction *action, const SoNode *node) {
    ++*static_cast<long *>(count);
    SoState *state = action->getState();
    if (node->isOfType(SoVertexShape::getClassTypeId())) {
        VertexShapeCheck check(
            const_cast<SoVertexShape *>(static_cast<const SoVertexShape *>(node)), state);
        return SoCallbackAction::CONTINUE;
    }
    // The other shapes that index what is in effect, told by their type alone
    // (a shape's test of its kind costs more than its count)
    SoType type = node->getTypeId();
    bool surface =
        type == SoNurbsSurface::getClassTypeId() || type == SoIndexedNurbsSurface::getClassTypeId();
    if (surface || type == SoNurbsCurve::getClassTypeId() ||
        type == SoIndexedNurbsCurve::getClassTypeId())
        NurbsGuards::fits(static_cast<const SoShape *>(node), state);
    if (surface || type == SoText3::getClassTypeId())
        NurbsGuards::checkProfiles(state, surface ? 0 : 2);
    return SoCallbackAction::CONTINUE;
}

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
        traversal.addPreCallback(SoShape::getClassTypeId(), countShape, &shapes);
        traversal.apply(root);
        // The shape that passed the budget met this count before the budget
        // refused it
        if (WorkBudget::wasCut())
            shapes = std::min(shapes, WorkBudget::getShapesReached());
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
