// Writes a scene as glTF in one of the two layouts the mesh export knows,
// for bench/export.sh, which compares their sizes and loading times.
//
// Usage: bench_export SCENE OUT.glb|OUT.gltf instances|merged
#include "MeshExport.h"
#include "Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/nodekits/SoNodeKit.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[3], "instances") != 0 && strcmp(argv[3], "merged") != 0)) {
        fprintf(stderr, "Usage: bench_export SCENE OUT.glb|OUT.gltf instances|merged\n");
        return 2;
    }
    SoDB::init();
    SoNodeKit::init();
    SoInteraction::init();
    initRecursionClasses();
    SoSeparator *root = loadRecursionFile(argv[1]);
    if (root == NULL)
        return 1;
    exit(exportMesh(root, argv[2], meshFormatOf(argv[2]),
                    strcmp(argv[3], "merged") == 0 ? GltfLayout::Merged : GltfLayout::Instances));
}
