// tessvane: shows a recursive scene file in an examiner viewer with six
// application buttons, or renders it once off-screen into an SGI RGB or PNG
// image, through the X display or, when there is none, through EGL.

#include "Diagnostics.h"
#include "OffscreenImage.h"
#include "SceneCheck.h"
#include "Startup.h"
#include "ViewerCommands.h"
#include "option.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>

// None of the options has a default value.
static OptionString optFile("file", "f");
static OptionFlag optPrint("print", "p"); // accepted, no effect
static OptionFlag optNoView("noview", "nv");
static OptionString optOffscreen("offscreen", "os");
static OptionLong optWidth("width", "w");
static OptionLong optHeight("height", "h");
static OptionString optCamera("camera", "cam");
static OptionFlag optCheck("check", "c");
static OptionFlag optWatch("watch", "W");
static OptionFlag optHelp("help", "H");
static OptionFlag optVersion("version", "V");

// What --help says of each option, in the order it lists them.
static const struct {
    const Option &option;
    const char *parameter;
    const char *meaning;
} optionHelp[] = {
    {optFile, " FILE", "the scene file (required)"},
    {optOffscreen, " IMAGE", "render once into IMAGE and exit (PNG for *.png, else SGI RGB)"},
    {optWidth, " N", "image width for --offscreen (640 when not given; 1..32767)"},
    {optHeight, " N", "image height for --offscreen (480 when not given; 1..32767)"},
    {optCamera, " FILE", "camera file whose first node the \"C\" button copies"},
    {optNoView, "", "do not apply the standard view at start-up and on reload"},
    {optCheck, "",
     "load the scene, traverse it once without display, print a summary; "
     "exit 1 if anything was reported"},
    {optWatch, "",
     "reload the scene when its file or a file it includes changes, keeping "
     "the camera"},
    {optPrint, "", "accepted, no effect"},
    {optHelp, "", "print this help and exit"},
    {optVersion, "", "print the program's version and exit"},
};

[[noreturn]] static void printUsage() {
    printf("Usage: Tessvane -f[ile] <input> -p[rint] -nv[noviewall]\n");
    printf("                -os[offscreen] <file.rgb> -cam <cam.iv>\n ");
    printf("                -w[idth] <value> -h[eight] <value>");
    exit(-1);
}

static void printHelp() {
    printf("Usage: Tessvane -f[ile] <input> -p[rint] -nv[noviewall]\n");
    printf("                -os[offscreen] <file.rgb> -cam <cam.iv>\n ");
    printf("                -w[idth] <value> -h[eight] <value>\n\nOptions:\n");
    for (const auto &help : optionHelp) {
        char names[64];
        snprintf(names, sizeof names, "--%s, -%s%s", help.option.getLongName(),
                 help.option.getShortName(), help.parameter);
        printf("  %-26s %s\n", names, help.meaning);
    }
    printf("\nViewer buttons: L reload, R reseed random numbers, V standard view, P print "
           "scene and camera,\nC camera from the camera file, Q quit.\n");
}

static const char *program = "tessvane";

int main(int argc, char **argv) {
    Option::parse(argc, argv);
    if (optHelp.isSpecified()) {
        printHelp();
        exit(0);
    }
    if (optVersion.isSpecified()) {
        printf("tessvane %s\n", TESSVANE_VERSION);
        exit(0);
    }
    // A file option named last, without a file name, counts as not given.
    if (!optFile.isSpecified() || optFile.getValue() == NULL)
        printUsage();
    const char *sceneFile = optFile.getValue();

    if (optCheck.isSpecified()) {
        startToolkit(program);
        exit(checkScene(sceneFile));
    }

    if (optOffscreen.isSpecified()) {
        // An off-screen image needs no display: when the one DISPLAY names
        // cannot be opened, the toolkit is set up without its Xt layer and
        // the image is rendered through EGL. The connection that tells stays
        // open until the toolkit has its own: an X server resets when its
        // last client leaves, and refuses connections while it does.
        Display *display = XOpenDisplay(NULL);
        bool headless = display == NULL;
        if (headless)
            startToolkit(program);
        else if (startToolkitWithWindows(program, "Tessvane") == NULL)
            exit(1);
        if (display != NULL)
            XCloseDisplay(display);
        OffscreenImage image;
        image.root = loadSceneOrExit(sceneFile);
        image.sceneFile = sceneFile;
        image.imageFile = optOffscreen.getValue();
        if (image.imageFile == NULL)
            Diagnostics::fatal(1, "the offscreen option needs an image file name");
        image.width = optWidth.isSpecified() ? optWidth.getValue() : 640;
        image.height = optHeight.isSpecified() ? optHeight.getValue() : 480;
        renderOffscreenImage(image, headless);
        Diagnostics::progress("exiting...\n");
        exit(0);
    }

    Widget window = startToolkitWithWindows(program, "Tessvane");
    if (window == NULL)
        exit(1);
    ViewerSettings settings;
    settings.sceneFile = sceneFile;
    settings.cameraFile = optCamera.getValue();
    settings.standardView = !optNoView.isSpecified();
    settings.watch = optWatch.isSpecified();
    runViewer(window, loadSceneOrExit(sceneFile), settings);
}
