#include "app/ViewerCommands.h"

#include "app/ViewerSpeed.h"
#include "diagnostics/Diagnostics.h"
#include "export/CameraFile.h"
#include "guards/SceneFileCheck.h"
#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtExaminerViewer.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Xm/PushBG.h>
#include <Xm/Xm.h>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

void resetRandom();

// What follows when a scene is shown: the standard view is applied
// (`viewed`) or the scene is traversed once anyway, and the mistakes that
// traversal shows are said (TraversalMistakes). The run's seed (--seed)
// starts the random numbers before that traversal and again after it.
void sceneShown(bool viewed) {
    if (RecursionRandom::hasRunSeed())
        resetRandom();
    TraversalMistakes::begin(root);
    if (viewed) {
        setViewer();
    } else { // a look that leaves the random numbers of the first picture be
        RandomNumbersKept kept;
        SoGetBoundingBoxAction traversal(viewer->getViewportRegion());
        traversal.apply(root);
    }
    TraversalMistakes::report(root);
    if (RecursionRandom::hasRunSeed()) // the first picture draws variation N
        resetRandom();
}

// Reads the scene file again. The new scene is read and checked before the
// old one is let go, so a file that no longer reads leaves the old scene on
// screen; it is set up after the old one is torn down, so that the two never
// share the variable registry. Returns whether the new scene is shown.
bool reloadScene(bool keepCamera) {
    SoSeparator *newRoot = readRecursionFile(settings.sceneFile);
    if (newRoot == NULL) {
        Diagnostics::error("cannot reload scene file '%s'; keeping the current scene",
                           settings.sceneFile);
        return false;
    }
    SoCamera *kept = NULL;
    if (keepCamera && viewer->getCamera() != NULL) {
        kept = static_cast<SoCamera *>(viewer->getCamera()->copy());
        kept->ref();
    }
    showScene(viewer, NULL);
    releaseRecursionScene(root);
    WorkBudget::startRun();
    prepareRecursionScene(newRoot, settings.sceneFile);
    root = newRoot;
    showScene(viewer, root);
    SoCamera *camera = viewer->getCamera();
    if (kept != NULL) {
        if (camera != NULL && camera->getTypeId() == kept->getTypeId())
            camera->copyFieldValues(kept);
        kept->unref();
        sceneShown(false);
    } else {
        sceneShown(settings.standardView);
    }
    return true;
}

void reload() {
    reloadScene(false);
}

// ---- Watching the scene's files ----------------------------------------------

// What stat says of a file that changes when it is written or replaced.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long modified = 0; // nanoseconds
    bool operator==(const FileStamp &other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified == other.modified;
    }
};

FileStamp stampOf(const std::string &path) {
    FileStamp stamp;
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim.tv_sec * 1000000000L + status.st_mtim.tv_nsec;
    return stamp;
}

typedef std::vector<std::pair<std::string, FileStamp>> Stamps;

// The files of the last load, as they are now.
Stamps stampsOfLoadedFiles() {
    Stamps stamps;
    for (const std::string &file : getLoadedSceneFiles())
        stamps.emplace_back(file, stampOf(file));
    return stamps;
}

Stamps restamped(const Stamps &stamps) {
    Stamps now;
    for (const auto &entry : stamps)
        now.emplace_back(entry.first, stampOf(entry.first));
    return now;
}

const unsigned long watchInterval = 200; // milliseconds between looks
Stamps watched;                          // as the last load found the files
Stamps seen;                             // as the last look found them

void lookForChanges(XtPointer, XtIntervalId *) {
    Stamps now = restamped(watched);
    // A change is acted on once it has stood for one look: an editor may be
    // writing the file still.
    if (now != watched && now == seen) {
        reloadScene(true);
        watched = stampsOfLoadedFiles();
        if (restamped(watched) != watched) // changed while it was read: look again
            watched = now;
        seen = watched;
    } else {
        seen = now;
    }
    XtAppAddTimeOut(SoXt::getAppContext(), watchInterval, lookForChanges, NULL);
}

// Makes the values that RecursionRandom nodes draw next repeat: those of
// the run's seed (--seed), else of seed 1.
void resetRandom() {
    srand48(RecursionRandom::hasRunSeed() ? RecursionRandom::getRunSeed() : 1);
}

// Writes the viewer's camera into a new file beside the scene that -cam
// reads back (the "C" button), and says which.
void saveCamera() {
    std::string base = settings.sceneFile;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        base.erase(dot);
    std::string name;
    struct stat status;
    for (int n = 1; name.empty() || stat(name.c_str(), &status) == 0; n++)
        name = base + "-camera-" + std::to_string(n) + ".iv";
    if (writeCameraFile(viewer->getCamera(), name.c_str()))
        Diagnostics::progress("camera written to %s; read it back with -cam %s\n", name.c_str(),
                              name.c_str());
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
    // A file that is no regular file (a FIFO, a terminal) is refused before
    // it is opened: opening it would wait for a writer without end.
    if (!SceneFileCheck::checkBeforeOpening(cameraFile, false))
        return NULL;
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
    setUpViewerSpeed(viewer, settings.motion);
    addButton("L", reload);
    addButton("R", resetRandom);
    addButton("V", setViewer);
    addButton("P", printAll);
    addButton("C", gotoCamera);
    addButton("S", saveCamera);
    addButton("Q", quit);
    showScene(viewer, root);
    sceneShown(settings.standardView);
    if (settings.watch) {
        watched = seen = stampsOfLoadedFiles();
        XtAppAddTimeOut(SoXt::getAppContext(), watchInterval, lookForChanges, NULL);
    }

    viewer->show();
    SoXt::show(window);
    SoXt::mainLoop();
    exit(0);
}
