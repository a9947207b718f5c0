#ifndef TESSVANE_SHAPE_REPORT_H
#define TESSVANE_SHAPE_REPORT_H

#include <string>

class SoNode;
class SoState;

// Warnings about what a shape cannot draw, from the guards that check the
// values a shape indexes (VertexShapeCheck, NurbsGuards.cpp): each node is
// reported once until its scene is released, at the place in a scene file
// that the runtime finds for it.
namespace ShapeReport {
// Warns of `text` about `node`, being traversed with `state`, the first time;
// "%s" in the text stands for the node's type and name ("IndexedFaceSet
// \"Leaf\"")
void warnOnce(const SoNode *node, SoState *state, const std::string &text);

// Forgets which nodes were reported: their scene was released
void forgetReported();

// Finds the place in a scene file that reports about `node`, being traversed
// with `state`, start with: `file` is left empty when none is known. The
// runtime, which knows where nodes were read, sets it.
typedef void PlaceFinder(const SoNode *node, SoState *state, std::string &file, int &line);
void setPlaceFinder(PlaceFinder *finder);
} // namespace ShapeReport

#endif
