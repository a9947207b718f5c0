/*
 * Reports each node's problem once, with the node's type and quoted name in place of "%s", at the
 * file and line the place finder gives, or with an empty file when no finder is set;
 * forgetReported lets every node be reported again.
 */
#include "guards/ShapeReport.h"

#include "diagnostics/Diagnostics.h"

#include <Inventor/nodes/SoNode.h>
#include <unordered_set>

namespace {

// The nodes whose problem was reported (once each)
std::unordered_set<const SoNode *> &reportedNodes() {
    static std::unordered_set<const SoNode *> reported;
    return reported;
}

ShapeReport::PlaceFinder *placeFinder = nullptr;

} // namespace

void ShapeReport::warnOnce(const SoNode *node, SoState *state, const std::string &text) {
    // insert fails for a node already in the set, so a repeat returns before any work.
    if (!reportedNodes().insert(node).second)
        return;
    std::string what = node->getTypeId().getName().getString();
    if (node->getName().getLength() > 0)
        what += std::string(" \"") + node->getName().getString() + "\"";
    std::string problem = text;
    // Only the first "%s" is replaced.
    size_t at = problem.find("%s");
    if (at != std::string::npos)
        problem.replace(at, 2, what);
    std::string file;
    int line = 0;
    if (placeFinder != nullptr)
        placeFinder(node, state, file, line);
    Diagnostics::warningAt(file.c_str(), line, "%s", problem.c_str());
}

void ShapeReport::forgetReported() {
    reportedNodes().clear();
}

void ShapeReport::setPlaceFinder(PlaceFinder *finder) {
    placeFinder = finder;
}
