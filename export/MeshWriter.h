#ifndef TESSVANE_MESH_WRITER_H
#define TESSVANE_MESH_WRITER_H

#include "export/ShapeCollector.h"

#include <string>

class SoNode;

// How glTF files hold repeated shapes: all in world coordinates merged by
// material (the default: every reader opens it fast), or one mesh per
// distinct shape placed by the EXT_mesh_gpu_instancing extension (smaller,
// for the readers that know the extension)
enum class GltfLayout { Merged, Instances };

// What a web page shows besides the model, and where its parts are read
// (export/WebPage.h)
struct PageOptions {
    std::string title;                        // the page's title and heading
    std::string generator;                    // the program and its version, named on the page
    float background[3] = {0.0f, 0.0f, 0.0f}; // display values, as the program's pictures
    bool turntable = false;                   // the model turns slowly until touched
    std::string assets;                       // the folder of page.html and three.min.js
};

// What the mesh export's command line asks of the writers
struct MeshExportOptions {
    GltfLayout layout = GltfLayout::Merged;
    bool zUp = true;  // STL and PLY with the scene's +Y as +Z (glTF and OBJ are Y-up)
    PageOptions page; // a web page's look and parts
};

// A writer of one mesh format: takes the shapes as a traversal hands them
// over and writes them as they come, into files of an OutputFiles that the
// caller commits once finish() succeeded.
class MeshWriter : public ShapeSink {
public:
    // Before the traversal of the scene `root`: a writer that needs more than
    // the shapes (a web page: the scene's camera and lights) asks the
    // collector for it here
    virtual void begin(SoNode *root, ShapeCollector &collector) {
        (void)root;
        (void)collector;
    }
    // Writes what waits for the end (counts, a JSON part, a material
    // library); false after a failure, which is recorded in the files
    virtual bool finish() = 0;
};

#endif
