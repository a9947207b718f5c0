#ifndef TESSVANE_LEAN_EXPANSION_H
#define TESSVANE_LEAN_EXPANSION_H

class SoNode;
class SoSeparator;

// The expansion of a scene (expandStaticScene) with fewer nodes to traverse,
// drawing the same pixels: a render traversal spends most of its time
// entering groups and opening and closing state levels, not drawing.
//
// The expansion wraps each recursive visit in a group (a recursion
// separator's, a switch's, a File's) and each visit of a separator in a new
// separator; in a tree of cubes that is more than twice as many groups as
// shapes. The lean copy places a plain group's children where the group
// stood, and a plain separator that ends a plain separator (one that neither
// caches nor culls, of no other kind) has its children placed there too:
// the enclosing separator closes the same state level right after it.
// Nodes of the scene itself (reachable from `root`), which the expansion
// shares, and batches of shapes (BatchedShapes), which draw without
// traversing their children, are left as they are; the expansion is not
// changed.
//
// Returns a new graph with a reference the caller owns.
SoSeparator *leanExpansion(SoSeparator *expansion, SoNode *root);

#endif
