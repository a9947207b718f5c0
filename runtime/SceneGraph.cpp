/*
 * Answers questions about a scene graph that may hold cycles, and unrolls a static one.
 * reachableNodes walks the graph with an explicit stack and a seen set, so each node is listed
 * once even on a cycle. graphHolds and isStaticRecursionScene work from that list, never from a
 * traversal. isStaticRecursionScene combines a per-node test for nodes that change by themselves
 * with a walk back along each field's connections to the realTime global field, and one seen set
 * is shared across all the fields of the scene. expandStaticScene applies RecursionExpandAction
 * once and keeps the result only if the recursion variables come out unchanged.
 */
#include "runtime/SceneGraph.h"

#include "runtime/RecursionElement.h"
#include "runtime/RecursionExpandAction.h"
#include "runtime/RecursionRandom.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoLists.h>
#include <Inventor/engines/SoEngine.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoBlinker.h>
#include <Inventor/nodes/SoPendulum.h>
#include <Inventor/nodes/SoRotor.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShuttle.h>
#include <unordered_set>

// The stack lives on the heap, so a deep graph costs no call stack. Children are pushed in order
// and popped last first, so a root with childless children A and B lists root, B, A.
std::vector<SoNode *> reachableNodes(SoNode *root) {
    std::unordered_set<SoNode *> seen;
    std::vector<SoNode *> nodes, pending{root};
    while (!pending.empty()) {
        SoNode *node = pending.back();
        pending.pop_back();
        // A node met a second time, through sharing or a cycle, is dropped at that pop. This is
        // what ends the walk on a cyclic graph.
        if (!seen.insert(node).second)
            continue;
        nodes.push_back(node);
        // Every child is followed, whether or not a switch would choose it.
        if (SoChildList *children = node->getChildren())
            for (int i = 0; i < children->getLength(); i++)
                pending.push_back((*children)[i]);
    }
    return nodes;
}

bool graphHolds(SoNode *root, SoType type) {
    for (SoNode *node : reachableNodes(root))
        if (node->isOfType(type))
            return true;
    return false;
}

void setSeparatorCaching(SoSeparator *separator, int mode) {
    separator->renderCaching = mode;
    separator->boundingBoxCaching = mode;
    separator->renderCulling = mode;
    separator->pickCulling = mode;
}

// Whether a field's value follows the real-time clock through a chain of
// field and engine connections.
static bool followsRealTime(SoField *field, std::unordered_set<const void *> &seen) {
    SoField *realTime = SoDB::getGlobalField("realTime");
    std::vector<SoField *> pending{field};
    while (!pending.empty()) {
        SoField *f = pending.back();
        pending.pop_back();
        if (f == realTime)
            return true;
        // An unconnected field ends its branch. A field already in the shared set is skipped: had
        // its chain reached realTime, the caller would have stopped already, so walking it again
        // cannot change the answer.
        if (!f->isConnected() || !seen.insert(f).second)
            continue;
        SoField *source;
        SoEngineOutput *output;
        if (f->getConnectedField(source)) {
            pending.push_back(source);
        } else if (f->getConnectedEngine(output)) {
            // An engine output leads back to every input field of its engine, since any of them
            // may feed it. The engine itself goes into the same set (hence const void *), so its
            // inputs are queued only once.
            SoEngine *engine = output->getContainer();
            if (!seen.insert(engine).second)
                continue;
            SoFieldList inputs;
            for (int i = 0, n = engine->getFields(inputs); i < n; i++)
                pending.push_back(inputs[i]);
        }
    }
    return false;
}

// Whether a node by itself makes traversals differ: a draw from the running
// random sequence, or one of the toolkit's animated nodes.
static bool changesByItself(SoNode *node) {
    // The seed is truncated to int, so a seed of 0.5 counts as 0 and draws from the running
    // sequence. An unconnected seed of 7 does not.
    if (node->isOfType(RecursionRandom::getClassTypeId())) {
        RecursionRandom *random = static_cast<RecursionRandom *>(node);
        if (random->seed.isConnected() || (int)random->seed.getValue() == 0)
            return true;
    }
    return node->isOfType(SoBlinker::getClassTypeId()) ||
           node->isOfType(SoRotor::getClassTypeId()) ||
           node->isOfType(SoPendulum::getClassTypeId()) ||
           node->isOfType(SoShuttle::getClassTypeId());
}

bool isStaticRecursionScene(SoNode *root) {
    std::unordered_set<const void *> seen;
    for (SoNode *node : reachableNodes(root)) {
        if (changesByItself(node))
            return false;
        SoFieldList fields;
        for (int i = 0, n = node->getFields(fields); i < n; i++)
            if (followsRealTime(fields[i], seen))
                return false;
    }
    return true;
}

// The caller's count is checked before any work, so a scene that entered 2,500,000 nodes returns
// NULL without another traversal.
SoSeparator *expandStaticScene(SoNode *root, long nodesTraversed) {
    if (nodesTraversed > maxNodesExpanded)
        return NULL;
    // The values of all recursion variables, to tell whether the traversal
    // leaves them as it found them
    std::vector<float> before = RecursionElement::getValues();
    RecursionExpandAction expander;
    // The viewer frees the expansion again when the scene changes.
    expander.setMaxPlacesShared(256);
    expander.apply(root);
    SoNode *expansion = expander.getExpansion();
    // All three conditions must hold. The getTypeId test is exact, so a subclass of SoSeparator at
    // the top of the expansion is refused.
    if (!expander.isComplete() || !RecursionElement::holdsValues(before) ||
        expansion->getTypeId() != SoSeparator::getClassTypeId())
        return NULL;
    expansion->ref(); // the action lets go of its reference when it ends
    return static_cast<SoSeparator *>(expansion);
}
