// tessvane-expand: unrolls a recursive scene by one traversal, with the
// recursion variables evaluated as rendering evaluates them, and writes the
// result as an acyclic Inventor 2.1 ASCII file of the toolkit's standard
// nodes, which any Inventor program can read.

#include "app/Startup.h"
#include "diagnostics/Diagnostics.h"
#include "export/InventorStreamWriter.h"
#include "export/MeshExport.h"
#include "export/OutputFile.h"
#include "runtime/Recursion.h"

#include <Inventor/nodes/SoSeparator.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

static const char *program = "tessvane-expand";

static void reportProgress(void *, long numNodes) {
    Diagnostics::note("%ld nodes...", numNodes);
}

static const char *usageText =
    "Usage: %s [--max-shapes N] [--instances] [--up y|z] SCENE OUT\n"
    "Writes the recursive scene SCENE unrolled, as rendering traverses it, into OUT:\n"
    "an Inventor file of standard nodes only, without cycles.\n"
    "OUT ending in .glb, .gltf, .obj, .stl or .ply gets the drawn triangles as a mesh.\n";

static void printHelp() {
    printf(usageText, program);
    printf("\nOptions:\n"
           "  --max-shapes N  stop a traversal that reaches more than N shapes and write\n"
           "                  nothing (%d when not given; 0: no limit)\n"
           "  --instances     glTF: one mesh per distinct shape, placed with the\n"
           "                  EXT_mesh_gpu_instancing extension (default: merged by material)\n"
           "  --up y|z        the up axis of STL and PLY (default z: the scene's +Y becomes\n"
           "                  +Z); glTF and OBJ are always Y-up\n"
           "  --help          print this help and exit\n"
           "  --version       print the program's version and exit\n"
           "\nExit status: 0 when OUT was written; 1 when it was not (nothing is left\n"
           "behind): the scene could not be read or traversed completely, or OUT could\n"
           "not be written; 2 for a wrong command line.\n",
           (int)WorkBudget::defaultMaxShapes);
}

// The whole program, run on the large stack deep recursions need.
static int run(int argc, char **argv) {
    std::vector<const char *> files;
    MeshExportOptions options;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            printHelp();
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("%s %s\n", program, TESSVANE_VERSION);
            return 0;
        }
        if (strcmp(arg, "--max-shapes") == 0) {
            char *end = NULL;
            long limit = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : -1;
            if (end == NULL || end == argv[i + 1] || *end != '\0' || limit < 0) {
                Diagnostics::setProgram(program);
                Diagnostics::error("--max-shapes needs a whole number of 0 or more, not '%s'",
                                   i + 1 < argc ? argv[i + 1] : "");
                return 2;
            }
            WorkBudget::setMaxShapes(limit);
            i++;
            continue;
        }
        if (strcmp(arg, "--instances") == 0) {
            options.layout = GltfLayout::Instances;
            continue;
        }
        if (strcmp(arg, "--up") == 0) {
            const char *axis = i + 1 < argc ? argv[i + 1] : "";
            if (strcmp(axis, "y") != 0 && strcmp(axis, "z") != 0) {
                Diagnostics::setProgram(program);
                Diagnostics::error("--up needs y or z, not '%s'", axis);
                return 2;
            }
            options.zUp = axis[0] == 'z';
            i++;
            continue;
        }
        if (arg[0] == '-' && arg[1] == '-') {
            Diagnostics::usage(usageText, program);
            return 2;
        }
        files.push_back(arg);
    }
    if (files.size() != 2) {
        Diagnostics::usage(usageText, program);
        return 2;
    }
    const char *sceneFile = files[0];
    const char *outFile = files[1];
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
    if (!expander.isComplete() || WorkBudget::wasCut()) {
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

// A scene whose shapes need more memory than there is (a long 3D text, say)
// ends the program with a report, not an abort.
int main(int argc, char **argv) {
    return runProgram(run, argc, argv, "nothing was written; try a lower --max-shapes");
}
