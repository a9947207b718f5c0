#ifndef TESSVANE_TRAVERSAL_MISTAKES_H
#define TESSVANE_TRAVERSAL_MISTAKES_H

class SoNode;

// Mistakes a scene shows only when it is traversed, warned of after a
// program's first whole traversal of it (the check's, the first picture's,
// an export's, the viewer's first view), each once at its node's line:
//
// - a recursion that never descends: recursion separators lie on the scene's
//   cycles, but no traversal entered one, because a RecursionSwitch chose a
//   child without one at the first level (its children swapped, or a
//   variable without the start value that lets the recursion go on);
// - a RecursionRotationXYZ whose every angle lay outside -2π..2π: degrees,
//   most likely, where radians are meant.
//
// The nodes note what they see at every visit; begin forgets what earlier
// traversals noted.
class TraversalMistakes {
public:
    // Starts watching the traversals of `root` from here
    static void begin(SoNode *root);

    // Warns of what the traversals of `root` since begin showed
    static void report(SoNode *root);
};

#endif
