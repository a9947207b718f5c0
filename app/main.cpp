// tessvane: shows a recursive scene file in an examiner viewer with six
// application buttons, or renders it once off-screen into a PNG, JPEG, TIFF
// or SGI RGB image, through the X display or, when there is none, through
// EGL; or checks it without any display (--check).

#include "app/OptionTable.h"
#include "app/SceneCheck.h"
#include "app/Startup.h"
#include "app/ViewerCommands.h"
#include "diagnostics/Diagnostics.h"
#include "guards/TraversalProgress.h"
#include "render/OffscreenRender.h"
#include "runtime/Recursion.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// None of the options has a default value.
static OptionString optFile("file", "f");
static OptionFlag optPrint("print", "p"); // accepted, no effect
// Inverted into the viewer's standardView setting, so the standard view is applied at start-up and
// on reload unless this flag is given.
static OptionFlag optNoView("noview", "nv");
// Its presence alone sends run down the off-screen branch; --check is tested first, so --check
// wins when both are given.
static OptionString optOffscreen("offscreen", "os");
// Read only on the off-screen branch, where a missing width becomes 640 before readImageOptions
// checks it.
static OptionString optWidth("width", "w");
static OptionString optHeight("height", "h");
static OptionString optCamera("camera", "cam");
static OptionFlag optCheck("check", "c");
static OptionFlag optWatch("watch", "W");
static OptionString optAntialias("antialias", "aa");
static OptionString optBackground("background", "bg");
static OptionFlag optTransparent("transparent", "tr");
static OptionFlag optHeadlight("headlight", "hl");
// With a still-image name each frame needs {frame} in IMAGE; a .mp4, .webm or .gif name takes all
// frames in one file instead.
static OptionString optTurntable("turntable", "tt");
// Parsed in readImageOptions as A:B, which needs --turntable and narrows the default range of
// every frame.
static OptionString optFrames("frames", "fr");
static OptionString optMaxShapes("max-shapes", "ms");
static OptionFlag optAmbientOcclusion("ambient-occlusion", "ao");
static OptionFlag optShadows("shadows", "sh");
static OptionString optOcclusionDistance("occlusion-distance", "od");
static OptionString optSamples("samples", "sp");
static OptionString optBounces("bounces", "bo");
static OptionString optLightSize("light-size", "ls");
static OptionString optExposure("exposure", "ev");
static OptionString optGround("ground", "gr");
static OptionFlag optSky("sky", "sk");
static OptionString optSeed("seed", "sd");
static OptionString optMaxDepth("max-depth", "md");
static OptionString optAzimuth("azimuth", "az");
static OptionString optElevation("elevation", "el");
static OptionString optZoom("zoom", "zm");
static OptionString optMargin("margin", "mg");
// Not listed by --help: the largest tile side, so that tests can show tiles
// meeting without seams at sizes an untiled render also reaches.
static OptionString optTileSize("tile-size", "ts");
// Copied into the viewer's motion settings; it plays no part in --check or --offscreen.
static OptionFlag optExactFrames("exact-frames", "ef");
// For tests, not listed by --help: how long the camera must rest before the
// viewer draws the exact picture (milliseconds), and a note on what the
// viewer's instanced batches hold once they are recorded.
static OptionString optRestDelay("rest-delay", "rd");
// Copied into the viewer's motion report setting, like --exact-frames only on the viewer path.
static OptionFlag optReportBatches("report-batches", "rb");

// A number from `low` to `high`, read whole
static bool isNumberBetween(const char *text, double low, double high) {
    char *end = NULL;
    // When text is NULL strtod is never called and end stays NULL; the first test of the return
    // short-circuits before end is read.
    double value = text != NULL ? strtod(text, &end) : 0;
    // end != text rejects an empty or non-numeric string, *end == '\0' rejects trailing text, and
    // a NaN fails both bounds. With 0..90, "12.5" passes, while "95", "3deg" and "" fail.
    return text != NULL && end != text && *end == '\0' && value >= low && value <= high;
}
static bool isLightSize(const char *text) {
    return isNumberBetween(text, 0, 90);
}
static bool isExposure(const char *text) {
    return isNumberBetween(text, -20, 20);
}
static bool isGround(const char *text) {
    // Exactly the word "shadows", or any text parseColour accepts; "Shadows" with a capital is
    // neither and fails.
    return text != NULL && (strcmp(text, "shadows") == 0 || isColour(text));
}

static const ProgramText programText = {
    "tessvane",
    TESSVANE_VERSION,
    "Usage: Tessvane -f[ile] <input> -p[rint] -nv[noviewall]\n"
    "                -os[offscreen] <file.rgb> -cam <cam.iv>\n "
    "                -w[idth] <value> -h[eight] <value>",
    false,
    255,
    1,
    "tessvane [OPTION]... SCENE shows the recursive Inventor scene SCENE (or --file SCENE)\n"
    "in an examiner viewer, renders it off-screen into an image or a video (--offscreen),\n"
    "or checks it (--check).\n",
    "Turntables: the scene turns about the vertical axis in front of a fixed camera,\n"
    "with its own lights and the headlight kept in place beside the camera, so every\n"
    "frame is lit alike. An IMAGE ending in .mp4, .webm or .gif is one video of all\n"
    "the frames, 25 a second.\n"
    "\nRay tracing: --ambient-occlusion and --shadows draw the picture on the processor\n"
    "(Embree), in linear light shown through a neutral tone curve: the scene's camera,\n"
    "lights, diffuse colours and transparency; lines and points are left out. The other\n"
    "ray tracing options need one of them. The same options give the same pixels on\n"
    "every run, and a turntable's still parts the same pixels in every frame.\n"
    "\nThe camera: --azimuth, --elevation and --zoom turn and magnify the standard\n"
    "view or the scene's own camera about the centre of the model's bounding box;\n"
    "--margin fits it so that the model is whole in the picture.\n"
    "\nViewer buttons: L reload, R reseed random numbers, V standard view, P print the\n"
    "scene and the camera, C camera from the camera file, S save the camera to a file\n"
    "that -cam reads, Q quit.\n",
    {FormatKind::Image, FormatKind::Video},
};

// The options in the order --help lists them.
static OptionTable options(
    programText,
    {
        {optFile, "FILE", "the scene file (or give it as the argument)"},
        {optOffscreen, "IMAGE", "render into IMAGE and exit; its name chooses the format (below)"},
        {optWidth, "N", "image width for --offscreen (640 when not given; 1..32767)",
         OptionCheck::whole(LONG_MIN, LONG_MAX)},
        {optHeight, "N", "image height for --offscreen (480 when not given; 1..32767)",
         OptionCheck::whole(LONG_MIN, LONG_MAX)},
        {optAntialias, "N", "N x N samples per pixel, 1..8 (1 when not given)",
         OptionCheck::whole(1, 8)},
        {optBackground, "COLOUR", "the colour behind the scene: R,G,B in 0..1 or #rrggbb",
         OptionCheck::custom(isColour, "R,G,B with each from 0 to 1, or #rrggbb")},
        {optTransparent, "a transparent background (PNG and TIFF only)"},
        {optHeadlight, "add the viewer's headlight to a scene with its own camera"},
        {optTurntable, "N", "N frames of one turn; IMAGE holds {frame}, or is a video (see below)",
         OptionCheck::whole(1, 9999)},
        {optFrames, "A:B", "with --turntable, render only frames A to B"},
        {optMaxShapes, "N", "stop a traversal after N shapes (5000000 when not given; 0: no limit)",
         OptionCheck::whole(0, LONG_MAX)},
        {optAmbientOcclusion, "ray trace with ambient occlusion (darker where surfaces crowd)"},
        {optShadows, "ray trace with shadows of the scene's lights"},
        {optOcclusionDistance, "D", "how far occluders hide the sky (any distance if not given)",
         OptionCheck::aboveZero()},
        {optSamples, "N", "light paths per pixel when ray tracing (64 when not given)",
         OptionCheck::whole(1, 65536)},
        {optBounces, "N", "bounces of light between surfaces (1 with occlusion, else 0)",
         OptionCheck::whole(0, 16)},
        {optLightSize, "DEG", "the angle each light spans: soft shadows (3 when not given)",
         OptionCheck::custom(isLightSize, "a number of degrees from 0 to 90")},
        {optExposure, "EV", "brighter (above 0) or darker ray traced light (0 when not given)",
         OptionCheck::custom(isExposure, "a number from -20 to 20")},
        {optGround, "COLOUR",
         "a ground of COLOUR under the model, or 'shadows': one that only catches shadows",
         OptionCheck::custom(isGround, "a colour (R,G,B in 0..1 or #rrggbb) or 'shadows'")},
        {optSky, "a sky behind the ray traced model instead of the background"},
        {optAzimuth, "DEG",
         "turn the camera DEG degrees about the vertical through the model's centre, towards "
         "its right side",
         OptionCheck::between(-360, 360)},
        {optElevation, "DEG", "raise the camera DEG degrees over the model's centre",
         OptionCheck::between(-90, 90)},
        {optZoom, "F", "magnify the view F times", OptionCheck::aboveZero()},
        {optMargin, "M",
         "fit the camera so the model is whole in the picture with M of each side free (0.05: "
         "5%)",
         OptionCheck::between(0, 0.45)},
        {optSeed, "N",
         "reseed the random numbers with N before every picture, frame, tile and check, and "
         "at R; {seed} in IMAGE becomes N",
         OptionCheck::whole(0, 2147483647)},
        {optMaxDepth, "N", "a preview: no recursion descends more than N levels",
         OptionCheck::whole(0, 1000000)},
        {optCamera, "FILE", "camera file whose first node the \"C\" button copies"},
        {optNoView, "do not apply the standard view at start-up and on reload"},
        {optCheck, "traverse once without display, print a summary; exit 1 on any report"},
        {optWatch, "reload when the scene or a file it includes changes, keeping the camera"},
        {optExactFrames, "viewer: draw exactly also while the camera moves (slower)"},
        {optPrint, "accepted, no effect"},
        {optTileSize, "N", "the largest tile side", OptionCheck::whole(1, 32767), false},
        {optRestDelay, "MS", "how long the viewer's camera rests before the exact picture",
         OptionCheck::whole(0, 600000), false},
        {optReportBatches, "a note on what the viewer's instanced batches hold", false},
    });

[[noreturn]] static void printUsage() {
    // The status usage() returns becomes the exit status; the function never returns, which lets
    // sceneFileOf end with it.
    exit(options.usage());
}

// Name handed to the toolkit start-up calls and to Diagnostics::setProgram, so reports in every
// mode carry the same program name.
static const char *program = "tessvane";

// How the picture is ray traced; every choice of it needs the ray tracer.
static void readRayTracingOptions(OffscreenImage &image) {
    image.ambientOcclusion = optAmbientOcclusion.isSpecified();
    image.shadows = optShadows.isSpecified();
    // Runs after image.ambientOcclusion is set just above, so the test sees this run's flag;
    // moving it earlier would test the image's default instead.
    if (optOcclusionDistance.isSpecified()) {
        if (!image.ambientOcclusion)
            Diagnostics::fatal(1, "--occlusion-distance needs --ambient-occlusion");
        image.occlusionDistance = (float)OptionTable::number(optOcclusionDistance);
    }
    const Option *const rayTraced[] = {&optSamples,  &optBounces, &optLightSize,
                                       &optExposure, &optGround,  &optSky};
    // Each option that only the ray tracer reads is fatal without --ambient-occlusion or
    // --shadows, and the message names it by its long name, e.g. "--samples needs
    // --ambient-occlusion or --shadows".
    for (const Option *option : rayTraced)
        if (option->isSpecified() && !image.ambientOcclusion && !image.shadows)
            Diagnostics::fatal(1, "--%s needs --ambient-occlusion or --shadows",
                               option->getLongName());
    // With both --background and --transparent, the message names background.
    if (optSky.isSpecified() && (optBackground.isSpecified() || optTransparent.isSpecified()))
        Diagnostics::fatal(1, "--sky takes the place of the background: it cannot go with --%s",
                           optBackground.isSpecified() ? "background" : "transparent");
    if (optSamples.isSpecified())
        image.samples = (int)OptionTable::whole(optSamples);
    if (optBounces.isSpecified())
        image.bounces = (int)OptionTable::whole(optBounces);
    // No end pointer is kept here; checking the whole text is left to the isLightSize check on the
    // option's table entry.
    if (optLightSize.isSpecified())
        image.lightSize = (float)strtod(optLightSize.getValue(), NULL);
    if (optExposure.isSpecified())
        image.exposure = (float)strtod(optExposure.getValue(), NULL);
    if (optGround.isSpecified()) {
        bool shadowsOnly = strcmp(optGround.getValue(), "shadows") == 0;
        // 2 marks a ground that only catches shadows and 1 a coloured ground; when --ground is
        // absent, image.ground keeps the value OffscreenImage starts with.
        image.ground = shadowsOnly ? 2 : 1;
        if (!shadowsOnly)
            parseColour(optGround.getValue(), image.groundColour);
    }
    image.sky = optSky.isSpecified();
}

// The camera of the off-screen image from the options
static void readCameraOptions(OffscreenImage &image) {
    // Each camera setting is overwritten only when given, so an absent option leaves
    // OffscreenImage's own value.
    if (optAzimuth.isSpecified())
        image.azimuth = (float)OptionTable::number(optAzimuth);
    if (optElevation.isSpecified())
        image.elevation = (float)OptionTable::number(optElevation);
    if (optZoom.isSpecified())
        image.zoom = (float)OptionTable::number(optZoom);
    if (optMargin.isSpecified())
        image.margin = (float)OptionTable::number(optMargin);
}

// The look and the frames of the off-screen image from the options, checked
// before anything is loaded or rendered.
static void readImageOptions(OffscreenImage &image) {
    // Needs image.imageFile, image.width and image.height set before the call: the format, video
    // and even-size checks below read them.
    if (optAntialias.isSpecified())
        image.antialias = (int)OptionTable::whole(optAntialias);
    if (optBackground.isSpecified())
        parseColour(optBackground.getValue(), image.background);
    image.transparent = optTransparent.isSpecified();
    // The format comes from the file name, so "out.jpg" with --transparent is fatal before
    // anything is loaded.
    if (image.transparent && !formatHasAlpha(imageFormatOf(image.imageFile)))
        Diagnostics::fatal(1,
                           "--transparent needs an image format with alpha (a name ending in "
                           ".png, .tif or .tiff), not '%s'",
                           image.imageFile);
    image.headlight = optHeadlight.isSpecified();
    bool video = videoFormatOf(image.imageFile) != VideoFormat::NotVideo;
    if (video && !optTurntable.isSpecified())
        Diagnostics::fatal(1, "a video (.mp4, .webm, .gif) needs --turntable, not '%s' alone",
                           image.imageFile);
    // A .gif is exempt from the even-size rule: 641 x 480 is fatal for "turn.mp4" but accepted for
    // "turn.gif".
    if (video && videoFormatOf(image.imageFile) != VideoFormat::Gif &&
        (image.width % 2 != 0 || image.height % 2 != 0))
        Diagnostics::fatal(1,
                           "an .mp4 or .webm video needs an even width and height, not %ld x %ld",
                           image.width, image.height);
    if (optTurntable.isSpecified()) {
        image.turntable = (int)OptionTable::whole(optTurntable);
        // A still-image turntable writes one file per frame, so without {frame} in the name every
        // frame would go to the same file.
        if (!video && strstr(image.imageFile, "{frame}") == NULL)
            Diagnostics::fatal(1, "--turntable needs {frame} in the image name, not '%s'",
                               image.imageFile);
        // By default the whole turn is rendered: --turntable 36 gives lastFrame 35, and --frames
        // may narrow the range below.
        image.lastFrame = image.turntable - 1;
    }
    readRayTracingOptions(image);
    if (optFrames.isSpecified()) {
        const char *frames = optFrames.getValue() != NULL ? optFrames.getValue() : "";
        // length starts at 0 because %n stores nothing when sscanf stops before reaching it, so
        // frames[length] is then frames[0].
        int first, last, length = 0;
        if (!optTurntable.isSpecified())
            Diagnostics::fatal(1, "--frames needs --turntable");
        // With --turntable 36, "3:7" gives first 3, last 7 and length 3, with frames[3] the
        // terminator, so it passes; "3:7x", "7:3" and "0:36" are all fatal.
        if (sscanf(frames, "%d:%d%n", &first, &last, &length) != 2 || frames[length] != '\0' ||
            first < 0 || first > last || last >= image.turntable)
            Diagnostics::fatal(1,
                               "--frames needs A:B with 0 <= A <= B < %d (the turntable's "
                               "frames), not '%s'",
                               image.turntable, frames);
        image.firstFrame = first;
        image.lastFrame = last;
    }
}

// The scene file: the one argument, or the file option's; two is a mistake.
static const char *sceneFileOf(int argc, char **argv) {
    // argc here is what options.parse left: the program name plus arguments that are not options
    // or their values.
    if (argc == 1 && optFile.isSpecified())
        return optFile.getValue();
    if (argc == 2 && !optFile.isSpecified())
        return argv[1];
    // Two arguments, or one argument together with --file, get an error first; with no scene at
    // all only the usage is printed.
    if (argc > 2 || (argc == 2 && optFile.isSpecified()))
        Diagnostics::error("give one scene file, as the argument or with --file, not %s",
                           argc > 2 ? "several" : "both");
    printUsage();
}

// The whole program, run on the large stack deep recursions need.
static int run(int argc, char **argv) {
    // A status of zero or more means the parse has finished the run (for example after help or a
    // bad option) and is used as the exit status; a negative one lets the program go on.
    int status = options.parse(argc, argv);
    if (status >= 0)
        exit(status);
    const char *sceneFile = sceneFileOf(argc, argv);
    // These three settings are process-wide and set before any mode is chosen, so check,
    // off-screen rendering and the viewer all see them.
    if (optMaxShapes.isSpecified())
        WorkBudget::setMaxShapes(OptionTable::whole(optMaxShapes));
    if (optSeed.isSpecified())
        RecursionRandom::setRunSeed(OptionTable::whole(optSeed));
    if (optMaxDepth.isSpecified())
        RecursionSeparator::setMaxDepth((int)OptionTable::whole(optMaxDepth));

    // Checked before --offscreen and the viewer, so a check never opens a window or writes an
    // image.
    if (optCheck.isSpecified()) {
        startToolkit(program);
        TraversalProgress::start();
        exit(checkScene(sceneFile, optHeadlight.isSpecified()));
    }

    if (optOffscreen.isSpecified()) {
        Diagnostics::setProgram(program);
        OffscreenImage image;
        image.sceneFile = sceneFile;
        // Static so the string whose buffer image.imageFile points into lives on after this block.
        static std::string imageFile = optOffscreen.getValue();
        // The help text says {seed} in IMAGE becomes the --seed value; a false result ends the run
        // with status 1.
        if (!OptionTable::withSeed(imageFile, optSeed))
            exit(1);
        image.imageFile = imageFile.c_str();
        // Set before readImageOptions, whose .mp4 and .webm check needs the final width and
        // height.
        image.width = optWidth.isSpecified() ? OptionTable::whole(optWidth) : 640;
        image.height = optHeight.isSpecified() ? OptionTable::whole(optHeight) : 480;
        readImageOptions(image);
        readCameraOptions(image);
        if (optTileSize.isSpecified())
            image.tileSize = (int)OptionTable::whole(optTileSize);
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
        // Loaded only after every option check, so a bad option combination fails before any scene
        // file is read.
        image.root = loadSceneOrExit(sceneFile);
        TraversalProgress::start();
        // A picture of a traversal cut short is written, but is not what
        // the scene asks for
        if (!renderOffscreenImage(image, headless) || WorkBudget::wasCut())
            exit(1);
        Diagnostics::progress("exiting...\n");
        exit(0);
    }

    // Reached only when neither --check nor --offscreen was given.
    Widget window = startToolkitWithWindows(program, "Tessvane");
    if (window == NULL)
        exit(1);
    ViewerSettings settings;
    settings.sceneFile = sceneFile;
    settings.cameraFile = optCamera.getValue();
    settings.standardView = !optNoView.isSpecified();
    settings.watch = optWatch.isSpecified();
    settings.motion.exactFrames = optExactFrames.isSpecified();
    // The option is in milliseconds and the setting in seconds: 1500 becomes 1.5.
    if (optRestDelay.isSpecified())
        settings.motion.restDelay = OptionTable::whole(optRestDelay) / 1000.0;
    settings.motion.report = optReportBatches.isSpecified();
    runViewer(window, loadSceneOrExit(sceneFile), settings);
}

int main(int argc, char **argv) {
    // The text is a hint about image size (-w, -h, --antialias) and --max-shapes, handed to
    // runProgram alongside run.
    return runProgram(run, argc, argv,
                      "try a smaller image (-w, -h, --antialias) or a lower --max-shapes");
}
