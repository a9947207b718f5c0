// Loads a recursive scene and prints what the toolkit says of it, as one
// JSON object: the bounding box of SoGetBoundingBoxAction, and the shapes,
// triangles, line segments and points that one SoCallbackAction traversal
// generates. Exits 1 when the scene does not load.
//
// Usage: scene_facts SCENE
#include "app/Startup.h"
#include "runtime/Recursion.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <cstdio>

namespace {
long shapes = 0, triangles = 0, lines = 0, points = 0;

SoCallbackAction::Response countShape(void *, SoCallbackAction *action, const SoNode *) {
    if (action->getDrawStyle() == SoDrawStyle::INVISIBLE)
        return SoCallbackAction::PRUNE;
    shapes++;
    return SoCallbackAction::CONTINUE;
}
void countTriangle(void *, SoCallbackAction *, const SoPrimitiveVertex *, const SoPrimitiveVertex *,
                   const SoPrimitiveVertex *) {
    triangles++;
}
void countLine(void *, SoCallbackAction *, const SoPrimitiveVertex *, const SoPrimitiveVertex *) {
    lines++;
}
void countPoint(void *, SoCallbackAction *, const SoPrimitiveVertex *) {
    points++;
}
} // namespace

// Run on the large stack the programs run on.
static int run(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: scene_facts SCENE\n");
        return 2;
    }
    startToolkit(argv[0]);
    SoSeparator *root = loadSceneOrExit(argv[1]);

    SoGetBoundingBoxAction bounds(SbViewportRegion(640, 480));
    bounds.apply(root);
    SbBox3f box = bounds.getBoundingBox();

    SoCallbackAction counter;
    SoType shape = SoShape::getClassTypeId();
    counter.addPreCallback(shape, countShape, NULL);
    counter.addTriangleCallback(shape, countTriangle, NULL);
    counter.addLineSegmentCallback(shape, countLine, NULL);
    counter.addPointCallback(shape, countPoint, NULL);
    counter.apply(root);

    const SbVec3f &min = box.getMin(), &max = box.getMax();
    printf("{\"shapes\": %ld, \"triangles\": %ld, \"lines\": %ld, \"points\": %ld, "
           "\"min\": [%.9g, %.9g, %.9g], \"max\": [%.9g, %.9g, %.9g]}\n",
           shapes, triangles, lines, points, min[0], min[1], min[2], max[0], max[1], max[2]);
    releaseRecursionScene(root);
    return 0;
}

int main(int argc, char **argv) {
    return runOnLargeStack(run, argc, argv);
}
