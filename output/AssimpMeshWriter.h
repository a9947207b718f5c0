#ifndef TESSVANE_ASSIMP_MESH_WRITER_H
#define TESSVANE_ASSIMP_MESH_WRITER_H

#include "OutputFiles.h"
#include "ShapeCollector.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Collects the shapes of a traversal into an Assimp scene and writes it with
// one of Assimp's exporters (glTF 2.0, binary or with its buffer beside it,
// and Wavefront OBJ with its material library), through OutputFiles so that
// every file the exporter opens gets a temporary name first.
//
// Every primitive kind of a shape (triangles, line segments, points) is one
// mesh with one material: the shape's diffuse colour and opacity when all its
// vertices have the same, else white with per-vertex colours.
//
// Two layouts:
//   Instances  every distinct mesh is stored once in the shape's own
//              coordinates; each visit is a node with the visit's matrix
//              referring to it (identical shapes with identical material
//              share one mesh). Visits whose matrix is not a translation,
//              rotation and scale (a shear, or a flattening) are merged as
//              below, since glTF node matrices must be such.
//   Merged     the primitives are taken into world coordinates and merged
//              into one mesh per kind and material.
class AssimpMeshWriter : public ShapeSink {
public:
    enum Layout { Instances, Merged };
    explicit AssimpMeshWriter(Layout layout);

    bool addShape(const ShapeMesh &shape) override;

    // Writes what was collected with the Assimp exporter `formatId` to
    // `name` (and the files the exporter puts beside it). FALSE on failure:
    // a file failure is recorded in `files`, any other in `error`.
    bool write(const char *formatId, const std::string &name, OutputFiles &files,
               std::string &error);

    size_t getNumMeshes() const { return meshes.size(); }
    size_t getNumNodes() const { return instances.size(); }

private:
    enum Kind { TRIANGLES, LINES, POINTS };

    struct Material {
        float colour[4];
        bool vertexColours, twoSided;
        bool operator==(const Material &other) const;
    };
    struct MaterialHash {
        size_t operator()(const Material &m) const;
    };
    struct Mesh {
        Kind kind;
        uint32_t material;
        std::vector<MeshVertex> vertices;
        std::vector<uint32_t> indices;
    };
    struct Instance {
        uint32_t mesh;
        float matrix[16]; // Assimp's convention: row-major, column vectors
    };

    void addPart(Kind kind, const MeshPart &part, const ShapeMesh &shape);
    uint32_t materialOf(Kind kind, const MeshPart &part, bool twoSided);
    void merge(Kind kind, uint32_t material, const MeshPart &part, const SbMatrix &model);

    Layout layout;
    std::vector<Material> materials;
    std::unordered_map<Material, uint32_t, MaterialHash> materialIndex;
    std::vector<Mesh> meshes;
    std::unordered_multimap<size_t, uint32_t> meshByContent; // instanced meshes
    std::unordered_map<uint64_t, uint32_t> mergedMesh;       // by kind and material
    std::vector<Instance> instances;                         // nodes with a matrix
};

#endif
