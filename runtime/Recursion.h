#ifndef TESSVANE_RECURSION_H
#define TESSVANE_RECURSION_H

// The recursion runtime's front door for a program: register the runtime's
// classes once, then load scenes, traverse them with the toolkit's actions
// and release them. It brings every runtime class, the queries on a loaded
// graph (SceneGraph.h) and the large-stack runner (LargeStack.h). Files of the
// runtime itself include what they use, never this one.

#include "guards/SceneFileCheck.h"
#include "guards/WorkBudget.h"
#include "runtime/LargeStack.h"
#include "runtime/RecursionBaseColor.h"
#include "runtime/RecursionCalculator.h"
#include "runtime/RecursionCoordinate3.h"
#include "runtime/RecursionDoneAction.h"
#include "runtime/RecursionElement.h"
#include "runtime/RecursionExpandAction.h"
#include "runtime/RecursionFile.h"
#include "runtime/RecursionInitAction.h"
#include "runtime/RecursionRandom.h"
#include "runtime/RecursionRotationXYZ.h"
#include "runtime/RecursionScale.h"
#include "runtime/RecursionSeparator.h"
#include "runtime/RecursionSwitch.h"
#include "runtime/RecursionTranslation.h"
#include "runtime/RecursionWalkAction.h"
#include "runtime/SceneGraph.h"
#include "runtime/TraversalMistakes.h"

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

// Releases a root returned by loadRecursionFile: the tear-down traversal
// breaks its cycles, then the reference is dropped.
void releaseRecursionScene(SoSeparator *root);

#endif
