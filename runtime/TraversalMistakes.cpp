#include "runtime/TraversalMistakes.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/RecursionLocation.h"
#include "runtime/RecursionRotationXYZ.h"
#include "runtime/RecursionSeparator.h"
#include "runtime/RecursionSwitch.h"
#include "runtime/SceneGraph.h"

#include <Inventor/misc/SoChildList.h>
#include <unordered_set>
#include <vector>

namespace {

// Whether a traversal of `node` can reach a recursion separator: a walk of
// the graph below it that stops at every recursion separator it meets
bool leadsToRecursion(SoNode *node) {
    std::unordered_set<SoNode *> seen;
    std::vector<SoNode *> pending{node};
    while (!pending.empty()) {
        SoNode *next = pending.back();
        pending.pop_back();
        if (next->isOfType(RecursionSeparator::getClassTypeId()))
            return true;
        SoChildList *children = next->getChildren();
        for (int i = 0; children != NULL && i < children->getLength(); i++)
            if (seen.insert((*children)[i]).second)
                pending.push_back((*children)[i]);
    }
    return false;
}

// The first child of `node` that leads to a recursion separator; -1 when none
int recursingChild(RecursionSwitch *node) {
    for (int i = 0; i < node->getNumChildren(); i++)
        if (leadsToRecursion(node->getChild(i)))
            return i;
    return -1;
}

// A switch that chose, at the first level, no child that leads on (nothing,
// or one child without a recursion separator), though one of its children
// does; warned of once
bool warnOfStop(RecursionSwitch *node) {
    int choice = node->getFirstLevelChoice();
    int leading = recursingChild(node);
    // A choice naming no child is warned of by the switch itself
    if (node->descentReported || choice < SO_SWITCH_NONE || choice >= node->getNumChildren() ||
        leading < 0 || (choice >= 0 && leadsToRecursion(node->getChild(choice))))
        return false;
    node->descentReported = true;
    std::string chose = choice == SO_SWITCH_NONE ? "chooses no child (-1)"
                                                 : "chooses child " + std::to_string(choice) +
                                                       ", which holds no RecursionSeparator,";
    Diagnostics::warningAt(RecursionLocation::getFile(node), RecursionLocation::getLine(node),
                           "the recursion never descends: at its first level the %s with "
                           "expression \"%s\" %s and never child %d, which leads on; if the "
                           "stopping child should come first, swap them, else give the "
                           "variables start values that let the recursion go on",
                           RecursionLocation::describe(node).c_str(),
                           node->expression.getValue().getString(), chose.c_str(), leading);
    return true;
}

// A bound rotation whose every angle lay outside -2π..2π; warned of once
void warnOfDegrees(RecursionRotationXYZ *node) {
    const RecursionRotationXYZ::AnglesSeen &seen = node->getAnglesSeen();
    if (node->degreesReported || !seen.outside || seen.inside)
        return;
    node->degreesReported = true;
    char range[64];
    if (seen.low == seen.high)
        snprintf(range, sizeof range, "%g", seen.low);
    else
        snprintf(range, sizeof range, "%g to %g", seen.low, seen.high);
    Diagnostics::warningAt(RecursionLocation::getFile(node), RecursionLocation::getLine(node),
                           "%s bound to variable \"%s\" turns by %s, every angle outside "
                           "-2pi..2pi: angles are radians, and these look like degrees; "
                           "compute the variable as degrees*M_PI/180",
                           RecursionLocation::describe(node).c_str(),
                           node->expression.getValue().getString(), range);
}

} // namespace

void TraversalMistakes::begin(SoNode *root) {
    RecursionSeparator::resetDeepestLevel();
    for (SoNode *node : reachableNodes(root)) {
        if (node->getTypeId() == RecursionSwitch::getClassTypeId())
            static_cast<RecursionSwitch *>(node)->forgetChoice();
        else if (node->getTypeId() == RecursionRotationXYZ::getClassTypeId())
            static_cast<RecursionRotationXYZ *>(node)->forgetAngles();
    }
}

void TraversalMistakes::report(SoNode *root) {
    // A cap of 0 levels was asked for: no descent is no mistake
    bool descended = RecursionSeparator::getDeepestLevel() > 0 || RecursionSeparator::wasCapped();
    for (SoNode *node : reachableNodes(root)) {
        if (!descended && node->getTypeId() == RecursionSwitch::getClassTypeId())
            descended = warnOfStop(static_cast<RecursionSwitch *>(node)); // one is enough
        else if (node->getTypeId() == RecursionRotationXYZ::getClassTypeId())
            warnOfDegrees(static_cast<RecursionRotationXYZ *>(node));
    }
}
