// Writes a scene as glTF in one of the two layouts the mesh export knows,
// for bench/export.sh, which compares their sizes and loading times.
//
// Usage: bench_export SCENE OUT.glb|OUT.gltf instances|merged
#include "MeshExport.h"
#include "Recursion.h"
#include "Startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[3], "instances") != 0 && strcmp(argv[3], "merged") != 0)) {
        fprintf(stderr, "Usage: bench_export SCENE OUT.glb|OUT.gltf instances|merged\n");
        return 2;
    }
    startToolkit(argv[0]);
    SoSeparator *root = loadSceneOrExit(argv[1]);
    MeshExportOptions options;
    options.layout = strcmp(argv[3], "merged") == 0 ? GltfLayout::Merged : GltfLayout::Instances;
    exit(exportMesh(root, argv[2], meshFormatOf(argv[2]), options));
}
