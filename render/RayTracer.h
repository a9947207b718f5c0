#ifndef TESSVANE_RAY_TRACER_H
#define TESSVANE_RAY_TRACER_H

// Pictures ray traced on the processor with Embree, for the effects the
// toolkit's OpenGL drawing cannot give: ambient occlusion and shadows.
//
// The scene is traversed once with the shape collector, as the mesh export
// traverses it: each distinct shape (the same triangles, normals and colours)
// becomes one acceleration structure, and every visit of it one instance with
// its world transformation, so a recursion that draws a million equal cubes
// costs little more geometry than one cube. The first camera the traversal
// meets gives the view (perspective or orthographic, as the GL picture has
// it); every directional, point and spot light that is on lights the whole
// scene (the toolkit's separators limit a light to what follows it; here it
// reaches everything). Lines and points are not drawn.
//
// Shading: each surface has its diffuse colour, lit on the side it is seen
// from. With occlusion, part of the light comes evenly from the sky and is
// reduced by the share of short rays from the surface that hit something
// within the occlusion distance; with shadows, a light counts only where a
// ray towards it is free. Transparent surfaces let the colour behind them
// through by their transparency. Samples are drawn from a fixed seed: the
// same scene and settings give the same pixels, however many threads work.

#include <Inventor/SbLinear.h>
#include <vector>

class SoNode;

struct RayTraceSettings {
    bool ambientOcclusion = false;
    bool shadows = false;
    float occlusionDistance = 0; // rays longer than this see no occluder; 0: from the scene's size
    int antialias = 1;           // samples per side of each pixel
    float background[3] = {0, 0, 0};
    bool transparent = false; // alpha: the share of each pixel the scene covers
    unsigned seed = 0;        // changes the samples (a turntable's frame number)
};

// Ray traces `scene` into `width` x `height` pixels, RGB or (transparent)
// RGBA, bottom row first, in `pixels`. `channels` says which. Progress lines
// at most once a second on long renders. False, after a report, when the
// ray tracer cannot start or the scene has no camera.
bool rayTraceImage(SoNode *scene, int width, int height, const RayTraceSettings &settings,
                   std::vector<unsigned char> &pixels, int &channels);

#endif
