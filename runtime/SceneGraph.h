#ifndef TESSVANE_SCENE_GRAPH_H
#define TESSVANE_SCENE_GRAPH_H

// Questions asked of a loaded scene graph, which may hold cycles through its
// recursion separators, and the unrolled copy of a static one.

#include <Inventor/SbBasic.h>
#include <Inventor/SoType.h>
#include <vector>

class SoNode;
class SoSeparator;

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

// A traversal that enters more nodes than this is not unrolled: the
// expansion would hold about as many, at about 200 bytes each.
const long maxNodesExpanded = 2000000;

// The scene unrolled by one traversal into standard nodes that draw the same
// pixels without evaluating a variable (see RecursionExpandAction), with a
// reference the caller owns. NULL when a traversal of it entered more than
// maxNodesExpanded nodes (`nodesTraversed`, counted by the caller's render),
// when it cannot be unrolled completely, or when the traversal leaves a
// recursion variable changed (the next one would draw something else).
SoSeparator *expandStaticScene(SoNode *root, long nodesTraversed);

#endif
