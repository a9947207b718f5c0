#ifndef TESSVANE_GLTF_WRITER_H
#define TESSVANE_GLTF_WRITER_H

#include "export/MeshWriter.h"
#include "export/OutputFiles.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

struct WorldTransform;

// Writes glTF 2.0 (binary .glb, or .gltf with its buffer in a .bin beside
// it) as the shapes come, so that memory does not grow with the scene.
//
// Geometry is merged into one mesh, a primitive per material and kind
// (triangles, line segments, points), in world coordinates. A material
// gathers its primitives in memory until they reach a batch size, then
// they go to the buffer (a scratch file for .glb, the .bin for .gltf) and
// only their accessors stay: a few hundred bytes a batch. The JSON, which
// names them all, is written at the end.
//
// With instancing, every distinct shape (same vertices, indices and
// material) is one mesh in its own coordinates, placed by one node with the
// EXT_mesh_gpu_instancing extension: a translation, rotation and scale per
// visit. Visits whose matrix is no translation, rotation and scale (a shear,
// a flattening) are merged as above. This layout keeps the distinct shapes
// and the placements in memory. Where instancing does not pay (for a web
// page, which draws every instanced mesh on its own), shapes placed only once
// are merged too.
//
// Colours are the scene's display (sRGB) colours decoded to the linear
// values glTF defines its base colours and vertex colours in; materials
// that are transparent anywhere blend.
class GltfWriter : public MeshWriter {
public:
    enum Layout { Merged, Instances, InstancesWhereRepeated };
    // `binary` for .glb; a .gltf gets its buffer in NAME.bin beside it. A .glb
    // goes into `container` when one is given (a scratch file of the file
    // `name`, which then only names the file in reports).
    GltfWriter(OutputFiles &files, const std::string &name, bool binary, Layout layout,
               FILE *container = NULL);
    ~GltfWriter();
    bool addShape(const ShapeMesh &shape) override;
    bool finish() override;

    // The most vertices a merged primitive gets: a batch
    static const uint32_t batchVertices = 1u << 20;

    struct Json; // JSON text as it is appended

private:
    enum Kind { TRIANGLES, LINES, POINTS };

    struct Material {
        float colour[4]; // display values; white when the vertices have colours
        bool vertexColours, twoSided, blend;
    };
    // Vertices gathered for one primitive: world coordinates when merged
    struct Batch {
        Kind kind;
        uint32_t material;
        std::vector<float> positions, normals, colours;
        std::vector<uint32_t> indices;
        float min[3], max[3];
        size_t numVertices() const { return positions.size() / 3; }
    };
    // A distinct shape of the instancing layout and where it is placed
    struct Instanced {
        Kind kind;
        uint32_t material;
        MeshPart part;                 // in the shape's coordinates
        std::vector<float> placements; // translation, rotation (x y z w), scale
    };
    // What the JSON says of a primitive written to the buffer
    struct Primitive {
        Kind kind;
        uint32_t material;
        int position, normal, colour, indices; // accessors, -1 for none
    };
    struct Accessor {
        uint64_t offset, bytes;
        uint32_t count;
        int components; // 1 (index), 3 or 4
        bool isIndex;
        float min[3], max[3]; // positions only
        bool hasBounds;
        bool target; // a vertex attribute or indices
    };

    uint32_t materialOf(Kind kind, const MeshPart &part, bool twoSided);
    bool addPart(Kind kind, const MeshPart &part, const ShapeMesh &shape);
    bool merge(Kind kind, uint32_t material, const MeshPart &part, const SbMatrix &model);
    bool instance(Kind kind, uint32_t material, const MeshPart &part, const SbMatrix &model);
    bool mergeSinglePlacements();
    static void append(Batch &batch, const MeshPart &part, const WorldTransform *world,
                       bool withColours);
    bool writeBatch(Batch &batch, std::vector<Primitive> &to);
    int writeAccessor(const void *data, uint32_t count, int components, bool isIndex,
                      const float *min = nullptr, const float *max = nullptr);
    bool writeBytes(const void *data, size_t bytes);
    bool writeInstancedMeshes();
    bool writeContainer(FILE *model, std::string &text);
    std::string json() const;
    void nodesJson(Json &j) const;
    void meshesJson(Json &j) const;
    void buffersJson(Json &j) const;

    OutputFiles &files;
    std::string name, binName;
    bool binary;
    Layout layout;
    FILE *container; // the .glb's stream when not the file `name`
    FILE *bin;       // the buffer: the .bin, or a scratch file for .glb
    uint64_t binBytes = 0;
    bool ok = true;

    std::vector<Material> materials;
    std::unordered_map<std::string, uint32_t> materialIndex; // by its bytes
    std::unordered_map<uint64_t, Batch> batches;             // by kind and material
    size_t pendingVertices = 0;                              // in all batches
    std::vector<Primitive> merged;                           // written
    std::vector<Instanced> distinct;
    std::unordered_multimap<uint64_t, uint32_t> distinctByContent;
    struct InstancedMesh {
        Primitive primitive;
        int translation, rotation, scale;
    };
    std::vector<InstancedMesh> instancedMeshes; // written at the end
    std::vector<Accessor> accessors;
};

// The linear value of an sRGB-encoded colour channel
float linearFromSrgb(float value);

#endif
