#ifndef TESSVANE_RECURSION_EXPAND_ACTION_H
#define TESSVANE_RECURSION_EXPAND_ACTION_H

#include <Inventor/actions/SoSubAction.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SoGroup;

// Receives the result of a RecursionExpandAction as the traversal produces
// it, instead of a graph: what a file writer needs, with memory that does
// not grow with the result.
class ExpansionWriter {
public:
    virtual ~ExpansionWriter() {}
    // A group made for a visit of `original` opens; what follows until the
    // matching endGroup are its children. The group holds no children.
    virtual void beginGroup(SoGroup *group, SoNode *original) = 0;
    virtual void endGroup() = 0;
    // A node placed in the result. `shared`: a node that may come again
    // (the same pointer); otherwise one made for this place only.
    virtual void placeNode(SoNode *node, bool shared) = 0;
};

// Unrolls a prepared recursive scene into an acyclic graph of the toolkit's
// standard nodes, by one traversal that evaluates the recursion variables
// exactly as rendering does: calculators and random nodes run, recursion
// separators take their snapshots (and stop runaway recursion), switches
// select. What each visit produced is recorded:
//
//   recursion separator     a group of what its children produced
//   recursion switch        what its selected child produced, in place
//   calculator, random      nothing (their effect is in the values)
//   bound transform         its standard type with the value of that visit
//   RecursionBaseColor      a BaseColor with the colour of that visit
//   RecursionCoordinate3    a Coordinate3 with the same points, one per node
//   separator kinds         a new node of the same type and fields, named
//                           only when it is a "Cache" separator
//   other groups, File      a group of what the visited children produced
//   anything else           the node itself
//
// A subgraph that no traversal can change (no recursion node, no switch that
// inherits its choice) and that holds no File node is not copied: the node
// itself stands in the result at every visit, so the result shares it.
// A result that is to be freed again while the program goes on (the
// viewer's) can limit how many places share a node without children
// (setMaxPlacesShared): further places then hold a copy of it (same type,
// fields and connections; not a texture, which would read its image again).
// The toolkit finds a parent in a node's list of parents by a linear search,
// so freeing a result whose nodes had tens of thousands of parents each
// would take minutes. A result written to a file keeps one node per shape.
//
// Groups that visit children several times or as the view decides (arrays,
// multiple copies, levels of detail, path switches) cannot be unrolled when
// recursion nodes lie below them; they are reported and kept as they are,
// and the result is then incomplete.
//
// Only whole graphs are expanded: apply the action to a node, not to a path.
class RecursionExpandAction : public SoAction {
    SO_ACTION_HEADER(RecursionExpandAction);

public:
    // Receives the number of nodes placed in the result so far
    typedef void ProgressCB(void *userData, long numNodes);

    static void initClass();
    RecursionExpandAction();
    virtual ~RecursionExpandAction();

    // Called every `interval` nodes placed during the traversal
    void setProgressCallback(ProgressCB *f, void *userData, long interval);

    // How many places may share a node without children (0, the default:
    // any number)
    void setMaxPlacesShared(int places) { maxPlacesShared = places; }

    // Hands the result to `writer` as it is produced instead of building it
    // (NULL, the default: build it). The nodes made for single places are
    // released at once, so memory does not grow with the result; there is
    // then no expansion. A root whose traversal can produce any number of
    // nodes (a recursion switch, a node that produces none) is wrapped in a
    // group, as getExpansion would return.
    void setWriter(ExpansionWriter *w) { writer = w; }

    // The result of the last apply, held by the action until the next apply
    // or its destruction (NULL before the first). A traversal that produced
    // one node returns it; otherwise a group of what was produced.
    SoNode *getExpansion() const { return expansion; }

    // Nodes placed in the result; a shared node counts at every place
    long getNumNodes() const { return numNodes; }

    // FALSE when a group that cannot be unrolled was kept as it is
    SbBool isComplete() const { return complete; }

protected:
    // Collects the root's result and releases the traversal's bookkeeping
    virtual void beginTraversal(SoNode *node);

private:
    // Traversal methods, one per kind of node
    static void keepNode(SoAction *action, SoNode *node);
    static void expandGroup(SoAction *action, SoNode *node);
    static void expandSeparator(SoAction *action, SoNode *node);
    static void expandFile(SoAction *action, SoNode *node);
    static void expandRecursionSeparator(SoAction *action, SoNode *node);
    static void expandRecursionSwitch(SoAction *action, SoNode *node);
    static void evaluate(SoAction *action, SoNode *node);
    static void bindTranslation(SoAction *action, SoNode *node);
    static void bindScale(SoAction *action, SoNode *node);
    static void bindRotationXYZ(SoAction *action, SoNode *node);
    static void bindBaseColor(SoAction *action, SoNode *node);
    static void convertCoordinate3(SoAction *action, SoNode *node);

    // Whether a traversal of the node can produce anything but the node itself
    SbBool changesBelow(SoNode *node);

    // Places a node in the result under the group being filled; `shared`
    // as for ExpansionWriter::placeNode
    void emit(SoNode *node, bool shared = false);

    // Places a node that the result shares, or its current copy
    void emitShared(SoNode *node);

    // Fills `group` with what `node`'s traversal produces, then places it;
    // `traverseChildren` walks the children directly instead of calling doAction
    void expandInto(SoGroup *group, SoNode *node, SbBool traverseChildren = FALSE);

    // Keeps a node that cannot be unrolled, with a report
    void keepUnexpandable(SoNode *node);

    SoNode *expansion;
    long numNodes;
    SbBool complete;
    ProgressCB *progressCB;
    void *progressData;
    long progressInterval;
    int maxPlacesShared;     // see setMaxPlacesShared
    ExpansionWriter *writer; // see setWriter

    std::vector<SoGroup *> filling;                   // the groups being filled, innermost last
    std::unordered_map<SoNode *, bool> changing;      // changesBelow, per node
    std::unordered_map<SoNode *, SoNode *> converted; // Coordinate3 made for a RecursionCoordinate3
    std::unordered_set<SoNode *> reported;            // nodes reported as not unrollable
    struct Sharing {
        SoNode *node = NULL; // what the node's next place holds: the node or a copy
        int places = 0;      // places that hold it
    };
    std::unordered_map<SoNode *, Sharing> shared; // per node placed as it is
};

#endif
