#include "MeshExport.h"

#include "AssimpMeshWriter.h"
#include "Diagnostics.h"
#include "OutputFiles.h"
#include "RecursionBudget.h"
#include "ShapeCollector.h"
#include "StreamMeshWriters.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Every message of the mesh export goes through here

void reportUnknownMeshFormat(const char *fileName) {
    Diagnostics::error("cannot write '%s': its extension names no format; the formats are %s",
                       fileName, meshFormatList);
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

    // STL has no shared vertices; every other format takes each shape's
    // vertices shared, as the collector gives them.
    ShapeCollector collector(sink, !(format == MeshFormat::Stl));
    collector.setProgressCallback(reportProgress, 100000);
    bool ok = collector.apply(root);
    long numShapes = collector.getNumShapes();
    long numTriangles = collector.getNumTriangles();
    long numLines = collector.getNumLineSegments();
    long numPoints = collector.getNumPoints();

    // A traversal cut short (a runaway recursion, or more shapes than the
    // budget allows) was reported where it happened; a part of the model is
    // not what the scene asks for, so nothing is written
    if (ok && RecursionBudget::wasCut()) {
        delete sink;
        Diagnostics::error("cannot write '%s': the scene was not traversed completely; nothing "
                           "written",
                           outFile);
        return 1;
    }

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
