#ifndef TESSVANE_RECURSION_H
#define TESSVANE_RECURSION_H

// The recursion runtime's entry points for an application: register the
// runtime's classes once, then load scenes. A loaded root is released by
// applying RecursionDoneAction to it and then unref'ing it.

#include "RecursionBudget.h"
#include "RecursionCalculator.h"
#include "RecursionCoordinate3.h"
#include "RecursionDoneAction.h"
#include "RecursionElement.h"
#include "RecursionExpandAction.h"
#include "RecursionFile.h"
#include "RecursionInitAction.h"
#include "RecursionRandom.h"
#include "RecursionRotationXYZ.h"
#include "RecursionScale.h"
#include "RecursionSeparator.h"
#include "RecursionSwitch.h"
#include "RecursionTranslation.h"
#include "RecursionWalkAction.h"
#include "SceneFileCheck.h"

#include <string>
#include <vector>

class SoNode;
class SoSeparator;

// Makes every runtime class known to the toolkit, in a fixed order: the node
// classes and the element before the two traversal actions whose method tables
// name them. Call once, after the toolkit has been initialised.
void initRecursionClasses();

// Reads a scene file, references its root and prepares it with the set-up
// traversal. Returns NULL, after a report on standard error, when the file
// cannot be opened or read, or when it holds a reference cycle that passes
// through no recursion separator (such a scene cannot be traversed), or fails
// SceneFileCheck.
SoSeparator *loadRecursionFile(const char *fileName);

// The two halves of loadRecursionFile, for a caller that must read a new
// scene before it lets go of the one it has, but may set the new one up only
// after the old one is torn down (so that each has the variable registry to
// itself): reading, with every check of the file (NULL after a report), and
// the set-up of a scene so read.
SoSeparator *readRecursionFile(const char *fileName);
void prepareRecursionScene(SoSeparator *root, const char *fileName);

// The files the last loadRecursionFile read: the scene file first, then
// every file its File nodes brought in (to watch them for changes).
std::vector<std::string> getLoadedSceneFiles();

// Switches a separator's render and bounding-box caching and its render and
// pick culling all to `mode` (SoSeparator::ON, OFF or AUTO).
void setSeparatorCaching(SoSeparator *separator, int mode);

// Every node reachable from `root`, each once, also in a graph with cycles.
std::vector<SoNode *> reachableNodes(SoNode *root);

// Whether a node of `type` is reachable from `root`, in any child, chosen
// or not. Costs the size of the graph, never that of its traversal: a
// search for the first camera walks a recursion as deep as it goes (a
// runaway to the work budget's end), and is needed only where this finds one.
bool graphHolds(SoNode *root, SoType type);

// Whether traversing `root` gives the same result every time: no
// RecursionRandom node draws from the running sequence (seed 0 or a seed
// driven by a connection), no blinker, rotor, pendulum or shuttle, and no
// field that follows the real-time clock through connections and engines.
bool isStaticRecursionScene(SoNode *root);

// The scene unrolled by one traversal into standard nodes that draw the same
// pixels without evaluating a variable (see RecursionExpandAction), with a
// reference the caller owns; NULL
// when it cannot be unrolled completely or the traversal leaves a recursion
// variable changed (the next one would draw something else).
SoSeparator *expandStaticScene(SoNode *root);

// Releases a root returned by loadRecursionFile: the tear-down traversal
// breaks its cycles, then the reference is dropped.
void releaseRecursionScene(SoSeparator *root);

// Runs body(argc, argv) on a thread with a stack of 256 MiB of its own
// (or the most the system grants, halving down to 32 MiB; the calling thread's
// own stack when it grants none) while the calling thread waits, and returns
// body's status. The program stays single-threaded in effect. A traversal's
// runaway limit comes from the stack it runs on, so a program calls this
// from main() with all of its work, to allow recursions over 100,000 levels
// deep: `return runOnLargeStack(run, argc, argv);`.
int runOnLargeStack(int (*body)(int, char **), int argc, char **argv);

#endif
