#include "ViewerSpeed.h"

#include "Recursion.h"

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
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// What the viewer is shown: the scene's root and the viewer's graph for it.
struct ShownScene {
    SoXtViewer *viewer = NULL;
    SoSeparator *root = NULL;
    SoSeparator *top = NULL;               // the viewer's scene graph
    bool expanded = false;                 // `top` is the root's expansion
    SoNodeSensor *rootSensor = NULL;       // notes changes below the root
    SoOneShotSensor *rebuildSensor = NULL; // gives the viewer a new graph
    SoOneShotSensor *expandSensor = NULL;  // expands a static scene
};
ShownScene shown;

// The index of the root's child that is or holds the scene's first camera,
// or -1 when the scene has none (the viewer then puts its own above it).
int cameraChild(SoSeparator *root) {
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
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

// Once the first picture is on the screen, a static scene is expanded: the
// recursion is evaluated once more into a graph of standard nodes, which
// the viewer then draws at every redraw instead of evaluating the recursion.
// The expansion draws the same pixels as the recursion. It is kept only if
// the traversal left every recursion variable as it found it; otherwise
// the next traversal would start elsewhere and draw something else.
void expandScene(void *, SoSensor *) {
    if (shown.root == NULL || shown.expanded)
        return;
    SoSeparator *top = expandStaticScene(shown.root); // referenced
    if (top == NULL)
        return;
    setSeparatorCaching(top, SoSeparator::OFF);
    shown.viewer->setSceneGraph(top);
    shown.top->unref();
    shown.top = top;
    shown.expanded = true;
}

void firstPictureDrawn(void *, SoAction *action) {
    if (action->isOfType(SoGLRenderAction::getClassTypeId()) && !shown.expanded)
        shown.expandSensor->schedule();
}

// The viewer's graph for the recursion itself: the root's children up to the
// camera's, then a body separator with the rest, so that a camera move does
// not reach the body, and for a static scene the note that it was drawn.
SoSeparator *recursionTop(SoSeparator *root) {
    SoSeparator *top = plainSeparator();
    int camera = cameraChild(root);
    for (int i = 0; i <= camera; i++)
        top->addChild(root->getChild(i));
    SoSeparator *body = plainSeparator();
    for (int i = camera + 1; i < root->getNumChildren(); i++)
        body->addChild(root->getChild(i));
    top->addChild(body);
    // Only a scene with a camera of its own is expanded: the viewer makes a
    // camera anew for a new scene graph without one.
    if (camera >= 0 && isStaticRecursionScene(root)) {
        SoCallback *drawn = new SoCallback;
        drawn->setCallback(firstPictureDrawn, NULL);
        top->addChild(drawn);
    }
    return top;
}

// Gives the viewer a new graph for the recursion itself.
void rebuild(void *, SoSensor *) {
    shown.expandSensor->unschedule();
    SoSeparator *top = recursionTop(shown.root);
    top->ref();
    shown.viewer->setSceneGraph(top);
    if (shown.top != NULL)
        shown.top->unref();
    shown.top = top;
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
    if (root == NULL) {
        viewer->setSceneGraph(NULL);
        if (shown.top != NULL)
            shown.top->unref();
        shown.top = NULL;
        return;
    }
    rebuild(NULL, NULL);
    shown.rootSensor->attach(root);
}
