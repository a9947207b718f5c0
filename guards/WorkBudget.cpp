#include "guards/WorkBudget.h"

#include "diagnostics/Diagnostics.h"
#include "guards/ToolkitGuard.h"
#include "guards/TraversalProgress.h"

#include <Inventor/SoPath.h>
#include <Inventor/actions/SoAction.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoShape.h>
#include <algorithm>
#include <string>

long WorkBudget::maxShapes = WorkBudget::defaultMaxShapes;
long WorkBudget::shapes = 0;
long WorkBudget::nodes = 0;
int WorkBudget::applying = 0;
bool WorkBudget::exhausted = false;
long WorkBudget::cutShapes = 0;
long WorkBudget::cutNodes = 0;
bool WorkBudget::runaway = false;
WorkBudget::PlaceFinder *WorkBudget::placeFinder = NULL;
SoCallbackAction *WorkBudget::visited = NULL;
WorkBudget::ShapeVisitor *WorkBudget::visitor = NULL;

void WorkBudget::setShapeVisitor(SoCallbackAction *action, ShapeVisitor *newVisitor) {
    visited = newVisitor != NULL ? action : NULL;
    visitor = newVisitor;
}

void WorkBudget::setPlaceFinder(PlaceFinder *finder) {
    placeFinder = finder;
}

void WorkBudget::setMaxShapes(long newMaxShapes) {
    maxShapes = newMaxShapes;
}

void WorkBudget::startRun() {
    exhausted = runaway = false;
}

// The limits in force: the options', or where the run's first cut came
static long shapeLimit(long maxShapes, bool exhausted, long cutShapes) {
    return exhausted ? std::min(maxShapes, cutShapes) : maxShapes;
}

bool WorkBudget::noteRunaway() {
    bool first = !runaway;
    runaway = true;
    return first;
}

// Ends the action's traversal: every group stops before its next child.
// SoAction keeps the flag's setter for its subclasses.
struct ActionStopper : SoAction {
    static void stop(SoAction *action) {
        void (SoAction::*setTerminated)(SbBool) = &ActionStopper::setTerminated;
        (action->*setTerminated)(TRUE);
    }
};

bool WorkBudget::countShape(SoAction *action) {
    TraversalProgress::countShape();
    if (maxShapes <= 0 || ++shapes <= shapeLimit(maxShapes, exhausted, cutShapes))
        return true;
    stop(action, maxShapes, "shapes");
    return false;
}

bool WorkBudget::countNodes(SoAction *action, int count) {
    TraversalProgress::countNodes();
    if (maxShapes <= 0 ||
        (nodes += count) <= shapeLimit(maxShapes * nodesPerShape, exhausted, cutNodes))
        return true;
    stop(action, maxShapes * nodesPerShape, "nodes");
    return false;
}

void WorkBudget::stop(SoAction *action, long limit, const char *what) {
    ActionStopper::stop(action);
    if (exhausted)
        return;
    exhausted = true;
    cutShapes = shapes - (what[0] == 's' ? 1 : 0);
    cutNodes = nodes;
    std::string file;
    int line = 0;
    if (placeFinder != NULL)
        placeFinder(action, file, line);
    Diagnostics::errorAt(file.c_str(), line,
                         "the traversal reached the limit of %ld %s; the rest of the scene is "
                         "left out (check the RecursionSwitch that should end the recursion, or "
                         "raise --max-shapes)",
                         limit, what);
}

void WorkBudget::beginApply() {
    if (applying++ == 0) {
        shapes = nodes = 0;
        TraversalProgress::beginTraversal();
    }
}

void WorkBudget::endApply() {
    applying--;
}

// The toolkit's functions through which every action reaches a shape and
// every application of an action begins, replaced to keep the count (see
// guards/ToolkitGuard.h for how replacements bind). Each forwards to the
// toolkit's own.
class WorkBudgetGuard {
public:
    static void begin() { WorkBudget::beginApply(); }
    static void end() { WorkBudget::endApply(); }
    static WorkBudget::ShapeVisitor *visitorOf(const SoCallbackAction *action) {
        return action == WorkBudget::visited ? WorkBudget::visitor : NULL;
    }
};

static const ToolkitGuard applyNodeGuard("_ZN8SoAction5applyEP6SoNode");
void SoAction::apply(SoNode *node) {
    static auto *toolkit = applyNodeGuard.original<void(SoAction *, SoNode *)>();
    WorkBudgetGuard::begin();
    toolkit(this, node);
    WorkBudgetGuard::end();
}

static const ToolkitGuard applyPathGuard("_ZN8SoAction5applyEP6SoPath");
void SoAction::apply(SoPath *path) {
    static auto *toolkit = applyPathGuard.original<void(SoAction *, SoPath *)>();
    WorkBudgetGuard::begin();
    toolkit(this, path);
    WorkBudgetGuard::end();
}

static const ToolkitGuard childrenGuard("_ZN11SoChildList8traverseEP8SoActionii");
void SoChildList::traverse(SoAction *action, int firstChild, int lastChild) {
    static auto *toolkit = childrenGuard.original<void(SoChildList *, SoAction *, int, int)>();
    // The toolkit's groups that visit their children one at a time (a
    // bounding box, for instance) go on after the action was stopped; a
    // stopped action enters no child.
    if (!action->hasTerminated() && WorkBudget::countNodes(action, lastChild - firstChild + 1))
        toolkit(this, action, firstChild, lastChild);
}

static const ToolkitGuard shouldRenderGuard("_ZN7SoShape14shouldGLRenderEP16SoGLRenderAction");
SbBool SoShape::shouldGLRender(SoGLRenderAction *action) {
    static auto *toolkit = shouldRenderGuard.original<SbBool(SoShape *, SoGLRenderAction *)>();
    return WorkBudget::countShape(action) && toolkit(this, action);
}

static const ToolkitGuard boundingBoxGuard("_ZN7SoShape14getBoundingBoxEP22SoGetBoundingBoxAction");
void SoShape::getBoundingBox(SoGetBoundingBoxAction *action) {
    static auto *toolkit = boundingBoxGuard.original<void(SoShape *, SoGetBoundingBoxAction *)>();
    if (WorkBudget::countShape(action))
        toolkit(this, action);
}

static const ToolkitGuard callbackGuard("_ZN7SoShape8callbackEP16SoCallbackAction");
void SoShape::callback(SoCallbackAction *action) {
    static auto *toolkit = callbackGuard.original<void(SoShape *, SoCallbackAction *)>();
    WorkBudget::ShapeVisitor *visitor = WorkBudgetGuard::visitorOf(action);
    if (visitor == NULL) {
        if (WorkBudget::countShape(action))
            toolkit(this, action);
        return;
    }
    WorkBudget::ShapeVisitor::Visit visit = visitor->beforeShape(action, this);
    if (visit == WorkBudget::ShapeVisitor::PASS || !WorkBudget::countShape(action))
        return;
    if (visit == WorkBudget::ShapeVisitor::PRIMITIVES)
        toolkit(this, action);
    if (!visitor->afterShape(action, this))
        ActionStopper::stop(action);
}

static const ToolkitGuard rayPickGuard("_ZN7SoShape7rayPickEP15SoRayPickAction");
void SoShape::rayPick(SoRayPickAction *action) {
    static auto *toolkit = rayPickGuard.original<void(SoShape *, SoRayPickAction *)>();
    if (WorkBudget::countShape(action))
        toolkit(this, action);
}
