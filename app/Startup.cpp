#include "app/Startup.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodekits/SoNodeKit.h>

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
