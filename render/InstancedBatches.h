#ifndef TESSVANE_INSTANCED_BATCHES_H
#define TESSVANE_INSTANCED_BATCHES_H

// What InstancedShapes (render/InstancedShapes.h) records and draws: shared
// by its recording (InstancedRecording.cpp) and its drawing
// (InstancedShapes.cpp). Not for other users.

#include <Inventor/SbLinear.h>
#include <cstdint>
#include <string>
#include <vector>

class SoLight;

// A vertex of a shape in its own coordinates, as the toolkit generated it.
struct InstancedVertex {
    float position[3];
    float normal[3];
    float colour[4]; // diffuse and opacity, where the material varies per vertex
};

// One distinct shape: its triangles, three indices each.
struct ShapeArray {
    std::vector<InstancedVertex> vertices;
    std::vector<uint32_t> indices;
    bool coloured = false; // its vertices carry their diffuse colour
    std::string type;      // the shape's type name
};

// A light met below the node, placed as the traversal placed it.
struct PlacedLight {
    SoLight *light;
    SbMatrix placement;  // relative to the node
    SbVec3f attenuation; // in effect where it was met
};

// The material of a visit, as the toolkit sends it for the first material.
struct VisitMaterial {
    float ambient[4], diffuse[4], specular[4], emission[4];
    float shininess; // 0..1, as in the scene
    bool operator<(const VisitMaterial &other) const;
};

// How the toolkit's shape hints set culling and lighting of the faces.
enum FaceState : uint8_t {
    FacesBoth = 0,      // no culling, one-sided lighting
    CullBack = 1,       // solid shapes: back faces culled
    TwoSided = 2,       // both sides lit
    ClockwiseFront = 4, // front faces are the clockwise ones
};

// The visits drawn by one instanced call: same array, lights, material and
// face state; their placements are `count` matrices from `first` on.
struct InstanceGroup {
    uint32_t array;
    uint32_t lightSet; // index in lightSets
    uint32_t material; // index in materials
    uint8_t faces;
    size_t first, count;
};

// A child of the node (or of its one separator child) as a part of the
// drawing (see InstancedShapes.h).
struct DrawnPart {
    bool batched = true;               // every shape below it is in the batches
    std::vector<float> variablesAfter; // the recursion variables it leaves
};

// The state the node is entered with that decides how all below it is
// drawn: a render that enters it otherwise (the viewer's draw styles) draws
// it exactly.
struct EntryState {
    int drawStyle, lightModel, complexityType;
    float complexity;
    bool operator==(const EntryState &other) const {
        return drawStyle == other.drawStyle && lightModel == other.lightModel &&
               complexityType == other.complexityType && complexity == other.complexity;
    }
};

struct InstancedBatches {
    EntryState entry;
    std::vector<ShapeArray> arrays;
    std::vector<PlacedLight> lights;
    std::vector<std::vector<uint32_t>> lightSets; // lights in effect, in order
    std::vector<VisitMaterial> materials;
    std::vector<float> placements; // 16 a visit (column-major), grouped
    std::vector<InstanceGroup> groups;
    std::vector<DrawnPart> parts;
    long instanced = 0, exact = 0; // shape visits
    uint32_t generation = 0;       // tells the GL buffers apart, per recording
};

#endif
