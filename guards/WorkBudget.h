#ifndef TESSVANE_WORK_BUDGET_H
#define TESSVANE_WORK_BUDGET_H

#include <string>

class SoAction;
class SoCallbackAction;
class SoNode;
class SoShape;

// The work one traversal may do, so that no scene keeps a program busy
// without end: a recursion whose switch never ends it (stopped by the stack
// budget of RecursionSeparator) and a scene that multiplies its shapes past
// any use (a fan-out of ten at depth nine, a DEF/USE chain that doubles
// forty times), stopped after a number of shapes in one traversal.
//
// Every toolkit action counts the shapes it reaches (render, bounding box,
// pick, callback) and the nodes it enters, and stops when the shapes pass
// the limit or the nodes pass nodesPerShape times it (a search meets no
// shapes); the counts start anew with each outermost application of an
// action. Once a traversal of a run is cut, every later traversal of that
// run stops where the first one did (a render after a cut search draws no
// more than the search reached), so a scene that multiplies without end
// costs one traversal to the limit, not one per traversal. Either cut is
// reported once per run as an error at the place it happened, and the
// program's main asks wasCut() to decide its exit status.
class WorkBudget {
public:
    enum { defaultMaxShapes = 5000000, nodesPerShape = 32 };

    // The most shapes one traversal may reach; 0 for no limit
    static void setMaxShapes(long maxShapes);
    static long getMaxShapes() { return maxShapes; }

    // Counts one shape that `action` reaches. False when the limit is passed:
    // the action is then stopped, and the first time in a run this is reported
    // at the innermost recursion separator on the action's path.
    static bool countShape(SoAction *action);

    // Counts `count` nodes that `action` enters; false, as above, when the
    // limit on nodes is passed
    static bool countNodes(SoAction *action, int count);

    // Records a runaway recursion that was stopped; true the first time in a
    // run, when the caller reports it
    static bool noteRunaway();

    // Whether a traversal of this run was cut short (a runaway, or the limit)
    static bool wasCut() { return runaway || exhausted; }

    // Starts a new run: a reloaded scene is reported on anew
    static void startRun();

    // Where a cut is reported: the runtime names the place of the action's
    // traversal (its innermost recursion separator, or the scene file); an
    // empty file leaves the report without a place
    typedef void PlaceFinder(SoAction *action, std::string &file, int &line);
    static void setPlaceFinder(PlaceFinder *finder);

    // What one callback action does at each shape it reaches, where the
    // budget counts the shape, in place of pre- and post-callbacks for
    // shapes, which the toolkit would match against every node's type: the
    // check mode counts and checks the shapes, the mesh export takes their
    // triangles.
    class ShapeVisitor {
    public:
        enum Visit {
            PASS,       // as if the shape were not there (not counted)
            COUNT,      // counted; the toolkit need not make its primitives
            PRIMITIVES, // counted; the toolkit makes its primitives
        };
        virtual ~ShapeVisitor() {}
        // Before the budget counts the shape
        virtual Visit beforeShape(SoCallbackAction *action, SoShape *shape) = 0;
        // After its primitives, for a shape the budget counted; false ends
        // the traversal
        virtual bool afterShape(SoCallbackAction *, SoShape *) { return true; }
    };
    // The visitor of `action`'s shapes, one action at a time; NULL ends it
    static void setShapeVisitor(SoCallbackAction *action, ShapeVisitor *visitor);

private:
    friend class WorkBudgetGuard;
    static void beginApply();
    static void endApply();
    static void stop(SoAction *action, long limit, const char *what);

    static long maxShapes; // the limit
    static long shapes;    // shapes reached by the outermost application so far
    static long nodes;     // nodes entered by it so far
    static int applying;   // actions being applied, nested
    static bool exhausted; // the limit was passed in this run
    static long cutShapes; // the shapes reached when it was, the limit from then on
    static long cutNodes;  // likewise the nodes
    static bool runaway;   // a runaway recursion was stopped in this run
    static PlaceFinder *placeFinder;
    static SoCallbackAction *visited; // the action whose shapes are visited
    static ShapeVisitor *visitor;     // and its visitor
};

#endif
