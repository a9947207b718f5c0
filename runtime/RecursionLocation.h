#ifndef TESSVANE_RECURSION_LOCATION_H
#define TESSVANE_RECURSION_LOCATION_H

#include <string>

class SoInput;
class SoNode;
class SoPath;

// Where each node of the runtime's own types, and each of the toolkit's
// shapes, cameras and switches, was read: the file (the one a File node brought in, for nodes read
// from it) and the line. Reports about a node start with it, in the form
// compilers use ("plant.iv:12: "), so that editors can jump there. A node
// made in memory has no location.
//
// The runtime's nodes forget their place when they are deleted; the places
// of the toolkit's shapes, whose deletion the runtime does not see, are
// forgotten when their scene is released (forgetShapes).
class RecursionLocation {
public:
    // Remembers where `in` is reading now as the place of `node`
    static void record(const SoNode *node, const SoInput *in);

    // Forgets the node's place (a node being deleted)
    static void forget(const SoNode *node);

    // Forgets the places of the shapes, cameras and switches reachable from `root`, whose scene is
    // released: a node made later may take one's address. Those of a scene
    // read meanwhile (a reload reads the new scene before it releases the
    // old one) are kept.
    static void forgetShapes(SoNode *root);

    // The file the node was read from ("" when unknown) and its line (0)
    static const char *getFile(const SoNode *node);
    static int getLine(const SoNode *node);

    // The innermost node of `path` (from its tail, the node a traversal is
    // at, up to its head) whose place is known; NULL when none is
    static const SoNode *nearestPlaced(const SoPath *path);

    // How reports name the node: its type and, where it has one, its DEF
    // name: `RecursionCalculator "Grow"`
    static std::string describe(const SoNode *node);
};

#endif
