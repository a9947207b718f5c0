#ifndef TESSVANE_PATH_TRACER_H
#define TESSVANE_PATH_TRACER_H

// How the ray tracer gathers the light of one pixel.
//
// A pixel gathers the light of --samples light paths, averaged in linear
// values. With --antialias 1 they all start from the camera ray through the
// pixel's middle (so the picture's edges are OpenGL's); with N x N each has
// a camera ray of its own, at a place of its own in one cell of an N x N
// grid over the pixel (the paths are shared out among the cells). A camera
// ray passes through up to 16 transparent surfaces, each letting through
// what lies behind by its transparency.
//
// - Surfaces are matte (Lambertian) with their diffuse colour, decoded to
//   linear values, and lit on the side seen.
// - The scene's lights, at 0.7 of their strength: one ray a path towards
//   a point on each light, which has an angular size
//   (a directional light is a disc of --light-size degrees; a point or spot
//   light a sphere that spans that angle from the model's centre), so that
//   shadows are soft where the light's disc is partly hidden. Point and spot
//   lights do not fade with distance, as in OpenGL.
// - With occlusion, an even sky (0.32: a white surface open to the whole sky
//   reflects 0.32) lights what a ray drawn as such light falls in reaches
//   without meeting anything nearer than the occlusion distance. Without
//   occlusion, the toolkit's dim ambient light (0.04 in display values)
//   lights everything evenly.
// - With bounces, a ray that meets a surface brings back that surface's
//   light, gathered in the same way; past the first bounce a path goes on
//   with the chance of the surface's reflectance (Russian roulette).
// - A ground under the model's bounding box (a plane at its lowest point)
//   is such a surface; a ground that only catches shadows darkens the
//   background by the share of the light that the model takes from it.

#include "render/RaySamples.h"
#include "render/RayScene.h"
#include "render/RayTracer.h"

#include <Inventor/SbLinear.h>
#include <vector>

class PathTracer {
public:
    PathTracer(const RayScene &scene, const RayTraceSettings &settings, int width, int height);

    // What one pixel gathered: its light where the scene covers it (linear,
    // times the share covered), the share covered, and the share of the
    // background that a shadow-catching ground darkens
    struct Pixel {
        float light[3];
        float covered;
        float shaded;
    };
    void pixel(int x, int y, Pixel &out) const;

    // What lies behind the scene at pixel (x, y), display values: the
    // background colour, or the sky
    void behind(int x, int y, float rgb[3]) const;

    // The light's scale before the tone curve: 2^exposure
    float getExposureScale() const { return exposureScale; }

    // Light paths per pixel (a multiple of the camera rays)
    int getPathsPerPixel() const { return cells * pathsPerCell; }

private:
    struct Light {
        enum Kind { Directional, Point, Spot } kind;
        SbVec3f colour;    // linear, times the intensity and the scale
        SbVec3f direction; // where it shines (directional and spot)
        SbVec3f location;  // point and spot
        float cosCutOff;   // spot
        float exponent;    // spot
        float cosSpread;   // directional: cosine of the disc's half angle
        float radius;      // point and spot
    };
    struct Surface {
        SbVec3f point;
        SbVec3f face;   // geometric normal, towards where the ray came from
        SbVec3f normal; // shading normal, on the same side
        SbVec3f colour; // linear
        float alpha;
        bool lit;
    };
    // What a camera ray meets: surfaces with the share of the pixel each
    // shows, and the ground that catches shadows behind them
    struct Layers {
        std::vector<Surface> surfaces;
        std::vector<float> weights;
        float through = 1;    // the share that reaches the background
        bool catcher = false; // a shadow-catching ground lies behind
        SbVec3f catcherPoint;
    };

    void addLight(const SceneLight &light, float scale, float spread, const SbVec3f &centre);
    bool cameraRay(float x, float y, SbVec3f &origin, SbVec3f &direction, float &far) const;
    void trace(const SbVec3f &origin, const SbVec3f &direction, float far, Layers &layers) const;
    bool hitModel(const SbVec3f &origin, const SbVec3f &direction, float near, float far,
                  Surface &surface, float &distance) const;
    float groundDistance(const SbVec3f &origin, const SbVec3f &direction) const;
    Surface groundAt(const SbVec3f &point, const SbVec3f &direction) const;
    bool blocked(const SbVec3f &from, const SbVec3f &direction, float distance) const;
    void lightsOnce(const Layers &layers, const RaySamples &samples,
                    std::vector<SbVec3f> &lit) const;
    // The light the surface sends back; `lit`, when given, the light of the
    // scene's lights on it, gathered already
    SbVec3f shade(const Surface &surface, const RaySamples &samples, uint32_t index, int depth,
                  const SbVec3f *lit = NULL) const;
    SbVec3f direct(const Surface &surface, const RaySamples &samples, uint32_t index, int depth,
                   bool shadows = true) const;
    SbVec3f gathered(const Surface &surface, const RaySamples &samples, uint32_t index,
                     int depth) const;
    float catcherShade(const SbVec3f &point, const RaySamples &samples, uint32_t index) const;
    void point(const RaySamples &samples, uint32_t index, uint32_t use, int depth, float &u,
               float &v) const;

    const RayScene &scene;
    const RayTraceSettings &settings;
    int width, height;
    int cells, pathsPerCell;
    std::vector<Light> lights;
    float sky;     // the even sky's light (with occlusion), linear
    float ambient; // the even light without occlusion, linear
    int bounces;
    float reach;  // how far occluders count
    float offset; // rays leave a surface this far from it
    bool visibleGround, catchingGround;
    float groundLevel;
    SbVec3f groundColour;
    float exposureScale;
    float farScale; // a perspective camera ray's far point: the near one's distance times it
};

#endif
