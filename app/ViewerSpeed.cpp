#include "app/ViewerSpeed.h"

#include "app/LeanExpansion.h"
#include "render/BatchedShapes.h"
#include "render/BinnedRender.h"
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
};
ShownScene shown;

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
        return;
    }
    // referenced; NULL for a redraw too big to unroll (the recursion is drawn)
    SoSeparator *expansion = expandStaticScene(shown.root, shown.pictureNodes);
    if (expansion == NULL)
        return;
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

void setUpViewerSpeed(SoXtViewer *viewer) {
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
    }
    shown.rootSensor->detach();
    shown.rebuildSensor->unschedule();
    shown.expandSensor->unschedule();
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
}
