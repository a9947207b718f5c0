// Times the examiner viewer on a recursive scene (not a test; see
// bench/viewer.sh): the time from process start to the first picture, the
// redraws while the camera spins around the scene, and a mouse drag of
// twenty motion events. The viewer is given the scene as the program gives
// it ("fast", app/ViewerSpeed.cpp: the spin is one interaction, as the
// examiner's own spin is, so its pictures come from the instanced batches),
// as the program gives it with --exact-frames ("exact"), or as it was given
// before, the loaded root itself ("plain"). Each spin's redraws are taken
// apart: the render action (the traversal of the viewer's graph and the
// draw calls, where Mesa transforms and bins), glFinish (the rasteriser),
// the swap, and the rest of the step (Xt and the sensors). "profile" takes
// the plain viewer's redraw apart; "offscreen" times the render alone as
// the program's off-screen image renders it.
//
// Usage: bench_viewer scene.iv plain|fast|exact|profile|offscreen [redraws]

#include "app/ViewerSpeed.h"
#include "runtime/Recursion.h"

#include <GL/gl.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoOffscreenRenderer.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtExaminerViewer.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/sensors/SoSensorManager.h>
#include <X11/Intrinsic.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const SbVec2s imageSize(640, 480);

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds this thread has used: under load from other processes a
// truer measure of the drawing's own cost than wall time.
static double threadTime() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds since this process started (the kernel's start time, in clock ticks
// since boot, against the monotonic clock, which also counts from boot).
static double sinceProcessStart() {
    FILE *f = fopen("/proc/self/stat", "r");
    char text[1024] = "";
    if (f == NULL || fgets(text, sizeof text, f) == NULL)
        return -1;
    fclose(f);
    const char *p = strrchr(text, ')'); // the command name may hold blanks
    unsigned long long start = 0;
    // Fields after the name: state is field 3, starttime field 22.
    for (int field = 3; p != NULL && field <= 22; field++) {
        p = strchr(p + 1, ' ');
        if (field == 22 && p != NULL)
            start = strtoull(p + 1, NULL, 10);
    }
    timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return boot.tv_sec + boot.tv_nsec * 1e-9 - (double)start / sysconf(_SC_CLK_TCK);
}

// The process's peak and present resident memory in MB (/proc/self/status).
static void printMemory() {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long peak = 0, now = 0;
    while (f != NULL && fgets(line, sizeof line, f) != NULL) {
        sscanf(line, "VmHWM: %ld", &peak);
        sscanf(line, "VmRSS: %ld", &now);
    }
    if (f != NULL)
        fclose(f);
    printf("memory: peak %ld MB, after the drag %ld MB\n", peak / 1024, now / 1024);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The examiner viewer with its drawing area at the benchmark's size; counts
// its redraws and notes when the first one is on the screen.
class BenchViewer : public SoXtExaminerViewer {
public:
    BenchViewer(Widget parent) : SoXtExaminerViewer(parent) {}

    // Sizes the realized viewer so that its drawing area gets `size`, its
    // decoration around it as it is.
    void setDrawingSize(SbVec2s size) { setSize(getSize() + size - getGlxSize()); }
    // Starts or ends an interaction, as a drag or the examiner's spin does
    void interact(bool on) { on ? interactiveCountInc() : interactiveCountDec(); }
    int redraws = 0;
    double firstPicture = 0;
    double firstRedraw = 0; // the first redraw alone
    // Seconds of the last redraw: the render action, then glFinish, then the swap
    double renderTime = 0, finishTime = 0, swapTime = 0;

protected:
    virtual void redraw() {
        double start = now();
        SoXtExaminerViewer::redraw();
        XSync(XtDisplay(getNormalWidget()), False);
        swapTime = now() - start - renderTime - finishTime;
    }
    virtual void actualRedraw() {
        double start = now();
        SoXtExaminerViewer::actualRedraw();
        double rendered = now();
        glFinish();
        renderTime = rendered - start;
        finishTime = now() - rendered;
        if (redraws++ == 0) {
            firstPicture = sinceProcessStart();
            firstRedraw = now() - start;
        }
    }
};

// Runs the event loop as the toolkit's main loop does: queued events first;
// when there are none, the sensors waiting for idle time (the redraw among
// them), as the toolkit's idle work procedure runs them.
static void runUntil(const std::function<bool()> &done) {
    XtAppContext app = SoXt::getAppContext();
    while (!done()) {
        if (!XtAppPending(app) && SoDB::getSensorManager()->isDelaySensorPending())
            SoDB::getSensorManager()->processDelayQueue(TRUE);
        else
            XtAppProcessEvent(app, XtIMAll);
    }
}

// Whether the viewer has nothing left to do: no X event queued, no redraw due.
static bool idle(BenchViewer *viewer) {
    XSync(XtDisplay(viewer->getNormalWidget()), False);
    return !XtAppPending(SoXt::getAppContext()) &&
           !SoDB::getSensorManager()->isDelaySensorPending();
}

// Turns the camera about the vertical axis through its focal point.
static void turnCamera(SoCamera *camera, float angle) {
    SbRotation orientation = camera->orientation.getValue();
    SbVec3f direction;
    orientation.multVec(SbVec3f(0, 0, -1), direction);
    SbVec3f focus = camera->position.getValue() + direction * camera->focalDistance.getValue();
    SbRotation turned = orientation * SbRotation(SbVec3f(0, 1, 0), angle);
    turned.multVec(SbVec3f(0, 0, -1), direction);
    camera->orientation = turned;
    camera->position = focus - direction * camera->focalDistance.getValue();
}

// A left-button drag across the drawing area as a quick user makes it: press,
// twenty motion events 50 ms apart, release. Another process sends them
// through a display connection of its own, so they arrive while the viewer
// draws.
static void sendDrag(Widget widget) {
    Window window = XtWindow(widget);
    if (fork() != 0)
        return;
    Display *display = XOpenDisplay(NULL);
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xbutton.type = ButtonPress;
    event.xbutton.window = window;
    event.xbutton.button = Button1;
    event.xbutton.x = 200;
    event.xbutton.y = 240;
    event.xbutton.same_screen = True;
    event.xbutton.time = 1000;
    XSendEvent(display, window, False, ButtonPressMask, &event);
    XFlush(display);
    for (int i = 1; i <= 20; i++) {
        usleep(50000);
        XEvent motion;
        memset(&motion, 0, sizeof motion);
        motion.xmotion.type = MotionNotify;
        motion.xmotion.window = window;
        motion.xmotion.x = 200 + 10 * i;
        motion.xmotion.y = 240;
        motion.xmotion.state = Button1Mask;
        motion.xmotion.same_screen = True;
        motion.xmotion.time = 1000 + 50 * i;
        XSendEvent(display, window, False, ButtonMotionMask, &motion);
        XFlush(display);
    }
    event.xbutton.type = ButtonRelease;
    event.xbutton.x = 400;
    event.xbutton.state = Button1Mask;
    event.xbutton.time = 5000; // long after the last motion: no spin
    XSendEvent(display, window, False, ButtonReleaseMask, &event);
    XCloseDisplay(display);
    _exit(0);
}

static bool released = false;
static void noteRelease(Widget, XtPointer, XEvent *, Boolean *) {
    released = true;
}

// Where the redraws of a spin went: per redraw, medians in seconds.
struct Phases {
    std::vector<double> render, finish, swap, rest;
    void print() const {
        printf("per redraw (medians): render action %.4f s, glFinish %.4f s, swap %.4f s, "
               "the rest of the step %.4f s\n",
               median(render), median(finish), median(swap), median(rest));
    }
};

// Turns the camera a full circle in `count` redraws; returns the seconds.
static double spin(BenchViewer *viewer, int count, std::vector<double> &steps,
                   std::vector<double> *cpu = NULL, Phases *phases = NULL) {
    double start = now();
    for (int i = 0; i < count; i++) {
        double t = now(), c = threadTime();
        int before = viewer->redraws;
        turnCamera(viewer->getCamera(), 2 * M_PI / count);
        runUntil([&] { return viewer->redraws > before; });
        steps.push_back(now() - t);
        if (cpu != NULL)
            cpu->push_back(threadTime() - c);
        if (phases != NULL) {
            phases->render.push_back(viewer->renderTime);
            phases->finish.push_back(viewer->finishTime);
            phases->swap.push_back(viewer->swapTime);
            phases->rest.push_back(steps.back() - viewer->renderTime - viewer->finishTime -
                                   viewer->swapTime);
        }
    }
    return now() - start;
}

// Where a redraw of the root given to the viewer goes: the same spin with
// one thing after another taken away.
static void profileRedraw(BenchViewer *viewer, SoSeparator *root, int count) {
    struct Step {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"as given (root render cache and culling on)", [] {}},
        {"root culling off", [&] { root->renderCulling = SoSeparator::OFF; }},
        {"root render cache off too", [&] { root->renderCaching = SoSeparator::OFF; }},
        {"headlight off too", [&] { viewer->setHeadlight(FALSE); }},
        {"single buffer too", [&] { viewer->setDoubleBuffer(FALSE); }},
        {"auto-clipping on (as with -nv)", [&] { viewer->setAutoClipping(TRUE); }},
    };
    for (const Step &step : steps) {
        step.change();
        runUntil([&] { return idle(viewer); });
        std::vector<double> times;
        spin(viewer, count, times);
        printf("| %s | %.3f |\n", step.what, median(times));
    }
    SoGetBoundingBoxAction bbox(viewer->getViewportRegion());
    std::vector<double> times;
    for (int i = 0; i < count; i++) {
        root->touch(); // drops the bounding-box cache, as a camera move does
        double t = now();
        bbox.apply(root);
        times.push_back(now() - t);
    }
    printf("| one bounding-box pass over the root alone | %.3f |\n", median(times));
}

static void benchViewer(Widget window, SoSeparator *root, const char *mode, int count) {
    bool fast = strcmp(mode, "fast") == 0 || strcmp(mode, "exact") == 0;
    BenchViewer *viewer = new BenchViewer(window);
    viewer->setAnimationEnabled(FALSE);
    if (fast) {
        MotionSettings motion;
        motion.exactFrames = strcmp(mode, "exact") == 0;
        setUpViewerSpeed(viewer, motion);
        showScene(viewer, root);
    } else {
        viewer->setSceneGraph(root);
    }
    // The program's standard view (main.cpp, setViewer).
    viewer->setAutoClipping(FALSE);
    viewer->viewAll();
    viewer->getCamera()->nearDistance = 0.01f;
    viewer->getCamera()->farDistance = 100000.0f;
    XtRealizeWidget(window);
    viewer->setDrawingSize(imageSize);
    viewer->show();
    SoXt::show(window);
    runUntil([&] { return viewer->redraws > 0; });
    double shown = now();
    runUntil([&] { return idle(viewer); });
    SbVec2s size = viewer->getViewportRegion().getWindowSize();
    printf("window %d x %d\n", size[0], size[1]);
    printf("first picture after %.3f s (the redraw alone %.3f s); idle %.3f s later\n",
           viewer->firstPicture, viewer->firstRedraw, now() - shown);

    if (strcmp(mode, "profile") == 0) {
        profileRedraw(viewer, root, count);
        return;
    }
    std::vector<double> steps, cpu;
    Phases phases;
    viewer->interact(true);
    double total = spin(viewer, count, steps, &cpu, &phases);
    viewer->interact(false);
    printf("%d redraws while spinning: %.2f per second, median %.3f s, first %.3f s; "
           "main thread's CPU time per redraw: median %.3f s\n",
           count, count / total, median(steps), steps.empty() ? 0.0 : steps[0], median(cpu));
    phases.print();
    runUntil([&] { return idle(viewer); });

    int before = viewer->redraws;
    double t = now();
    XtAddEventHandler(viewer->getNormalWidget(), ButtonReleaseMask, False, noteRelease, NULL);
    sendDrag(viewer->getNormalWidget());
    runUntil([&] { return released && idle(viewer); });
    wait(NULL);
    printf("drag of 20 motion events over 1 s: done after %.3f s, %d redraws\n", now() - t,
           viewer->redraws - before);
    printMemory();
}

// The off-screen image's render (main.cpp, sceneToRender and renderOffscreen):
// root cache and culling off, the scene's own camera.
static void benchOffscreen(SoSeparator *root, int count) {
    root->renderCaching = SoSeparator::OFF;
    root->renderCulling = SoSeparator::OFF;
    SoOffscreenRenderer renderer((SbViewportRegion(imageSize)));
    std::vector<double> times;
    for (int i = 0; i < count; i++) {
        double t = now();
        renderer.render(root);
        times.push_back(now() - t);
    }
    printf("off-screen render: median %.3f s of %d\n", median(times), count);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr,
                "usage: bench_viewer scene.iv plain|fast|exact|profile|offscreen [redraws]\n");
        return 2;
    }
    const char *mode = argv[2];
    int count = argc > 3 ? atoi(argv[3]) : 10;
    Widget window = SoXt::init("Tessvane", "Inventor");
    initRecursionClasses();
    SoSeparator *root = loadRecursionFile(argv[1]);
    if (root == NULL)
        return 1;
    if (strcmp(mode, "offscreen") == 0)
        benchOffscreen(root, count);
    else
        benchViewer(window, root, mode, count);
    fflush(stdout);
    _exit(0); // the scene is not torn down, as the program's quit does not
}
