#ifndef TESSVANE_RAY_SCENE_H
#define TESSVANE_RAY_SCENE_H

// The scene as the ray tracer holds it, read in one traversal with the shape
// collector, as the mesh export reads it: each distinct shape (the same
// triangles, normals and colours) becomes one Embree acceleration structure,
// and every visit of it one instance with its world transformation, so a
// recursion that draws a million equal cubes costs little more geometry than
// one cube (some 600 bytes an instance). The first camera the traversal
// meets gives the view, fitted to the picture as OpenGL fits it; every light
// that is on is noted (export/CameraAndLights.h). Lines and points are not
// drawn.

#include "export/CameraAndLights.h"
#include "export/ShapeCollector.h"

#include <Inventor/SbBox.h>
#include <Inventor/SbLinear.h>
#include <embree3/rtcore.h>
#include <memory>
#include <unordered_map>
#include <vector>

class SoNode;

// One distinct shape: its triangles in its own coordinates, and the
// acceleration structure every visit of it shares.
struct RayMesh {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    bool twoSided;
    bool lit;
    SbBox3f bounds;
    RTCScene scene = nullptr;
};

// One visit of a shape.
struct RayInstance {
    SbMatrix model;   // object to world
    SbMatrix normals; // the model matrix's inverse transpose
    uint32_t mesh;
};

class RayScene : public ShapeSink {
public:
    explicit RayScene(RTCDevice device);
    ~RayScene();

    // Reads the scene for a picture of `width` x `height`, with a progress
    // line at most once a second on large scenes, and makes the structure
    // rays are traced in. False, after a report, when it has no camera.
    bool read(SoNode *root, int width, int height);

    bool addShape(const ShapeMesh &shape) override;

    RTCScene top;
    std::vector<std::unique_ptr<RayMesh>> meshes;
    std::vector<RayInstance> instances; // by Embree's instance id
    CameraAndLights view;
    SbBox3f bounds; // of every instance, world coordinates

private:
    uint32_t newMesh(const ShapeMesh &shape);

    RTCDevice device;
    std::unordered_multimap<size_t, uint32_t> meshesByHash;
};

#endif
