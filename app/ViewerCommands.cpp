#include "ViewerCommands.h"

#include "Diagnostics.h"
#include "Recursion.h"
#include "SceneFileCheck.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtExaminerViewer.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Xm/PushBG.h>
#include <Xm/Xm.h>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

typedef void CallbackFunction();

SoXtExaminerViewer *viewer;
SoSeparator *root; // the program holds the loader's reference
ViewerSettings settings;

// The standard view: the whole scene in sight, with a fixed clipping range
// wide enough for any recursion depth instead of one computed from the scene.
void setViewer() {
    viewer->setAutoClipping(FALSE);
    viewer->viewAll();
    SoCamera *camera = viewer->getCamera();
    camera->nearDistance = 0.01f;
    camera->farDistance = 100000.0f;
}

// Reads the scene file again. The new scene is read and prepared before the
// old one is let go, so a file that no longer reads leaves the old scene on
// screen.
void reload() {
    SoSeparator *newRoot = loadRecursionFile(settings.sceneFile);
    if (newRoot == NULL) {
        Diagnostics::error("cannot reload scene file '%s'; keeping the current scene",
                           settings.sceneFile);
        return;
    }
    viewer->setSceneGraph(NULL);
    releaseRecursionScene(root);
    root = newRoot;
    viewer->setSceneGraph(root);
    if (settings.standardView)
        setViewer();
}

// Makes the values that RecursionRandom nodes draw next repeat.
void resetRandom() {
    srand48(1);
}

void printAll() {
    SoWriteAction wa;
    wa.apply(root);
    wa.apply(viewer->getCamera());
    fflush(stdout);
}

// Reads the first node of the camera file, referenced; NULL after a report.
SoNode *readCameraFile(const char *cameraFile) {
    SoInput input;
    if (!input.openFile(cameraFile)) {
        Diagnostics::error("cannot open camera file '%s'", cameraFile);
        return NULL;
    }
    if (!SceneFileCheck::check(input.getCurFileName())) {
        Diagnostics::error("cannot read a camera from '%s'", cameraFile);
        return NULL;
    }
    SoNode *node = NULL;
    bool read = false;
    try {
        read = SoDB::read(&input, node);
    } catch (const std::bad_alloc &) {
        Diagnostics::errorAt(cameraFile, 0, "reading it asks for more memory than there is");
    }
    if (!read || node == NULL) {
        Diagnostics::error("cannot read a camera from '%s'", cameraFile);
        return NULL;
    }
    node->ref();
    return node;
}

// Copies the placement of the camera in the camera file into the viewer's
// camera; anything that goes wrong leaves the view as it is.
void gotoCamera() {
    if (settings.cameraFile == NULL) {
        Diagnostics::progress("No camera specified!\n");
        return;
    }
    SoNode *node = readCameraFile(settings.cameraFile);
    if (node == NULL)
        return;
    if (node->isOfType(SoCamera::getClassTypeId())) {
        SoCamera *newcam = static_cast<SoCamera *>(node);
        SoCamera *oldcam = viewer->getCamera();
        oldcam->position = newcam->position;
        oldcam->orientation = newcam->orientation;
        oldcam->nearDistance = newcam->nearDistance;
        oldcam->farDistance = newcam->farDistance;
        oldcam->focalDistance = newcam->focalDistance;
    } else {
        Diagnostics::error("the first node in '%s' is a %s, not a camera", settings.cameraFile,
                           node->getTypeId().getName().getString());
    }
    node->unref();
}

// Ends the process at once; the scene is not torn down.
void quit() {
    exit(0);
}

// Runs the command that a button was registered with (its client data).
void runCommand(Widget, XtPointer clientData, XtPointer) {
    reinterpret_cast<CallbackFunction *>(clientData)();
}

// Adds one application push button, labelled by its widget name, to the
// viewer's column of application buttons: a raised border like the viewer's
// own buttons, and no keyboard-focus highlight around it.
void addButton(const char *symbol, CallbackFunction *command) {
    Arg args[2];
    int n = 0;
    XtSetArg(args[n], XmNshadowThickness, 2);
    n++;
    XtSetArg(args[n], XmNhighlightThickness, 0);
    n++;
    Widget parentWidget = viewer->getAppPushButtonParent();
    Widget button = XmCreatePushButtonGadget(parentWidget, const_cast<char *>(symbol), args, n);
    XtAddCallback(button, XmNactivateCallback, runCommand, reinterpret_cast<XtPointer>(command));
    viewer->addAppPushButton(button);
}

} // namespace

void runViewer(Widget window, SoSeparator *loadedRoot, const ViewerSettings &newSettings) {
    root = loadedRoot;
    settings = newSettings;
    viewer =
        new SoXtExaminerViewer(window, NULL, TRUE, SoXtFullViewer::BUILD_ALL, SoXtViewer::BROWSER);
    viewer->setTitle("Tessvane");
    addButton("L", reload);
    addButton("R", resetRandom);
    addButton("V", setViewer);
    addButton("P", printAll);
    addButton("C", gotoCamera);
    addButton("Q", quit);
    viewer->setSceneGraph(root);
    if (settings.standardView)
        setViewer();

    viewer->show();
    SoXt::show(window);
    SoXt::mainLoop();
    exit(0);
}
