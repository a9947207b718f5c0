#ifndef TESSVANE_OFFSCREEN_RENDER_H
#define TESSVANE_OFFSCREEN_RENDER_H

#include "export/FileFormats.h"

#include <string>

class SoSeparator;

// The name of one turntable frame: every "{frame}" in `pattern` replaced by
// the frame number with four digits.
std::string frameFileName(const char *pattern, int frame);

// What an off-screen image is made of: the scene, the image file and its
// size as asked for (checked when the renderer is known), and how it looks.
// The defaults give the plain image.
struct OffscreenImage {
    SoSeparator *root;     // the loaded scene
    const char *sceneFile; // its file name, for reports
    const char *imageFile; // format by name; a turntable's images hold "{frame}", a video not
    long width;
    long height;
    int antialias = 1;                        // samples per side of each pixel, 1..8
    float background[3] = {0.0f, 0.0f, 0.0f}; // behind the scene
    bool transparent = false;                 // alpha 0 behind the scene (PNG, TIFF)
    bool headlight = false;                   // a headlight for a scene with its own camera
    int turntable = 0;                        // frames of one turn; 0: a still image
    int firstFrame = 0;                       // the frames rendered, with a turntable
    int lastFrame = 0;
    int framesPerSecond = 25; // a turntable written as a video
    int tileSize = 0; // the largest tile side; 0: the renderer's own (smaller ones test seams)
    // The camera as the command line places it (render/CameraPlacement.h):
    float azimuth = 0;   // degrees it turns about the vertical through the model's centre
    float elevation = 0; // degrees it rises over the model's centre
    float zoom = 1;      // magnification
    float margin = -1;   // share of each side the fit leaves free; below 0: the standard fit
    // Ray traced instead of drawn with OpenGL when either is asked for:
    bool ambientOcclusion = false; // the sky's light, hidden where surfaces crowd
    bool shadows = false;          // the scene's lights blocked by what lies between
    // and how (render/RayTracer.h):
    float occlusionDistance = 0; // how far occluders count; 0: any distance
    int samples = 0;             // light paths per pixel; 0: the default
    int bounces = -1;            // diffuse bounces; -1: 1 with occlusion, else 0
    float lightSize = -1;        // degrees a light spans; -1: the default
    float exposure = 0;          // EV
    int ground = 0; // 0 none, 1 a ground of groundColour, 2 one that only catches shadows
    float groundColour[3] = {0.8f, 0.8f, 0.8f};
    bool sky = false; // a sky behind the scene instead of the background
};

// Renders the scene into the image file (or the turntable's frames), through
// the X display when the toolkit has one (`headless` false), else through
// EGL, or ray traced on the processor with occlusion or shadows, and writes
// the images. Reports progress on standard output. False,
// after a report, when an image cannot be made or written.
bool renderOffscreenImage(const OffscreenImage &image, bool headless);

#endif
