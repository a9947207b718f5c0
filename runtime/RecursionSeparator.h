#ifndef TESSVANE_RECURSION_SEPARATOR_H
#define TESSVANE_RECURSION_SEPARATOR_H

#include "runtime/RecursionSubNode.h"

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSubNode.h>
#include <string>

// The group through which a scene closes its cycles. Every pass saves all
// registered recursion variables, traverses the children (normally the USE of
// an enclosing node, one level deeper) and restores the variables, so that
// whatever a deeper level assigned is undone on the way back. Unlike a plain
// separator it opens no state level and never caches or culls. It also stops
// change notifications that come back to it around the cycle.
class RecursionSeparator : public SoSeparator {
    SO_NODE_HEADER(RecursionSeparator);

public:
    // Runaway recursion is stopped by the stack the traversal runs on: the
    // passes of one traversal use at most the thread's stack less twice
    // stackMargin (one for what runs before the outermost pass, one for the
    // work below the deepest), and nest at most one pass per stackPerLevel
    // bytes of that budget. The heaviest traversals (bounding box, pick) take
    // about 1.2 KB a level; the rest leaves room for levels holding more
    // groups and for sanitizer builds, and every traversal of a runaway stops
    // at the same level. A level that takes more still stops at the stack.
    enum { stackMargin = 16 << 20, stackPerLevel = 2048 };

    // Whether the node lies on a cycle of the graph, and whether a recursion
    // switch lies on every such cycle. The load sets it; reports of a
    // runaway say it.
    enum Cycle { CYCLE_UNKNOWN, NO_CYCLE, SWITCHED_CYCLE, UNSWITCHED_CYCLE };
    void setCycle(Cycle kind) { cycle = kind; }

    static void initClass();

    // The deepest recursion reached: the most recursion-separator passes
    // nested in one traversal since the last reset
    static int getDeepestLevel() { return deepest; }
    static void resetDeepestLevel() {
        deepest = 0;
        capped = false;
    }
    // The passes nested now, where a traversal is: 0 outside any
    static int getDepth() { return depth; }

    // A preview's cap (--max-depth): no pass descends more than `levels`
    // levels deep; -1, the default, is no cap. The first pass it stops is
    // named in a note, once per run.
    static void setMaxDepth(int levels) { maxDepth = levels; }
    static int getMaxDepth() { return maxDepth; }
    // Whether the cap stopped a pass since the last resetDeepestLevel
    static bool wasCapped() { return capped; }
    RecursionSeparator();

    // How reports name this node: its DEF name, else "below" the name of the
    // node it refers back to, else "(unnamed)"
    std::string getRecursionName() const;

    // Cycle guard: a notification that has passed this node before goes no further
    virtual void notify(SoNotList *list);

    // Snapshot traversal: store the variables, traverse the children, restore them
    virtual void doAction(SoAction *action);

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

    // Every traversal below is the snapshot traversal
    virtual void GLRender(SoGLRenderAction *action);
    virtual void GLRenderBelowPath(SoGLRenderAction *action);
    virtual void GLRenderInPath(SoGLRenderAction *action);
    virtual void callback(SoCallbackAction *action);
    virtual void getBoundingBox(SoGetBoundingBoxAction *action);
    virtual void handleEvent(SoHandleEventAction *action);
    virtual void pick(SoPickAction *action);
    virtual void rayPick(SoRayPickAction *action);

    // Matrix: only along a path or off it, never below or without one
    virtual void getMatrix(SoGetMatrixAction *action);

    // Search: the node itself may match; its children are searched with snapshots
    virtual void search(SoSearchAction *action);

private:
    virtual ~RecursionSeparator();

    // Whether one more level may be entered; reports the first refusal of a
    // runaway recursion on standard error.
    SbBool mayDescend(const char *stackHere);
    void reportRunaway() const;
    void noteCap();

    static int depth;             // recursion-separator passes now nested
    static int deepest;           // the most passes nested since the last reset
    static int maxDepth;          // the cap on nesting, -1 for none
    static bool capped;           // the cap stopped a pass since the last reset
    static bool capNoted;         // the note on the cap was given in this run
    static const char *stackBase; // stack address at the outermost pass
    static SbBool stopReported;   // the current runaway has been stopped and reported
    static const RecursionSeparator *innermostCycle; // innermost pass on a cycle

    Cycle cycle;

    SoAction *searchingAllWith; // the search-all action now below this node, if any
};

#endif
