#ifndef TESSVANE_STARTUP_H
#define TESSVANE_STARTUP_H

#include <X11/Intrinsic.h>

class SoSeparator;

// The start-up both programs share: the toolkit, the runtime's classes, the
// scene. Every report names the program given to startToolkit.

// Initialises the toolkit without windows and registers the runtime's classes
void startToolkit(const char *program);

// Initialises the toolkit with its Xt layer for windows and registers the
// runtime's classes; returns the top-level widget, NULL when the toolkit
// yields none
Widget startToolkitWithWindows(const char *program, const char *title);

// Runs the program's work, run(argc, argv), on the large stack deep
// recursions need (runOnLargeStack) and returns its status. Memory that runs
// out anywhere in it ends the program with a report saying so and what to
// try (`advice`, "try ...") and status 1, not an abort; the files begun are
// removed as the stack unwinds.
int runProgram(int (*run)(int, char **), int argc, char **argv, const char *advice);

// Reads and prepares the scene; ends the program with status 1 after a
// report when it cannot be loaded
SoSeparator *loadSceneOrExit(const char *sceneFile);

#endif
