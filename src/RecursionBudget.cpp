/*
 * Caps how many shapes and child visits the toolkit's actions may reach, so a recursion that never
 * ends stops with one error instead of running on. The replaced SoAction::apply functions open and
 * close a count that nested applications share. The replaced SoChildList::traverse charges each
 * child entered against maxShapes times nodesPerShape, and the replaced shape methods charge each
 * shape against maxShapes. The first charge past a limit terminates the action, records the counts
 * at the cut and reports the place once; later passes until startRun are held to those counts. A
 * maxShapes of zero or less turns counting off.
 */
#include "RecursionBudget.h"

#include "Diagnostics.h"
#include "Recursion.h"
#include "RecursionLocation.h"
#include "RecursionSeparator.h"
#include "ToolkitGuard.h"

#include <Inventor/SoPath.h>
#include <Inventor/actions/SoAction.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoShape.h>
#include <algorithm>

long RecursionBudget::maxShapes = RecursionBudget::defaultMaxShapes;
// Counts for the outermost application in progress: beginApply resets them only when applying goes
// from 0 to 1, so nested applications add to the same totals.
long RecursionBudget::shapes = 0;
long RecursionBudget::nodes = 0;
int RecursionBudget::applying = 0;
// exhausted and the cut counts stay set until startRun, so every later pass of the run is held to
// the cut.
bool RecursionBudget::exhausted = false;
long RecursionBudget::cutShapes = 0;
long RecursionBudget::cutNodes = 0;
bool RecursionBudget::runaway = false;

void RecursionBudget::setMaxShapes(long newMaxShapes) {
    maxShapes = newMaxShapes;
}

void RecursionBudget::startRun() {
    exhausted = runaway = false;
}

// The limits in force: the options', or where the run's first cut came
static long shapeLimit(long maxShapes, bool exhausted, long cutShapes) {
    // Example: with maxShapes 1000, suppose the node limit cut the run after 600 shapes. Then
    // cutShapes is 600, and later passes stop at shape 601 instead of 1001.
    return exhausted ? std::min(maxShapes, cutShapes) : maxShapes;
}

// True only for the first call after startRun, so a caller can report a runaway once per run.
bool RecursionBudget::noteRunaway() {
    bool first = !runaway;
    runaway = true;
    return first;
}

// Ends the action's traversal: every group stops before its next child.
// SoAction keeps the flag's setter for its subclasses.
struct ActionStopper : SoAction {
    static void stop(SoAction *action) {
        // Naming the protected member through this subclass makes taking its pointer legal;
        // calling it on any SoAction sets that action's terminated flag.
        void (SoAction::*setTerminated)(SbBool) = &ActionStopper::setTerminated;
        (action->*setTerminated)(TRUE);
    }
};

bool RecursionBudget::countShape(SoAction *action) {
    if (maxShapes <= 0 || ++shapes <= shapeLimit(maxShapes, exhausted, cutShapes))
        return true;
    stop(action, maxShapes, "shapes");
    return false;
}

bool RecursionBudget::countNodes(SoAction *action, int count) {
    if (maxShapes <= 0 ||
        (nodes += count) <= shapeLimit(maxShapes * nodesPerShape, exhausted, cutNodes))
        return true;
    stop(action, maxShapes * nodesPerShape, "nodes");
    return false;
}

void RecursionBudget::stop(SoAction *action, long limit, const char *what) {
    ActionStopper::stop(action);
    // Only the first cut of a run is recorded and reported; later trips just terminate their own
    // action.
    if (exhausted)
        return;
    exhausted = true;
    // A shape trip has already counted the refused shape, so it is taken back off: with a limit of
    // 1000, shapes is 1001 and the cut is 1000.
    cutShapes = shapes - (what[0] == 's' ? 1 : 0);
    cutNodes = nodes;
    // The place: the innermost recursion separator on the path
    const SoPath *path = action->getCurPath();
    const SoNode *place = NULL;
    for (int i = path != NULL ? path->getLength() - 1 : -1; i >= 0 && place == NULL; i--)
        if (path->getNode(i)->isOfType(RecursionSeparator::getClassTypeId()))
            place = path->getNode(i);
    const char *text = "the traversal reached the limit of %ld %s; the rest of the scene is "
                       "left out (check the RecursionSwitch that should end the recursion, or "
                       "raise --max-shapes)";
    if (place != NULL && RecursionLocation::getFile(place)[0] != '\0')
        Diagnostics::errorAt(RecursionLocation::getFile(place), RecursionLocation::getLine(place),
                             text, limit, what);
    else // the scene file, if any
        Diagnostics::errorAt(getLoadedSceneFiles()[0].c_str(), 0, text, limit, what);
}

void RecursionBudget::beginApply() {
    // Only the outermost apply resets the counts, so an apply started inside another is charged to
    // the same budget.
    if (applying++ == 0)
        shapes = nodes = 0;
}

void RecursionBudget::endApply() {
    applying--;
}

// The toolkit's functions through which every action reaches a shape and
// every application of an action begins, replaced to keep the count (see
// guards/ToolkitGuard.h for how replacements bind). Each forwards to the
// toolkit's own.
class RecursionBudgetGuard {
public:
    static void begin() { RecursionBudget::beginApply(); }
    static void end() { RecursionBudget::endApply(); }
};

static const ToolkitGuard applyNodeGuard("_ZN8SoAction5applyEP6SoNode");
void SoAction::apply(SoNode *node) {
    // The toolkit's own function is looked up once, on the first call, and kept in the
    // function-local static.
    static auto *toolkit = applyNodeGuard.original<void(SoAction *, SoNode *)>();
    RecursionBudgetGuard::begin();
    toolkit(this, node);
    RecursionBudgetGuard::end();
}

static const ToolkitGuard applyPathGuard("_ZN8SoAction5applyEP6SoPath");
void SoAction::apply(SoPath *path) {
    static auto *toolkit = applyPathGuard.original<void(SoAction *, SoPath *)>();
    RecursionBudgetGuard::begin();
    toolkit(this, path);
    RecursionBudgetGuard::end();
}

static const ToolkitGuard childrenGuard("_ZN11SoChildList8traverseEP8SoActionii");
// Children are charged in one batch: traversing children 2 through 5 adds 4 to the node count. A
// terminated action is neither charged nor let in.
void SoChildList::traverse(SoAction *action, int firstChild, int lastChild) {
    static auto *toolkit = childrenGuard.original<void(SoChildList *, SoAction *, int, int)>();
    // The toolkit's groups that visit their children one at a time (a
    // bounding box, for instance) go on after the action was stopped; a
    // stopped action enters no child.
    if (!action->hasTerminated() && RecursionBudget::countNodes(action, lastChild - firstChild + 1))
        toolkit(this, action, firstChild, lastChild);
}

static const ToolkitGuard shouldRenderGuard("_ZN7SoShape14shouldGLRenderEP16SoGLRenderAction");
SbBool SoShape::shouldGLRender(SoGLRenderAction *action) {
    static auto *toolkit = shouldRenderGuard.original<SbBool(SoShape *, SoGLRenderAction *)>();
    // The budget is checked first: a refused shape is reported as not to be rendered, and the
    // toolkit's own test is then skipped.
    return RecursionBudget::countShape(action) && toolkit(this, action);
}

static const ToolkitGuard boundingBoxGuard("_ZN7SoShape14getBoundingBoxEP22SoGetBoundingBoxAction");
void SoShape::getBoundingBox(SoGetBoundingBoxAction *action) {
    static auto *toolkit = boundingBoxGuard.original<void(SoShape *, SoGetBoundingBoxAction *)>();
    if (RecursionBudget::countShape(action))
        toolkit(this, action);
}

static const ToolkitGuard callbackGuard("_ZN7SoShape8callbackEP16SoCallbackAction");
void SoShape::callback(SoCallbackAction *action) {
    static auto *toolkit = callbackGuard.original<void(SoShape *, SoCallbackAction *)>();
    if (RecursionBudget::countShape(action))
        toolkit(this, action);
}

static const ToolkitGuard rayPickGuard("_ZN7SoShape7rayPickEP15SoRayPickAction");
void SoShape::rayPick(SoRayPickAction *action) {
    static auto *toolkit = rayPickGuard.original<void(SoShape *, SoRayPickAction *)>();
    if (RecursionBudget::countShape(action))
        toolkit(this, action);
}
