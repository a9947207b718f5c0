// tessvane-expand: unrolls a recursive scene by one traversal, with the
// recursion variables evaluated as rendering evaluates them, and writes the
// result as an acyclic Inventor 2.1 ASCII file of the toolkit's standard
// nodes, which any Inventor program can read.

#include "app/Startup.h"
#include "app/option.h"
#include "diagnostics/Diagnostics.h"
#include "export/InventorStreamWriter.h"
#include "export/MeshExport.h"
#include "export/OutputFile.h"
#include "runtime/Recursion.h"

#include <Inventor/nodes/SoSeparator.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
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

// The page's options come after the usage line: tests hold it as it is
static const char *pageUsageText =
    "OUT ending in .html gets a web page that shows the model in any browser:\n"
    "  %s [--title TEXT] [--background COLOUR] [--turntable] SCENE PAGE.html\n";

static void printHelp() {
    printf(usageText, program);
    printf(pageUsageText, program);
    printf("\nOptions:\n"
           "  --max-shapes N  stop a traversal that reaches more than N shapes and write\n"
           "                  nothing (%d when not given; 0: no limit)\n"
           "  --instances     glTF: one mesh per distinct shape, placed with the\n"
           "                  EXT_mesh_gpu_instancing extension (default: merged by material)\n"
           "  --up y|z        the up axis of STL and PLY (default z: the scene's +Y becomes\n"
           "                  +Z); glTF and OBJ are always Y-up\n"
           "  --title TEXT    a web page's title (default: the scene file's name)\n"
           "  --background COLOUR\n"
           "                  a web page's background, R,G,B from 0 to 1 or #rrggbb\n"
           "                  (default black, as the program's pictures)\n"
           "  --turntable     a web page turns the model slowly until it is touched\n"
           "  --help          print this help and exit\n"
           "  --version       print the program's version and exit\n"
           "\nExit status: 0 when OUT was written; 1 when it was not (nothing is left\n"
           "behind): the scene could not be read or traversed completely, or OUT could\n"
           "not be written; 2 for a wrong command line.\n",
           (int)WorkBudget::defaultMaxShapes);
}

// The folder of the web page's parts: beside the program in the build tree
// (BUILD/web), else where the install puts them (TESSVANE_WEB_FROM_BIN, from
// the program's folder)
static std::string pageAssets() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string folder = length > 0 ? std::string(path, size_t(length)) : std::string(".");
    folder = folder.substr(0, folder.rfind('/'));
    std::string built = folder + "/web";
    if (access(built.c_str(), F_OK) == 0)
        return built;
    // "PREFIX/bin" and "../share/tessvane/web" give "PREFIX/share/tessvane/web"
    std::string relative = TESSVANE_WEB_FROM_BIN;
    while (relative.compare(0, 3, "../") == 0 && folder.rfind('/') != std::string::npos &&
           folder.rfind('/') > 0) {
        folder.erase(folder.rfind('/'));
        relative.erase(0, 3);
    }
    return folder + "/" + relative;
}

// Reads the web page's option at argv[i], if it is one (moving i past its
// value): 1 when it was, 0 when it is another argument, 2 after a report of
// a wrong value
static int pageOption(int argc, char **argv, int &i, PageOptions &page) {
    const char *arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(arg, "--turntable") == 0) {
        page.turntable = true;
        return 1;
    }
    if (strcmp(arg, "--title") != 0 && strcmp(arg, "--background") != 0)
        return 0;
    float colour[3];
    if (value == NULL || value[0] == '\0' || (arg[2] == 'b' && !parseColour(value, colour))) {
        Diagnostics::setProgram(program);
        Diagnostics::error(arg[2] == 'b'
                               ? "--background needs R,G,B with each from 0 to 1, or #rrggbb, "
                                 "not '%s'"
                               : "--title needs a text, not '%s'",
                           value != NULL ? value : "");
        return 2;
    }
    if (arg[2] == 'b') {
        memcpy(page.background, colour, sizeof colour);
    } else {
        page.title = value;
    }
    i++;
    return 1;
}

// The whole program, run on the large stack deep recursions need.
static int run(int argc, char **argv) {
    std::vector<const char *> files;
    MeshExportOptions options;
    bool pageOptions = false; // any of the web page's options given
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
        int page = pageOption(argc, argv, i, options.page);
        if (page == 2)
            return 2;
        if (page == 1) {
            pageOptions = true;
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
    if (pageOptions && format != MeshFormat::Page) {
        Diagnostics::setProgram(program);
        Diagnostics::error("--title, --background and --turntable are for a web page (OUT ending "
                           "in .html), not for '%s'",
                           outFile);
        return 2;
    }
    if (format == MeshFormat::Page) {
        const char *base = strrchr(sceneFile, '/');
        if (options.page.title.empty())
            options.page.title = base == NULL ? sceneFile : base + 1;
        options.page.generator = std::string(program) + " " + TESSVANE_VERSION;
        options.page.assets = pageAssets();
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
// ends the program with a report, not an abort; the files begun are removed
// as the stack unwinds.
static int runReportingMemory(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        Diagnostics::error("the scene's shapes need more memory than there is; nothing written");
        return 1;
    }
}

int main(int argc, char **argv) {
    return runOnLargeStack(runReportingMemory, argc, argv);
}
