#include "app/SceneCheck.h"

#include "diagnostics/Diagnostics.h"
#include "guards/NurbsGuards.h"
#include "guards/VertexShapeCheck.h"
#include "guards/WorkBudget.h"
#include "render/CameraChecks.h"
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
#include <string>

namespace {

// Counts the shapes, and checks each shape's indices and counts against what
// is in effect where it is drawn, as drawing does: the same faults are
// reported with the same words and place (once per node); and measures each
// through the scene's camera. The shapes are met where the work budget counts
// them, so no other node is asked its type, and a shape's kind is worked out
// once for a run of shapes of one type.
struct ShapeCount : WorkBudget::ShapeVisitor {
    enum Kind { VERTEX_SHAPE, NURBS_SURFACE, NURBS_CURVE, TEXT_3, OTHER };
    long shapes = 0;
    CameraCheck *camera = NULL;          // the scene camera's check
    SoType lastType = SoType::badType(); // the type of the last shape met
    Kind lastKind = OTHER;               // and its kind

    static Kind kindOf(SoType type) {
        if (type.isDerivedFrom(SoVertexShape::getClassTypeId()))
            return VERTEX_SHAPE;
        // The other shapes that index what is in effect, told by their type
        // alone
        if (type == SoNurbsSurface::getClassTypeId() ||
            type == SoIndexedNurbsSurface::getClassTypeId())
            return NURBS_SURFACE;
        if (type == SoNurbsCurve::getClassTypeId() || type == SoIndexedNurbsCurve::getClassTypeId())
            return NURBS_CURVE;
        return type == SoText3::getClassTypeId() ? TEXT_3 : OTHER;
    }

    Visit beforeShape(SoCallbackAction *action, SoShape *shape) override {
        shapes++;
        camera->measure(action, shape);
        if (shape->getTypeId() != lastType) {
            lastType = shape->getTypeId();
            lastKind = kindOf(lastType);
        }
        SoState *state = action->getState();
        switch (lastKind) {
        case VERTEX_SHAPE: {
            VertexShapeCheck check(static_cast<SoVertexShape *>(shape), state);
            break;
        }
        case NURBS_SURFACE:
            NurbsGuards::fits(shape, state);
            NurbsGuards::checkProfiles(state, 0);
            break;
        case NURBS_CURVE:
            NurbsGuards::fits(shape, state);
            break;
        case TEXT_3:
            NurbsGuards::checkProfiles(state, 2);
            break;
        case OTHER:
            break;
        }
        return COUNT;
    }
};

const char *plural(long n) {
    return n == 1 ? "" : "s";
}

} // namespace

int checkScene(const char *sceneFile, bool headlight) {
    SoSeparator *root = loadRecursionFile(sceneFile);
    long shapes = 0;
    if (root != NULL) {
        TraversalMistakes::begin(root);
        SoCallbackAction traversal;
        CameraCheck camera(root, findSceneCamera(root), headlight);
        ShapeCount count;
        count.camera = &camera;
        WorkBudget::setShapeVisitor(&traversal, &count);
        RecursionRandom::reseedRun();
        traversal.apply(root);
        WorkBudget::setShapeVisitor(&traversal, NULL);
        TraversalMistakes::report(root);
        camera.report();
        shapes = count.shapes;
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
    std::string capped;
    if (RecursionSeparator::wasCapped())
        capped = " down to --max-depth " + std::to_string(RecursionSeparator::getMaxDepth()) +
                 ", not the whole scene";
    printf("%s: %ld shape%s drawn%s, recursion %d level%s deep, %d recursion variable%s, %d "
           "report%s\n",
           sceneFile, shapes, plural(shapes), capped.c_str(), levels, plural(levels), variables,
           plural(variables), reports, plural(reports));
    fflush(stdout);
    return reports == 0 ? 0 : 1;
}
