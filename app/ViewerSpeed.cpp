#include "app/ViewerSpeed.h"

#include "app/LeanExpansion.h"
#include "diagnostics/Diagnostics.h"
#include "render/BatchedShapes.h"
#include "render/BinnedRender.h"
#include "render/InstancedShapes.h"
#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoLists.h>
#include <Inventor/SoPath.h>
#include <Inventor/Xt/viewers/SoXtViewer.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/fields/SoField.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/sensors/SoAlarmSensor.h>
#include <Inventor/sensors/SoNodeSensor.h>
#include <Inventor/sensors/SoOneShotSensor.h>
#include <X11/Intrinsic.h>
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// What the viewer is shown: the scene's root and the viewer's graph for it.
// The viewer keeps one graph per scene, whose children change; a new graph
// would make it search for a camera again and put a new one of its own
// above a scene without one.
struct ShownScene {
    SoXtViewer *viewer = NULL;
    SoSeparator *root = NULL;
    SoSeparator *top = NULL;         // the viewer's scene graph
    SoSeparator *body = NULL;        // its child that holds the root's children after the camera
    long pictureNodes = 0;           // nodes the first picture of the recursion traversed
    std::vector<SoNode *> placed;    // the children of `top` put there here
    bool expanded = false;           // `top` holds the root's expansion
    SoNodeSensor *rootSensor = NULL; // notes changes below the root
    SoOneShotSensor *rebuildSensor = NULL; // gives `top` the recursion again
    SoOneShotSensor *expandSensor = NULL;  // expands a static scene
    InstancedShapes *motion = NULL;        // the batches of a static scene, in `top`
    bool motionReady = false;              // they are recorded
    SoOneShotSensor *recordSensor = NULL;  // records them
};
ShownScene shown;

// How the camera moves (see setUpViewerSpeed)
struct CameraMotion {
    MotionSettings settings;
    bool interactive = false;          // between the viewer's start and finish of an interaction
    double lastChange = -1e9;          // when the camera last changed (seconds)
    SoNodeSensor *cameraSensor = NULL; // on the viewer's camera
    SoAlarmSensor *restSensor = NULL;  // when the camera has rested
    long instancedAtRest = 0;          // pictures from the batches until the last rest
};
CameraMotion motion;

// The shapes drawn from vertex buffers (BatchedShapes) at most: their
// programs take about 120 bytes a cube of a tree (a level's transforms and
// the draw), besides an expansion where there is one.
const long maxShapesBatched = 1000000;

// The index of the root's child that is or holds the scene's first camera,
// or -1 when the scene has none (the viewer then puts its own above it).
int cameraChild(SoSeparator *root) {
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    if (graphHolds(root, SoCamera::getClassTypeId()))
        search.apply(root);
    SoPath *path = search.getPath();
    return path != NULL && path->getLength() > 1 ? path->getIndex(1) : -1;
}

// A separator that neither caches nor culls: a render cache is a display
// list, which Mesa draws with pixels a little off those the same calls
// give directly, and a culling test costs a traversal of the whole scene.
SoSeparator *plainSeparator() {
    SoSeparator *separator = new SoSeparator;
    setSeparatorCaching(separator, SoSeparator::OFF);
    return separator;
}

// Replaces the children of the viewer's graph with `children`. The viewer
// puts its headlight right after a camera of the scene's, in the camera's
// parent: whatever the viewer put there stays, after the node it followed.
void setTopChildren(const std::vector<SoNode *> &children) {
    SoSeparator *top = shown.top;
    std::vector<std::pair<SoNode *, SoNode *>> viewers; // node, the one before it
    for (int i = 0; i < top->getNumChildren(); i++)
        if (std::find(shown.placed.begin(), shown.placed.end(), top->getChild(i)) ==
            shown.placed.end())
            viewers.push_back({top->getChild(i), i > 0 ? top->getChild(i - 1) : NULL});
    for (const auto &node : viewers)
        node.first->ref();
    top->enableNotify(FALSE);
    top->removeAllChildren();
    for (SoNode *child : children)
        top->addChild(child);
    for (const auto &node : viewers) {
        int after = node.second != NULL ? top->findChild(node.second) : -1;
        top->insertChild(node.first, after + 1);
        node.first->unref();
    }
    top->enableNotify(TRUE);
    top->touch();
    shown.placed = children;
}

std::vector<SoNode *> childrenOf(SoGroup *group, int begin, int end) {
    std::vector<SoNode *> children;
    for (int i = begin; i < end; i++)
        children.push_back(group->getChild(i));
    return children;
}

// The first child of the viewer's graph that draws the scene's shapes: the
// body, or in an expansion the first after the camera and what the viewer
// put after it; -1 when there is none.
int firstDrawnChild() {
    SoSeparator *top = shown.top;
    if (shown.body != NULL)
        return top->findChild(shown.body);
    int first = 0;
    bool camera = false;
    for (int i = 0; i < top->getNumChildren(); i++) {
        SoNode *child = top->getChild(i);
        bool viewers =
            std::find(shown.placed.begin(), shown.placed.end(), child) == shown.placed.end();
        if (!camera && (child->isOfType(SoCamera::getClassTypeId()) ||
                        graphHolds(child, SoCamera::getClassTypeId()))) {
            camera = true;
            first = i + 1;
        } else if (viewers) {
            first = i + 1;
        }
    }
    return first < top->getNumChildren() ? first : -1;
}

// Puts what draws the static scene's shapes (the body, or an expansion's
// children after the camera) into a group that can also draw it from
// instanced batches, and has them recorded. As a plain group it draws the
// same; no redraw is asked for.
void wrapForMotion() {
    if (motion.settings.exactFrames)
        return;
    int first = firstDrawnChild();
    if (first < 0)
        return;
    SoSeparator *top = shown.top;
    int end = shown.body != NULL ? first + 1 : top->getNumChildren();
    InstancedShapes *node = new InstancedShapes;
    top->enableNotify(FALSE);
    for (int i = first; i < end; i++)
        node->addChild(top->getChild(i));
    for (int i = end - 1; i >= first; i--) {
        auto placed = std::find(shown.placed.begin(), shown.placed.end(), top->getChild(i));
        if (placed != shown.placed.end())
            shown.placed.erase(placed);
        top->removeChild(i);
    }
    top->insertChild(node, first);
    top->enableNotify(TRUE);
    shown.placed.push_back(node);
    shown.motion = node;
    shown.motionReady = false;
    motion.instancedAtRest = 0;
    shown.recordSensor->schedule();
}

// Records the batches for the moving camera's pictures
void recordMotion(void *, SoSensor *) {
    if (shown.motion == NULL)
        return;
    shown.motionReady = shown.motion->record(shown.top, maxShapesBatched);
    if (motion.settings.report)
        Diagnostics::note("while the camera moves: %s",
                          shown.motionReady ? shown.motion->describe().c_str()
                                            : "drawn exactly (nothing could be batched)");
}

// The camera has not changed for the rest delay, or an interaction ended:
// the exact picture, if the last one was drawn from the batches.
void cameraRests(void *, SoSensor *) {
    motion.restSensor->unschedule();
    if (shown.motion == NULL || !shown.motion->isInstanced())
        return;
    shown.motion->setInstanced(false);
    if (shown.motion->drewInstanced())
        shown.viewer->scheduleRedraw();
    long pictures = shown.motion->getNumInstancedRenders();
    if (motion.settings.report)
        Diagnostics::note("the camera rests after %ld pictures from the batches",
                          pictures - motion.instancedAtRest);
    motion.instancedAtRest = pictures;
}

// The camera changed (before the redraw it asks for): a move if the user is
// turning it or it changed shortly before; the next picture of a move comes
// from the batches.
void cameraMoved(void *, SoSensor *) {
    double now = SbTime::getTimeOfDay().getValue();
    bool moving = motion.interactive || now - motion.lastChange < motion.settings.restDelay;
    motion.lastChange = now;
    if (!moving || shown.motion == NULL || !shown.motionReady)
        return;
    shown.motion->setInstanced(true);
    motion.restSensor->unschedule();
    motion.restSensor->setTimeFromNow(SbTime(motion.settings.restDelay));
    motion.restSensor->schedule();
}

void interactionStarts(void *, SoXtViewer *) {
    motion.interactive = true;
}

void interactionEnds(void *, SoXtViewer *) {
    motion.interactive = false;
    cameraRests(NULL, NULL);
}

// Once the first picture is on the screen, a static scene is drawn the
// quick way from then on. Where the scene's shapes are all cubes, one
// traversal records their drawing into programs (BatchedShapes) that hold
// about 120 bytes a cube and no node, and the viewer draws those instead of
// evaluating the recursion. Otherwise the recursion is evaluated once more
// into a graph of standard nodes, an expansion, which the viewer draws
// instead. Either draws the same pixels as the recursion, and is kept only
// if the traversal left every recursion variable as it found it; otherwise
// the next traversal would start elsewhere and draw something else.
void expandScene(void *, SoSensor *) {
    if (shown.root == NULL || shown.expanded || shown.body == NULL)
        return;
    if (batchRecordedShapes(shown.top, shown.body, maxShapesBatched) >= 0) {
        shown.expanded = true;
        wrapForMotion();
        return;
    }
    // referenced; NULL for a redraw too big to unroll (the recursion is drawn)
    SoSeparator *expansion = expandStaticScene(shown.root, shown.pictureNodes);
    if (expansion == NULL) {
        wrapForMotion();
        return;
    }
    setSeparatorCaching(expansion, SoSeparator::OFF);
    // Batched first: the lean copy then shares the batches instead of
    // copying what they hold, and only what is not batched is copied.
    std::vector<SoNode *> scene = reachableNodes(shown.root);
    batchStaticShapes(expansion, scene, maxShapesBatched);
    SoSeparator *lean = leanExpansion(expansion, shown.root);
    expansion->unref();
    // The expansion of the root holds the root's own camera, if any.
    setTopChildren(childrenOf(lean, 0, lean->getNumChildren()));
    lean->unref();
    shown.body = NULL; // no longer in the graph
    shown.expanded = true;
    wrapForMotion();
}

// Until a static scene is expanded, its redraws count their nodes (the
// render action's abort callback, set up by limitFrameBinning, counts them).
void redrawStarts(void *, SoAction *action) {
    if (action->isOfType(SoGLRenderAction::getClassTypeId()))
        takeNodesTraversed();
}

void firstPictureDrawn(void *, SoAction *action) {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
        return;
    shown.pictureNodes = takeNodesTraversed();
    if (!shown.expanded)
        shown.expandSensor->schedule();
}

// Gives the viewer's graph the recursion itself: the root's children up to
// the camera's, then a body separator with the rest, so that a camera move
// does not reach the body, and for a static scene the notes that tell how
// big a picture was and when it was drawn.
void rebuild(void *, SoSensor *) {
    shown.expandSensor->unschedule();
    shown.recordSensor->unschedule();
    shown.motion = NULL;
    shown.motionReady = false;
    SoSeparator *root = shown.root;
    int camera = cameraChild(root);
    SoSeparator *body = plainSeparator();
    for (int i = camera + 1; i < root->getNumChildren(); i++)
        body->addChild(root->getChild(i));
    bool expandable = isStaticRecursionScene(root);
    // A static scene's bounding box is the same at every traversal: the
    // viewer asks for it when it is given the graph and again for the
    // standard view, and one traversal of the recursion serves both.
    if (expandable)
        body->boundingBoxCaching = SoSeparator::ON;
    std::vector<SoNode *> children = childrenOf(root, 0, camera + 1);
    children.push_back(body);
    shown.body = body;
    if (expandable) {
        SoCallback *starts = new SoCallback;
        starts->setCallback(redrawStarts, NULL);
        children.insert(children.begin(), starts);
        SoCallback *drawn = new SoCallback;
        drawn->setCallback(firstPictureDrawn, NULL);
        children.push_back(drawn);
    }
    for (SoNode *child : children)
        child->ref();
    setTopChildren(children);
    for (SoNode *child : children)
        child->unref();
    shown.expanded = false;
}

// Any change below the root but a camera's drops the expansion.
void rootChanged(void *, SoSensor *sensor) {
    SoNode *trigger = static_cast<SoNodeSensor *>(sensor)->getTriggerNode();
    if (trigger == NULL || !trigger->isOfType(SoCamera::getClassTypeId()))
        shown.rebuildSensor->schedule();
}

// Merges the pointer motion queued behind `event` into it, so that the
// viewer handles one step to the latest position however many queued up
// while it drew. Only motion that directly follows is merged, so no button
// or key event changes its place.
void mergeMotion(Widget widget, XtPointer, XEvent *event, Boolean *) {
    if (event->type != MotionNotify)
        return;
    Display *display = XtDisplay(widget);
    XEvent next;
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xmotion.window != event->xmotion.window)
            break;
        XNextEvent(display, &next);
        event->xmotion = next.xmotion;
    }
}

} // namespace

void setUpViewerSpeed(SoXtViewer *viewer, const MotionSettings &settings) {
    motion.settings = settings;
    motion.cameraSensor = new SoNodeSensor(cameraMoved, NULL);
    motion.restSensor = new SoAlarmSensor(cameraRests, NULL);
    viewer->addStartCallback(interactionStarts);
    viewer->addFinishCallback(interactionEnds);
    // Every redraw is finished every so many nodes, so that Mesa's software
    // rasteriser holds part of a big picture at a time (BinnedRender.h); the
    // same callback counts the nodes of a redraw.
    limitFrameBinning(viewer->getGLRenderAction());
    // The handler goes first, so that the viewer's own handler sees the
    // merged event.
    XtInsertEventHandler(viewer->getNormalWidget(), PointerMotionMask | ButtonMotionMask, False,
                         mergeMotion, NULL, XtListHead);
}

void showScene(SoXtViewer *viewer, SoSeparator *root) {
    if (shown.rootSensor == NULL) {
        shown.rootSensor = new SoNodeSensor(rootChanged, NULL);
        shown.rootSensor->setPriority(0); // tells which node changed
        shown.rebuildSensor = new SoOneShotSensor(rebuild, NULL);
        shown.expandSensor = new SoOneShotSensor(expandScene, NULL);
        shown.recordSensor = new SoOneShotSensor(recordMotion, NULL);
    }
    shown.rootSensor->detach();
    shown.rebuildSensor->unschedule();
    shown.expandSensor->unschedule();
    shown.recordSensor->unschedule();
    shown.motion = NULL;
    shown.motionReady = false;
    if (motion.cameraSensor != NULL)
        motion.cameraSensor->detach();
    shown.viewer = viewer;
    shown.root = root;
    if (shown.top != NULL) {
        viewer->setSceneGraph(NULL);
        shown.top->unref();
        shown.top = NULL;
        shown.body = NULL;
    }
    if (root == NULL)
        return;
    shown.top = plainSeparator();
    shown.top->ref();
    shown.placed.clear();
    rebuild(NULL, NULL);
    viewer->setSceneGraph(shown.top);
    shown.rootSensor->attach(root);
    if (motion.cameraSensor != NULL && viewer->getCamera() != NULL)
        motion.cameraSensor->attach(viewer->getCamera());
}
