#ifndef TESSVANE_STREAM_MESH_WRITERS_H
#define TESSVANE_STREAM_MESH_WRITERS_H

#include "OutputFiles.h"
#include "ShapeCollector.h"

#include <cstdio>
#include <string>
#include <vector>

// Writers of the formats that have no use for the scene as a whole, STL
// and PLY: each shape is written as it comes, so that memory does not grow
// with the number of shapes. Assimp, which the other formats go through,
// builds the complete scene in memory first and keeps a second copy while
// exporting; a tree of a million cubes would need gigabytes that way.
// Both formats put counts in their headers, which are filled in at the end.
//
// Both keep triangles only: lines and points are counted by the caller.

// Binary STL: an 80-byte header, the triangle count, then per triangle the
// facet normal, three corners (world coordinates) and a 16-bit zero.
class StlWriter : public ShapeSink {
public:
    StlWriter(OutputFiles &files, const std::string &name);
    bool addShape(const ShapeMesh &shape) override;
    bool finish(); // FALSE after a failure (recorded in the files)

private:
    bool flush();
    OutputFiles &files;
    std::string name;
    FILE *file;
    std::vector<char> buffer;
    uint64_t numTriangles = 0;
};

// Binary little-endian PLY: vertices with position, normal and RGBA colour,
// then the faces as index triples. The vertices of each shape are shared
// among its faces. Faces come after all vertices in the file, so they wait
// in a scratch file beside the output until the vertices are written.
class PlyWriter : public ShapeSink {
public:
    PlyWriter(OutputFiles &files, const std::string &name);
    ~PlyWriter();
    bool addShape(const ShapeMesh &shape) override;
    bool finish();

private:
    bool flush(FILE *to, std::vector<char> &buffer);
    std::string header(uint64_t numVertices, uint64_t numFaces) const;
    OutputFiles &files;
    std::string name;
    FILE *file, *faces;
    std::vector<char> vertexBuffer, faceBuffer;
    uint64_t numVertices = 0, numFaces = 0;
    size_t headerSize;
};

#endif
