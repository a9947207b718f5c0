#include "app/SceneCheck.h"

#include "diagnostics/Diagnostics.h"
#include "guards/NurbsGuards.h"
#include "guards/VertexShapeCheck.h"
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
#include <cstdio>
#include <string>

namespace {

// What the check's one shape callback counts and measures (one callback:
// the toolkit asks every node the type of every callback)
struct ShapeCount {
    long shapes = 0;
    CameraCheck *camera;
};

// Counts the shapes, measures them through the scene's camera, and checks
// each shape's indices and counts against what is in effect where it is
// drawn, as drawing does: the same faults are reported with the same words
// and place (once per node)
SoCallbackAction::Response countShape(void *data, SoCallbackAction *action, const SoNode *node) {
    ShapeCount *count = static_cast<ShapeCount *>(data);
    count->shapes++;
    count->camera->measure(action, node);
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

int checkScene(const char *sceneFile, bool headlight) {
    SoSeparator *root = loadRecursionFile(sceneFile);
    long shapes = 0;
    if (root != NULL) {
        TraversalMistakes::begin(root);
        SoCallbackAction traversal;
        CameraCheck camera(root, findSceneCamera(root), headlight);
        ShapeCount count;
        count.camera = &camera;
        traversal.addPreCallback(SoShape::getClassTypeId(), countShape, &count);
        RecursionRandom::reseedRun();
        traversal.apply(root);
        TraversalMistakes::report(root);
        camera.report();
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
