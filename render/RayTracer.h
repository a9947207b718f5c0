#ifndef TESSVANE_RAY_TRACER_H
#define TESSVANE_RAY_TRACER_H

// Pictures path traced on the processor with Embree, for the light the
// toolkit's OpenGL drawing cannot give: shadows, a sky that corners and
// holes hide, light bounced between surfaces, and a ground to stand on.
//
// The scene is read as RayScene.h says; PathTracer.h says how light is
// gathered, ToneMap.h how it becomes display values. Every pixel's samples
// come from its own sequences (RaySamples.h): the same scene and settings
// give the same pixels, however many threads work, and every frame of a
// turntable takes the same samples, so that what stands still in the picture
// does not flicker.

#include <vector>

class SoNode;

struct RayTraceSettings {
    bool ambientOcclusion = false; // the sky's light, hidden by what stands above a surface
    bool shadows = false;          // the scene's lights blocked by what lies between
    float occlusionDistance = 0;   // occluders farther than this do not hide the sky; 0: any
    int antialias = 1;             // camera rays per side of each pixel
    int samples = 0;               // light paths per pixel; 0: the default
    int bounces = -1;              // diffuse bounces; -1: 1 with occlusion, else 0
    float lightSize = -1;          // degrees a light spans; -1: the default
    float exposure = 0;            // EV: the light times 2^exposure before the tone curve
    enum Ground { NoGround, VisibleGround, ShadowsOnly } ground = NoGround;
    float groundColour[3] = {0.8f, 0.8f, 0.8f}; // display values
    bool sky = false;                           // a sky behind the scene instead of the background
    float background[3] = {0, 0, 0};            // display values
    bool transparent = false; // alpha: the share of each pixel the scene (and shadows) cover
};

// Ray traces `scene` into `width` x `height` pixels, RGB or (transparent)
// RGBA, bottom row first, in `pixels`. `channels` says which. Progress lines
// at most once a second on long renders. False, after a report, when the
// ray tracer cannot start or the scene has no camera.
bool rayTraceImage(SoNode *scene, int width, int height, const RayTraceSettings &settings,
                   std::vector<unsigned char> &pixels, int &channels);

#endif
