#ifndef TESSVANE_MESH_WRITER_H
#define TESSVANE_MESH_WRITER_H

#include "export/ShapeCollector.h"

class CameraAndLights;

// How glTF files hold repeated shapes: all in world coordinates merged by
// material (the default: every reader opens it fast), or one mesh per
// distinct shape placed by the EXT_mesh_gpu_instancing extension (smaller,
// for the readers that know the extension)
enum class GltfLayout { Merged, Instances };

// What the mesh export's command line asks of the writers
struct MeshExportOptions {
    GltfLayout layout = GltfLayout::Merged;
    bool zUp = true; // STL and PLY with the scene's +Y as +Z (glTF and OBJ are Y-up)
};

// A writer of one mesh format: takes the shapes as a traversal hands them
// over and writes them as they come, into files of an OutputFiles that the
// caller commits once finish() succeeded.
class MeshWriter : public ShapeSink {
public:
    // The scene's camera and lights, noted during the traversal, for a
    // format that holds them (glTF); given before finish(), kept until then
    virtual void setCameraAndLights(CameraAndLights &) {}
    // Writes what waits for the end (counts, a JSON part, a material
    // library); false after a failure, which is recorded in the files
    virtual bool finish() = 0;
};

#endif
