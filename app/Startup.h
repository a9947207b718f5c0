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

// Reads and prepares the scene; ends the program with status 1 after a
// report when it cannot be loaded
SoSeparator *loadSceneOrExit(const char *sceneFile);

#endif
