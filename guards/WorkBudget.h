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
// action. A shape that makes many triangles counts as several (see
// countShape), and so does the work of a long expression (countWork): the
// limit is on shapes' worth of work.
//
// The budget forecasts: every checkpointEvery shapes' worth it estimates
// how much the traversal will do in all, from how far it has come through
// the groups on its path (a fan-out of ten that has finished two of the ten
// branches of its outermost level is a fifth done). When three estimates
// in a row pass twice the limit, and at the pace so far the limit is more
// than forecastSeconds away, the traversal is cut there and then and
// reported as on course to pass the limit, instead of drawing up to the
// limit first. Once a traversal of a run is cut, every later traversal of that
// run stops where the first one did (a render after a cut search draws no
// more than the search reached), so a scene that multiplies without end
// costs one traversal to the limit, not one per traversal. Either cut is
// reported once per run as an error at the place it happened, and the
// program's main asks wasCut() to decide its exit status.
class WorkBudget {
public:
    enum {
        defaultMaxShapes = 5000000,
        nodesPerShape = 32,
        freeTriangles = 256,
        trianglesPerShape = 16,
        termsPerShape = 64,
        readersPerTerm = 8,
        checkpointEvery = 65536,
        forecastSeconds = 2
    };

    // The most shapes one traversal may reach; 0 for no limit
    static void setMaxShapes(long maxShapes);
    static long getMaxShapes() { return maxShapes; }

    // Counts one shape that `action` reaches: once, and once more for every
    // trianglesPerShape triangles (or line segments, or points) it makes
    // beyond its first freeTriangles, as far as its fields and the
    // complexity in effect tell. False when the limit is passed: the action is
    // then stopped, and the first time in a run this is reported at the
    // innermost recursion separator on the action's path.
    static bool countShape(SoAction *action, const SoShape *shape);

    // Counts work other than shapes that `action` does, in shapes' worth;
    // false, as above, when the limit is passed
    static bool countWork(SoAction *action, long shapesWorth);

    // The shapes' worth of evaluating an expression of `terms` terms whose
    // value goes to `readers` engines and nodes: a shape for every
    // termsPerShape terms, one term for every readersPerTerm readers told of
    // the new value. An expression of fewer terms counts for nothing.
    static long expressionWorth(long terms, long readers) {
        return (terms + readers / readersPerTerm) / termsPerShape;
    }

    // The shapes the last outermost traversal was let reach
    static long getShapesReached() { return shapesReached; }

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
    static bool cut(SoAction *action, std::string &file, int &line);
    static void stop(SoAction *action, long limit, const char *what);
    static bool count(SoAction *action, long shapesWorth);
    static void forecast(SoAction *action);

    static long maxShapes;       // the limit
    static long shapes;          // shapes' worth reached by the outermost application so far
    static long shapesReached;   // shapes it was let reach
    static bool weighed;         // whether a shape or an expression counted as several
    static long nextCheckpoint;  // the shapes' worth of the next forecast
    static int overrunForecasts; // forecasts in a row that passed the limit
    static double startTime;     // when the outermost application began, in seconds
    static long nodes;           // nodes entered by it so far
    static int applying;         // actions being applied, nested
    static bool exhausted;       // the limit was passed in this run
    static long cutShapes;       // the shapes reached when it was, the limit from then on
    static long cutNodes;        // likewise the nodes
    static bool runaway;         // a runaway recursion was stopped in this run
    static PlaceFinder *placeFinder;
    static SoCallbackAction *visited; // the action whose shapes are visited
    static ShapeVisitor *visitor;     // and its visitor
};

#endif
