#ifndef TESSVANE_MESH_EXPORT_H
#define TESSVANE_MESH_EXPORT_H

// Mesh export for tessvane-expand: what one traversal of a recursive scene
// draws, as triangles (and line segments and points where the format has a
// place for them) in the world coordinates of the scene's root, with normals
// and the diffuse colour and transparency in effect, written as glTF 2.0,
// Wavefront OBJ, STL or PLY, or shown by a web page. The format follows the
// output file's extension.

#include "export/FileFormats.h"
#include "export/MeshWriter.h"

class SoNode;

// Reports an output name whose extension names no format, listing the formats
void reportUnknownMeshFormat(const char *fileName);

// Writes what one traversal of the prepared scene `root` draws into
// `outFile` in `format` (not Inventor or Unknown), with progress every
// 100,000 shapes and a final count on standard error. Every format is
// written as the traversal goes: memory does not grow with the number of
// shapes (with instancing, with the number of distinct shapes and visits).
// Returns the exit status: 0, or 1 when an output file cannot be written
// or a part of a web page is missing (then none is left).
int exportMesh(SoNode *root, const char *outFile, MeshFormat format,
               const MeshExportOptions &options = MeshExportOptions());

#endif
