// tessvane-expand: unrolls a recursive scene by one traversal, with the
// recursion variables evaluated as rendering evaluates them, and writes the
// result as an acyclic Inventor 2.1 ASCII file of the toolkit's standard
// nodes, which any Inventor program can read.

#include "app/OptionTable.h"
#include "app/Startup.h"
#include "app/option.h"
#include "diagnostics/Diagnostics.h"
#include "export/InventorStreamWriter.h"
#include "export/MeshExport.h"
#include "export/OutputFile.h"
#include "guards/TraversalProgress.h"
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

static OptionString optMaxShapes("max-shapes", "ms");
static OptionFlag optInstances("instances", "in");
static OptionString optUp("up", "up");
static OptionString optSeed("seed", "sd");
static OptionString optMaxDepth("max-depth", "md");
static OptionString optTitle("title", "ti");
static OptionString optBackground("background", "bg");
static OptionFlag optTurntable("turntable", "tt");

static const std::string usageText =
    "Usage: tessvane-expand [--max-shapes N] [--instances] [--up y|z] SCENE OUT\n"
    "Writes the recursive scene SCENE unrolled, as rendering traverses it, into OUT:\n"
    "an Inventor file of standard nodes only, without cycles.\n"
    "OUT ending in " +
    extensionList({FormatKind::Mesh}, false) + " gets the drawn triangles as a mesh, and\n" +
    extensionList({FormatKind::Page}, false) + " a web page that shows them in any browser.\n";

static const std::string maxShapesHelp =
    "stop a traversal that reaches more than N shapes and write nothing (" +
    std::to_string((long)WorkBudget::defaultMaxShapes) + " when not given; 0: no limit)";

static const ProgramText programText = {
    program,
    TESSVANE_VERSION,
    usageText.c_str(),
    true,
    2,
    2,
    NULL,
    NULL,
    {FormatKind::Scene, FormatKind::Mesh, FormatKind::Page},
};

// The options in the order --help lists them.
static OptionTable options(
    programText,
    {
        {optMaxShapes, "N", maxShapesHelp.c_str(), OptionCheck::whole(0, LONG_MAX)},
        {optInstances, "glTF: one mesh per distinct shape, placed with the EXT_mesh_gpu_instancing "
                       "extension (default: merged by material)"},
        {optUp, "y|z",
         "the up axis of STL and PLY (default z: the scene's +Y becomes +Z); glTF and OBJ are "
         "always Y-up",
         OptionCheck::oneOf("y z")},
        {optSeed, "N",
         "reseed the random numbers with N before the traversal; {seed} in OUT becomes N",
         OptionCheck::whole(0, 2147483647)},
        {optMaxDepth, "N", "a preview: no recursion descends more than N levels",
         OptionCheck::whole(0, 1000000)},
        {optTitle, "TEXT", "a web page's title (default: the scene file's name)"},
        {optBackground, "COLOUR",
         "a web page's background: R,G,B in 0..1 or #rrggbb (default black, as the program's "
         "pictures)",
         OptionCheck::custom(isColour, "R,G,B with each from 0 to 1, or #rrggbb")},
        {optTurntable, "a web page turns the model slowly until it is touched"},
    });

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

// The web page's options, for a page only; false after a report
static bool readPageOptions(const char *sceneFile, const char *outFile, MeshFormat format,
                            PageOptions &page) {
    bool given =
        optTitle.isSpecified() || optBackground.isSpecified() || optTurntable.isSpecified();
    if (format != MeshFormat::Page) {
        if (given)
            Diagnostics::error("--title, --background and --turntable are for a web page (OUT "
                               "ending in .html), not for '%s'",
                               outFile);
        return !given;
    }
    const char *base = strrchr(sceneFile, '/');
    page.title = optTitle.isSpecified() ? optTitle.getValue() : base != NULL ? base + 1 : sceneFile;
    if (optBackground.isSpecified())
        parseColour(optBackground.getValue(), page.background);
    page.turntable = optTurntable.isSpecified();
    page.generator = std::string(program) + " " + TESSVANE_VERSION;
    page.assets = pageAssets();
    return true;
}

// The whole program, run on the large stack deep recursions need.
static int run(int argc, char **argv) {
    int status = options.parse(argc, argv);
    if (status >= 0)
        return status;
    if (argc != 3)
        return options.usage();
    MeshExportOptions exportOptions;
    if (optMaxShapes.isSpecified())
        WorkBudget::setMaxShapes(OptionTable::whole(optMaxShapes));
    if (optInstances.isSpecified())
        exportOptions.layout = GltfLayout::Instances;
    if (optUp.isSpecified())
        exportOptions.zUp = optUp.getValue()[0] == 'z';
    if (optSeed.isSpecified())
        RecursionRandom::setRunSeed(OptionTable::whole(optSeed));
    if (optMaxDepth.isSpecified())
        RecursionSeparator::setMaxDepth((int)OptionTable::whole(optMaxDepth));
    const char *sceneFile = argv[1];
    static std::string outName = argv[2];
    if (!OptionTable::withSeed(outName, optSeed))
        return 2;
    const char *outFile = outName.c_str();
    MeshFormat format = meshFormatOf(outFile);
    if (format == MeshFormat::Unknown) {
        reportUnknownMeshFormat(outFile);
        return 2;
    }
    if (!readPageOptions(sceneFile, outFile, format, exportOptions.page))
        return 2;

    startToolkit(program);
    SoSeparator *root = loadSceneOrExit(sceneFile);
    TraversalProgress::start();
    TraversalMistakes::begin(root);
    RecursionRandom::reseedRun();
    if (format != MeshFormat::Inventor) {
        int status = exportMesh(root, outFile, format, exportOptions);
        TraversalMistakes::report(root);
        exit(status); // the scene is not released: see the end
    }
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
    TraversalMistakes::report(root);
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
