/*
 * Starts the toolkit and registers the runtime's classes, loads the scene or ends the program, and
 * runs a program's work on a large stack. On that stack, running out of memory becomes a report
 * instead of an abort. runProgram keeps the work and its advice in file-level variables because
 * runOnLargeStack passes on only argc and argv. runReportingMemory reads them back, so one run per
 * process is assumed.
 */
#include "app/Startup.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/LargeStack.h"
#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodekits/SoNodeKit.h>
#include <new>
#include <sys/resource.h>

void startToolkit(const char *program) {
    Diagnostics::setProgram(program);
    SoDB::init();
    SoNodeKit::init();
    SoInteraction::init();
    initRecursionClasses();
}

Widget startToolkitWithWindows(const char *program, const char *title) {
    Diagnostics::setProgram(program);
    Widget window = SoXt::init(title, "Inventor");
    // The runtime's classes are registered only when SoXt::init gives a window.
    if (window != NULL)
        initRecursionClasses();
    return window;
}

SoSeparator *loadSceneOrExit(const char *sceneFile) {
    SoSeparator *root = loadRecursionFile(sceneFile);
    if (root == NULL)
        Diagnostics::fatal(1, "cannot load scene file '%s'", sceneFile);
    return root;
}

namespace {

// What runProgram runs: one program's work, once per process
int (*programRun)(int, char **) = nullptr;
const char *programAdvice = "";

int runReportingMemory(int argc, char **argv) {
    try {
        return programRun(argc, argv);
    } catch (const std::bad_alloc &) {
        struct rlimit limit;
        // The limit is shown in MB by shifting 20 bits: 2147483648 bytes gives 2048. When the
        // limit cannot be read or is unlimited, the report blames the system instead.
        if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            Diagnostics::error("memory ran out: this process may use at most %ld MB (ulimit -v); "
                               "%s, or allow it more",
                               (long)(limit.rlim_cur >> 20), programAdvice);
        else
            Diagnostics::error("memory ran out: the system gave the program no more; %s",
                               programAdvice);
        return 1;
    }
}

} // namespace

int runProgram(int (*run)(int, char **), int argc, char **argv, const char *advice) {
    programRun = run;
    programAdvice = advice;
    return runOnLargeStack(runReportingMemory, argc, argv);
}
