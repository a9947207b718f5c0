#ifndef TESSVANE_STREAM_MESH_WRITERS_H
#define TESSVANE_STREAM_MESH_WRITERS_H

#include "export/MeshWriter.h"
#include "export/OutputFiles.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

// Writers of STL, PLY and OBJ: each shape is written as it comes, so that
// memory does not grow with the number of shapes (GltfWriter.h does the
// same for glTF). STL and PLY put counts in their headers, which are filled
// in at the end; they keep triangles only: lines and points are counted by
// the caller.
//
// STL and PLY are written Z-up by default, the convention of the programs
// that read them (3D printing slicers, modellers): the scene's +Y becomes
// +Z by a quarter turn about X, which keeps handedness. OBJ is Y-up like
// the scene.

// Binary STL: an 80-byte header, the triangle count, then per triangle the
// facet normal, three corners (world coordinates) and a 16-bit zero.
class StlWriter : public MeshWriter {
public:
    StlWriter(OutputFiles &files, const std::string &name, bool zUp);
    bool addShape(const ShapeMesh &shape) override;
    bool finish() override;

private:
    bool flush();
    OutputFiles &files;
    std::string name;
    FILE *file;
    std::vector<char> buffer;
    uint64_t numTriangles = 0;
    bool zUp;
};

// Binary little-endian PLY: vertices with position, normal and RGBA colour,
// then the faces as index triples. The vertices of each shape are shared
// among its faces. Faces come after all vertices in the file, so they wait
// in a scratch file beside the output until the vertices are written.
class PlyWriter : public MeshWriter {
public:
    PlyWriter(OutputFiles &files, const std::string &name, bool zUp);
    ~PlyWriter();
    bool addShape(const ShapeMesh &shape) override;
    bool finish() override;

private:
    bool flush(FILE *to, std::vector<char> &buffer);
    std::string header(uint64_t numVertices, uint64_t numFaces) const;
    OutputFiles &files;
    std::string name;
    FILE *file, *faces;
    std::vector<char> vertexBuffer, faceBuffer;
    uint64_t numVertices = 0, numFaces = 0;
    size_t headerSize;
    bool zUp;
};

// Wavefront OBJ with its material library (NAME.mtl beside it): vertices,
// normals and faces in world coordinates as the shapes come, `usemtl` where
// the material changes, line segments as `l` and points as `p`. Colours are
// the scene's display values (the format's convention); vertices of shapes
// coloured per vertex carry their colour after the position, as most
// readers accept. The material library, small, is written at the end.
class ObjWriter : public MeshWriter {
public:
    ObjWriter(OutputFiles &files, const std::string &name);
    bool addShape(const ShapeMesh &shape) override;
    bool finish() override;

private:
    struct Material {
        float colour[4]; // white when the vertices have colours
        bool vertexColours;
    };
    uint32_t materialOf(const MeshPart &part);
    void addPart(const MeshPart &part, int perPrimitive, const SbMatrix &model);
    bool flush();
    OutputFiles &files;
    std::string name, libraryName;
    FILE *file;
    std::string buffer;
    std::vector<Material> materials;
    int current = -1; // the material in use
    uint64_t numVertices = 0, numNormals = 0;
    std::vector<float> scratch;                     // one shape's positions
    std::unordered_map<std::string, uint32_t> seen; // its distinct values
};

#endif
