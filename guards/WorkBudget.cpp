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
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoComplexityTypeElement.h>
#include <Inventor/elements/SoCoordinateElement.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoAsciiText.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoCylinder.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoIndexedNurbsCurve.h>
#include <Inventor/nodes/SoIndexedNurbsSurface.h>
#include <Inventor/nodes/SoIndexedShape.h>
#include <Inventor/nodes/SoLineSet.h>
#include <Inventor/nodes/SoNurbsCurve.h>
#include <Inventor/nodes/SoNurbsSurface.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoQuadMesh.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoText2.h>
#include <Inventor/nodes/SoText3.h>
#include <Inventor/nodes/SoTriangleStripSet.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

long WorkBudget::maxShapes = WorkBudget::defaultMaxShapes;
long WorkBudget::shapes = 0;
long WorkBudget::shapesReached = 0;
bool WorkBudget::weighed = false;
long WorkBudget::nextCheckpoint = WorkBudget::checkpointEvery;
int WorkBudget::overrunForecasts = 0;
double WorkBudget::startTime = 0;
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

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float complexityOf(SoState *state) {
    if (!state->isElementEnabled(SoComplexityElement::getClassStackIndex()))
        return 0.5f;
    if (state->isElementEnabled(SoComplexityTypeElement::getClassStackIndex()) &&
        SoComplexityTypeElement::get(state) == SoComplexityTypeElement::BOUNDING_BOX)
        return 0; // drawn as its box
    return std::max(0.0f, std::min(1.0f, SoComplexityElement::get(state)));
}

long charactersOf(const SoMFString &strings) {
    long characters = 0;
    for (int i = 0; i < strings.getNum(); i++)
        characters += strings[i].getLength();
    return characters;
}

// The triangles (or line segments, or points) a shape makes at a visit, as
// far as its fields and the complexity in effect tell, without making them.
// A rough count, from the toolkit's shapes measured at complexity 0, 0.5 and
// 1, but in proportion to the work where that grows with the fields: text
// with its characters, NURBS with their control points and the square of
// the complexity, face and line sets with their indices or coordinates.
long primitivesOf(const SoShape *shape, SoState *state) {
    SoType type = shape->getTypeId();
    float c = complexityOf(state);
    float steep = c * c * c * c * c; // primitive solids grow this fast to complexity 1
    if (type == SoCube::getClassTypeId())
        return c <= 0.5f ? 12 : std::lround(3072 * steep);
    if (type == SoSphere::getClassTypeId())
        return 8 + std::lround(7200 * steep);
    if (type == SoCone::getClassTypeId())
        return 9 + std::lround(1984 * steep);
    if (type == SoCylinder::getClassTypeId())
        return 12 + std::lround(2944 * steep);
    if (type == SoText3::getClassTypeId()) {
        const SoText3 *text = static_cast<const SoText3 *>(shape);
        int parts = text->parts.getValue();
        long perCharacter = ((parts & SoText3::FRONT) ? 45 : 0) +
                            ((parts & SoText3::BACK) ? 45 : 0) +
                            ((parts & SoText3::SIDES) ? 95 : 0);
        return charactersOf(text->string) * perCharacter;
    }
    if (type == SoAsciiText::getClassTypeId())
        return charactersOf(static_cast<const SoAsciiText *>(shape)->string) * 45;
    if (type == SoText2::getClassTypeId())
        return charactersOf(static_cast<const SoText2 *>(shape)->string) * 2;
    long perPoint = 8 + std::lround(120 * c * c * c * c);
    if (type == SoNurbsSurface::getClassTypeId()) {
        const SoNurbsSurface *surface = static_cast<const SoNurbsSurface *>(shape);
        return (long)std::max(0, surface->numUControlPoints.getValue()) *
               std::max(0, surface->numVControlPoints.getValue()) * perPoint;
    }
    if (type == SoIndexedNurbsSurface::getClassTypeId())
        return static_cast<const SoIndexedNurbsSurface *>(shape)->coordIndex.getNum() * perPoint;
    if (type == SoNurbsCurve::getClassTypeId())
        return (long)std::max(
                   0, static_cast<const SoNurbsCurve *>(shape)->numControlPoints.getValue()) *
               perPoint / 2;
    if (type == SoIndexedNurbsCurve::getClassTypeId())
        return static_cast<const SoIndexedNurbsCurve *>(shape)->coordIndex.getNum() * perPoint / 2;
    if (shape->isOfType(SoIndexedShape::getClassTypeId()))
        return static_cast<const SoIndexedShape *>(shape)->coordIndex.getNum();
    if (type == SoQuadMesh::getClassTypeId()) {
        const SoQuadMesh *mesh = static_cast<const SoQuadMesh *>(shape);
        return 2L * std::max(0, mesh->verticesPerRow.getValue()) *
               std::max(0, mesh->verticesPerColumn.getValue());
    }
    if ((type == SoFaceSet::getClassTypeId() || type == SoTriangleStripSet::getClassTypeId() ||
         type == SoLineSet::getClassTypeId() || type == SoPointSet::getClassTypeId()) &&
        state->isElementEnabled(SoCoordinateElement::getClassStackIndex()))
        return SoCoordinateElement::getInstance(state)->getNum();
    return 12;
}

} // namespace

bool WorkBudget::countShape(SoAction *action, const SoShape *shape) {
    TraversalProgress::tick();
    long primitives = primitivesOf(shape, action->getState());
    long worth = 1 + std::max(0L, primitives - freeTriangles) / trianglesPerShape;
    if (!count(action, worth))
        return false;
    shapesReached++;
    return true;
}

bool WorkBudget::countWork(SoAction *action, long shapesWorth) {
    return shapesWorth <= 0 || count(action, shapesWorth);
}

bool WorkBudget::count(SoAction *action, long shapesWorth) {
    if (maxShapes <= 0)
        return true;
    weighed = weighed || shapesWorth > 1;
    shapes += shapesWorth;
    if (shapes > shapeLimit(maxShapes, exhausted, cutShapes)) {
        shapes -= shapesWorth;
        stop(action, maxShapes, "shapes");
        return false;
    }
    if (shapes >= nextCheckpoint)
        forecast(action);
    return true;
}

bool WorkBudget::countNodes(SoAction *action, int count) {
    TraversalProgress::tick();
    if (maxShapes <= 0 ||
        (nodes += count) <= shapeLimit(maxShapes * nodesPerShape, exhausted, cutNodes))
        return true;
    stop(action, maxShapes * nodesPerShape, "nodes");
    return false;
}

// How far a traversal has come, from 0 to 1: through each group on its path
// the part of the children before the one entered, each child reckoned as
// big as any other, and within that child likewise. A switch enters one of its
// children; only groups entering several tell. Children that hold no nodes
// (shapes, properties) are not reckoned.
static double progressOf(SoAction *action) {
    const SoPath *path = action->getCurPath();
    double done = 0, share = 1;
    for (int i = 0; path != NULL && i + 1 < path->getLength() && share > 1e-12; i++) {
        SoNode *node = path->getNode(i);
        SoChildList *children = node->getChildren();
        if (children == NULL || node->isOfType(SoSwitch::getClassTypeId()))
            continue;
        int entered = path->getIndex(i + 1), before = 0, groups = 0;
        for (int k = 0; k < children->getLength(); k++) {
            if ((*children)[k]->getChildren() != NULL) {
                groups++;
                before += k < entered ? 1 : 0;
            }
        }
        if (groups < 2)
            continue;
        done += share * before / groups;
        share /= groups;
    }
    return done;
}

// Estimates, every checkpointEvery shapes' worth, the work the traversal
// will do in all; cuts it when that passes twice the limit three times
// in a row and the limit is more than forecastSeconds away at the
// pace so far.
void WorkBudget::forecast(SoAction *action) {
    nextCheckpoint += checkpointEvery;
    long limit = shapeLimit(maxShapes, exhausted, cutShapes);
    double progress = progressOf(action);
    double estimate = progress > 0 ? shapes / progress : 0;
    overrunForecasts = estimate > 2.0 * limit ? overrunForecasts + 1 : 0;
    double seconds = now() - startTime;
    double toLimit = seconds * (limit - shapes) / shapes;
    std::string file;
    int line = 0;
    // A run already cut keeps to the part drawn before (the limit is then
    // where the cut came), so later traversals are not foreseen again
    if (overrunForecasts < 3 || toLimit < forecastSeconds || exhausted || !cut(action, file, line))
        return;
    Diagnostics::errorAt(file.c_str(), line,
                         "the traversal is on course to pass the limit of %ld shapes: after %ld "
                         "in %.0f s it is %.1f%% done, so some %.0f in all; at this pace the "
                         "limit would come in %.0f s more, so it is cut here, and the rest of the "
                         "scene is left out (check the RecursionSwitch that should end the "
                         "recursion, or raise --max-shapes, 0 for no limit)",
                         limit, shapes, seconds, 100 * progress, estimate, toLimit);
}

// Stops the action; the first time in a run, also marks the budget spent
// where it stands and finds the place of the cut. Returns whether it was
// the first time, which the caller reports.
bool WorkBudget::cut(SoAction *action, std::string &file, int &line) {
    ActionStopper::stop(action);
    if (exhausted)
        return false;
    exhausted = true;
    cutShapes = shapes;
    cutNodes = nodes;
    if (placeFinder != NULL)
        placeFinder(action, file, line);
    return true;
}

void WorkBudget::stop(SoAction *action, long limit, const char *what) {
    std::string file;
    int line = 0;
    if (!cut(action, file, line))
        return;
    const char *counted = weighed && what[0] == 's'
                              ? ", counting a shape of many triangles or a long expression as "
                                "several"
                              : "";
    Diagnostics::errorAt(file.c_str(), line,
                         "the traversal reached the limit of %ld %s%s; the rest of the scene is "
                         "left out (check the RecursionSwitch that should end the recursion, or "
                         "raise --max-shapes)",
                         limit, what, counted);
}

void WorkBudget::beginApply() {
    if (applying++ == 0) {
        shapes = nodes = shapesReached = 0;
        weighed = false;
        nextCheckpoint = checkpointEvery;
        overrunForecasts = 0;
        startTime = now();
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
    return WorkBudget::countShape(action, this) && toolkit(this, action);
}

static const ToolkitGuard boundingBoxGuard("_ZN7SoShape14getBoundingBoxEP22SoGetBoundingBoxAction");
void SoShape::getBoundingBox(SoGetBoundingBoxAction *action) {
    static auto *toolkit = boundingBoxGuard.original<void(SoShape *, SoGetBoundingBoxAction *)>();
    if (WorkBudget::countShape(action, this))
        toolkit(this, action);
}

static const ToolkitGuard callbackGuard("_ZN7SoShape8callbackEP16SoCallbackAction");
void SoShape::callback(SoCallbackAction *action) {
    static auto *toolkit = callbackGuard.original<void(SoShape *, SoCallbackAction *)>();
    WorkBudget::ShapeVisitor *visitor = WorkBudgetGuard::visitorOf(action);
    if (visitor == NULL) {
        if (WorkBudget::countShape(action, this))
            toolkit(this, action);
        return;
    }
    WorkBudget::ShapeVisitor::Visit visit = visitor->beforeShape(action, this);
    if (visit == WorkBudget::ShapeVisitor::PASS || !WorkBudget::countShape(action, this))
        return;
    if (visit == WorkBudget::ShapeVisitor::PRIMITIVES)
        toolkit(this, action);
    if (!visitor->afterShape(action, this))
        ActionStopper::stop(action);
}

static const ToolkitGuard rayPickGuard("_ZN7SoShape7rayPickEP15SoRayPickAction");
void SoShape::rayPick(SoRayPickAction *action) {
    static auto *toolkit = rayPickGuard.original<void(SoShape *, SoRayPickAction *)>();
    if (WorkBudget::countShape(action, this))
        toolkit(this, action);
}
