#include "export/MeshExport.h"

#include "diagnostics/Diagnostics.h"
#include "export/MeshWriter.h"
#include "export/OutputFiles.h"
#include "export/ShapeCollector.h"
#include "guards/WorkBudget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Every message of the mesh export goes through here

void reportUnknownMeshFormat(const char *fileName) {
    Diagnostics::error(
        "cannot write '%s': its extension names no format; the formats are %s, "
        "in any case",
        fileName,
        extensionList({FormatKind::Scene, FormatKind::Mesh, FormatKind::Page}, true).c_str());
}

static void reportProgress(long numShapes) {
    Diagnostics::note("%ld shapes...", numShapes);
}

static const char *plural(long n, const char *one, const char *many) {
    return n == 1 ? one : many;
}

// Primitives whose coordinates are not finite numbers (a division by zero in
// an expression, an overflow) have no place in any format: readers reject
// such files, or draw nothing sensible. They are left out and counted in one
// warning; the rest of the model is written and the status is not changed.
static void reportLeftOut(const ShapeCollector &collector, const char *outFile,
                          const char *formatName, bool trianglesOnly) {
    long triangles = collector.getNumLeftOutTriangles();
    long lines = trianglesOnly ? 0 : collector.getNumLeftOutLineSegments();
    long points = trianglesOnly ? 0 : collector.getNumLeftOutPoints();
    if (triangles + lines + points == 0)
        return;
    std::string what;
    if (triangles > 0)
        what = std::to_string(triangles) + plural(triangles, " triangle", " triangles");
    if (lines > 0)
        what += (what.empty() ? ""
                 : points > 0 ? ", "
                              : " and ") +
                std::to_string(lines) + plural(lines, " line segment", " line segments");
    if (points > 0)
        what += (what.empty() ? "" : " and ") + std::to_string(points) +
                plural(points, " point", " points");
    bool one = triangles + lines + points == 1;
    const char *file = collector.getLeftOutFile().c_str();
    std::string text = what + " whose" +
                       " coordinates are not finite numbers (NaN or infinite: a division by zero "
                       "or an overflow in an expression, or such a value in the scene) " +
                       (one ? "was" : "were") + " left out of '" + outFile + "' (" + formatName +
                       ")";
    if (file[0] != '\0')
        Diagnostics::warningAt(file, collector.getLeftOutLine(),
                               "%s; the first is the shape at this line", text.c_str());
    else
        Diagnostics::warning("%s", text.c_str());
}

int exportMesh(SoNode *root, const char *outFile, MeshFormat format,
               const MeshExportOptions &options) {
    OutputFiles files;
    // The output is created first: a name that cannot be written is
    // reported before the traversal.
    if (files.open(outFile) == NULL) {
        Diagnostics::error("cannot write '%s': %s", outFile, strerror(files.failureErrno()));
        return 1;
    }

    const FileFormat &row =
        fileFormat(format == MeshFormat::Page ? FormatKind::Page : FormatKind::Mesh, (int)format);
    bool streamed = row.trianglesOnly;
    const char *formatName = row.name;
    MeshWriter *sink = row.makeMeshWriter(files, outFile, options);
    if (sink == NULL)
        return 1; // a part of a web page is missing (reported); the file begun is removed

    // STL has no shared vertices; every other format takes each shape's
    // vertices shared, as the collector gives them.
    ShapeCollector collector(sink, !(format == MeshFormat::Stl));
    collector.setProgressCallback(reportProgress, 100000);
    sink->begin(root, collector);
    bool ok = collector.apply(root);
    long numShapes = collector.getNumShapes();
    long numTriangles = collector.getNumTriangles();
    long numLines = collector.getNumLineSegments();
    long numPoints = collector.getNumPoints();
    reportLeftOut(collector, outFile, formatName, streamed);

    // A traversal cut short (a runaway recursion, or more shapes than the
    // budget allows) was reported where it happened; a part of the model is
    // not what the scene asks for, so nothing is written
    if (ok && WorkBudget::wasCut()) {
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

    if (ok)
        ok = sink->finish();
    delete sink;
    if (ok)
        ok = files.commit();
    if (!ok) {
        // Every writer records its failure in `files`
        Diagnostics::error("cannot write '%s': %s",
                           files.failed() ? files.failure().c_str() : outFile,
                           strerror(files.failed() ? files.failureErrno() : EIO));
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
