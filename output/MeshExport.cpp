#include "MeshExport.h"

#include "AssimpMeshWriter.h"
#include "Diagnostics.h"
#include "OutputFiles.h"
#include "ShapeCollector.h"
#include "StreamMeshWriters.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Every message of the mesh export goes through here

static const char *formatList = ".iv (Inventor), .glb or .gltf (glTF 2.0), .obj (Wavefront OBJ), "
                                ".stl (binary STL) or .ply (PLY), in any case";

// The extension of the file name's last part, without the dot ("" for none;
// a name's leading dot starts no extension)
static std::string extensionOf(const char *fileName) {
    const char *base = strrchr(fileName, '/');
    base = base == NULL ? fileName : base + 1;
    const char *dot = strrchr(base, '.');
    if (dot == NULL || dot == base)
        return "";
    std::string extension;
    for (const char *c = dot + 1; *c != '\0'; c++)
        extension += char(tolower((unsigned char)*c));
    return extension.empty() ? "." : extension; // a name ending in a dot names no format
}

MeshFormat meshFormatOf(const char *fileName) {
    std::string extension = extensionOf(fileName);
    if (extension.empty() || extension == "iv")
        return MeshFormat::Inventor;
    if (extension == "glb")
        return MeshFormat::Glb;
    if (extension == "gltf")
        return MeshFormat::Gltf;
    if (extension == "obj")
        return MeshFormat::Obj;
    if (extension == "stl")
        return MeshFormat::Stl;
    if (extension == "ply")
        return MeshFormat::Ply;
    return MeshFormat::Unknown;
}

void reportUnknownMeshFormat(const char *fileName) {
    Diagnostics::error("cannot write '%s': its extension names no format; the formats are %s",
                       fileName, formatList);
}

static void reportProgress(long numShapes) {
    Diagnostics::note("%ld shapes...", numShapes);
}

static const char *plural(long n, const char *one, const char *many) {
    return n == 1 ? one : many;
}

int exportMesh(SoNode *root, const char *outFile, MeshFormat format, GltfLayout layout) {
    OutputFiles files;
    // The output is created first: a name that cannot be written is
    // reported before the traversal.
    if (files.open(outFile) == NULL) {
        Diagnostics::error("cannot write '%s': %s", outFile, strerror(files.failureErrno()));
        return 1;
    }

    bool streamed = format == MeshFormat::Stl || format == MeshFormat::Ply;
    const char *formatName = format == MeshFormat::Glb || format == MeshFormat::Gltf ? "glTF"
                             : format == MeshFormat::Obj                             ? "OBJ"
                             : format == MeshFormat::Stl                             ? "STL"
                                                                                     : "PLY";
    StlWriter *stl = NULL;
    PlyWriter *ply = NULL;
    AssimpMeshWriter *assimp = NULL;
    ShapeSink *sink;
    if (format == MeshFormat::Stl)
        sink = stl = new StlWriter(files, outFile);
    else if (format == MeshFormat::Ply)
        sink = ply = new PlyWriter(files, outFile);
    else
        // OBJ has no instancing: Assimp would bake every node anyway, and one
        // group per material keeps the file small
        sink = assimp =
            new AssimpMeshWriter(format == MeshFormat::Obj || layout == GltfLayout::Merged
                                     ? AssimpMeshWriter::Merged
                                     : AssimpMeshWriter::Instances);

    // STL and PLY need no shared vertices: STL has none, and PLY's writer
    // shares them within each shape itself.
    ShapeCollector collector(sink, !(format == MeshFormat::Stl));
    collector.setProgressCallback(reportProgress, 100000);
    bool ok = collector.apply(root);
    long numShapes = collector.getNumShapes();
    long numTriangles = collector.getNumTriangles();
    long numLines = collector.getNumLineSegments();
    long numPoints = collector.getNumPoints();

    // An empty model is refused: most readers take it for a damaged file
    if (ok && numTriangles + (streamed ? 0 : numLines + numPoints) == 0) {
        delete sink;
        Diagnostics::error("cannot write '%s': the scene draws nothing %s holds; nothing written",
                           outFile, formatName);
        return 1; // the file begun is removed with `files`
    }

    std::string error;
    if (ok) {
        if (stl != NULL)
            ok = stl->finish();
        else if (ply != NULL)
            ok = ply->finish();
        else
            ok = assimp->write(format == MeshFormat::Glb    ? "glb2"
                               : format == MeshFormat::Gltf ? "gltf2"
                                                            : "obj",
                               outFile, files, error);
    }
    delete sink;
    if (ok)
        ok = files.commit();
    if (!ok) {
        if (files.failed())
            Diagnostics::error("cannot write '%s': %s", files.failure().c_str(),
                               strerror(files.failureErrno()));
        else
            Diagnostics::error("cannot write '%s': %s", outFile, error.c_str());
        return 1; // what was begun is removed with `files`
    }

    if (streamed && numLines + numPoints > 0)
        Diagnostics::note("%s holds triangles only: %ld line segment%s and %ld point%s left out",
                          formatName, numLines, plural(numLines, "", "s"), numPoints,
                          plural(numPoints, "", "s"));
    if (streamed)
        Diagnostics::note("%ld shape%s written to '%s': %ld triangle%s", numShapes,
                          plural(numShapes, "", "s"), outFile, numTriangles,
                          plural(numTriangles, "", "s"));
    else
        Diagnostics::note(
            "%ld shape%s written to '%s': %ld triangle%s, %ld line segment%s, %ld point%s",
            numShapes, plural(numShapes, "", "s"), outFile, numTriangles,
            plural(numTriangles, "", "s"), numLines, plural(numLines, "", "s"), numPoints,
            plural(numPoints, "", "s"));
    return 0;
}
