// tessvane-expand: unrolls a recursive scene by one traversal, with the
// recursion variables evaluated as rendering evaluates them, and writes the
// result as an acyclic Inventor 2.1 ASCII file of the toolkit's standard
// nodes, which any Inventor program can read.

#include "Diagnostics.h"
#include "InventorStreamWriter.h"
#include "MeshExport.h"
#include "OutputFile.h"
#include "Recursion.h"
#include "Startup.h"

#include <Inventor/nodes/SoSeparator.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *program = "tessvane-expand";

static void reportProgress(void *, long numNodes) {
    Diagnostics::note("%ld nodes...", numNodes);
}

static const char *usageText =
    "Usage: %s [--instances] [--up y|z] SCENE OUT\n"
    "Writes the recursive scene SCENE unrolled, as rendering traverses it, into OUT:\n"
    "an Inventor file of standard nodes only, without cycles.\n"
    "OUT ending in .glb, .gltf, .obj, .stl or .ply gets the drawn triangles as a mesh.\n";

// The whole program, run on the large stack deep recursions need.
static int run(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf(usageText, program);
        printf("\nOptions:\n"
               "  --instances  glTF: one mesh per distinct shape, placed with the\n"
               "               EXT_mesh_gpu_instancing extension (default: merged by material)\n"
               "  --up y|z     the up axis of STL and PLY (default z: the scene's +Y becomes +Z;\n"
               "               glTF and OBJ are always Y-up)\n"
               "  --help       print this help and exit\n"
               "  --version    print the program's version and exit\n"
               "\nExit status: 0 when OUT was written, 1 when it was not (nothing is left "
               "behind),\n2 for a wrong command line.\n");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("%s %s\n", program, TESSVANE_VERSION);
        return 0;
    }
    MeshExportOptions options;
    int next = 1;
    while (next < argc && strncmp(argv[next], "--", 2) == 0) {
        if (strcmp(argv[next], "--instances") == 0) {
            options.layout = GltfLayout::Instances;
            next++;
        } else if (strcmp(argv[next], "--up") == 0 && next + 1 < argc &&
                   (strcmp(argv[next + 1], "y") == 0 || strcmp(argv[next + 1], "z") == 0)) {
            options.zUp = strcmp(argv[next + 1], "z") == 0;
            next += 2;
        } else {
            Diagnostics::setProgram(program);
            if (strcmp(argv[next], "--up") == 0)
                Diagnostics::error("--up takes y or z");
            else
                Diagnostics::error("unknown option '%s'", argv[next]);
            Diagnostics::usage(usageText, program);
            return 2;
        }
    }
    if (argc - next != 2) {
        Diagnostics::usage(usageText, program);
        return 2;
    }
    const char *sceneFile = argv[next];
    const char *outFile = argv[next + 1];
    MeshFormat format = meshFormatOf(outFile);
    if (format == MeshFormat::Unknown) {
        Diagnostics::setProgram(program);
        reportUnknownMeshFormat(outFile);
        return 2;
    }

    startToolkit(program);
    SoSeparator *root = loadSceneOrExit(sceneFile);
    if (format != MeshFormat::Inventor)
        exit(exportMesh(root, outFile, format, options)); // the scene is not released: see the end
    OutputFile file(outFile, "output file");
    if (!file.isOpen())
        exit(1);

    // The expansion is written as the traversal produces it: memory does not
    // grow with the number of nodes
    InventorStreamWriter writer(file.get());
    RecursionExpandAction expander;
    expander.setWriter(&writer);
    expander.setProgressCallback(reportProgress, NULL, 100000);
    expander.apply(root);
    if (!expander.isComplete()) {
        file.discard();
        Diagnostics::fatal(1, "cannot expand scene file '%s' completely; nothing written",
                           sceneFile);
    }
    if (!file.finish(writer.finish()))
        exit(1);
    long numNodes = expander.getNumNodes();
    Diagnostics::note("%ld node%s written to '%s'", numNodes, numNodes == 1 ? "" : "s", outFile);

    // The process ends here, without releasing the scene: the system frees
    // it all anyway.
    exit(0);
}

int main(int argc, char **argv) {
    return runOnLargeStack(run, argc, argv);
}
