#include "runtime/Recursion.h"

#include "diagnostics/Diagnostics.h"
#include "guards/ShapeReport.h"
#include "guards/ToolkitGuard.h"
#include "guards/TraversalProgress.h"
#include "guards/WorkBudget.h"
#include "runtime/EngineLink.h"
#include "runtime/ExprPreprocessor.h"
#include "runtime/RecursionLocation.h"
#include "runtime/SceneGraph.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoLists.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoAction.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoSeparator.h>
#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Reports about a shape (or a profile it uses) start with its place: its own
// line, or where it was made in memory (a shape of the program's) or has no
// line of its own (a profile), the nearest node around it that was read
static void placeOfShape(const SoNode *node, SoState *state, std::string &file, int &line) {
    const SoNode *place = node;
    if (RecursionLocation::getLine(place) == 0)
        place = RecursionLocation::nearestPlaced(state->getAction()->getCurPath());
    if (place != NULL && RecursionLocation::getLine(place) > 0) {
        file = RecursionLocation::getFile(place);
        line = RecursionLocation::getLine(place);
    }
}

// A cut of the work budget is reported at the innermost recursion separator
// on the action's path that was read from a file, else at the scene file.
static void placeOfCut(SoAction *action, std::string &file, int &line) {
    const SoPath *path = action->getCurPath();
    for (int i = path != NULL ? path->getLength() - 1 : -1; i >= 0; i--) {
        const SoNode *node = path->getNode(i);
        if (node->isOfType(RecursionSeparator::getClassTypeId()) &&
            RecursionLocation::getFile(node)[0] != '\0') {
            file = RecursionLocation::getFile(node);
            line = RecursionLocation::getLine(node);
            return;
        }
    }
    file = getLoadedSceneFiles()[0];
    line = 0;
}

void initRecursionClasses() {
    ShapeReport::setPlaceFinder(placeOfShape);
    WorkBudget::setPlaceFinder(placeOfCut);
    TraversalProgress::setLevelReader(RecursionSeparator::getDeepestLevel);
    Diagnostics::routeToolkitErrors();
    if (!ToolkitGuard::allInForce())
        Diagnostics::warning("the program does not export the guards against the toolkit's "
                             "faults (see guards/README.md); bad scenes may crash it");
    RecursionSeparator::initClass();
    RecursionElement::initClass();
    RecursionSwitch::initClass();
    RecursionTranslation::initClass();
    RecursionScale::initClass();
    RecursionRotationXYZ::initClass();
    RecursionBaseColor::initClass();
    RecursionCalculator::initClass();
    RecursionCoordinate3::initClass();
    RecursionRandom::initClass();
    RecursionFile::initClass();
    RecursionWalkAction::initClass();
    RecursionInitAction::initClass();
    RecursionDoneAction::initClass();
    RecursionExpandAction::initClass();
}

// Finds a reference cycle that passes through no recursion separator: such a
// cycle would make every traversal recurse without end. Depth-first over the
// graph with an explicit stack; a node is walked once however often it is
// referenced, so the search is linear in the size of the graph. Returns the
// node where the cycle closes (an ancestor reached again), or NULL.
static SoNode *findUnguardedCycle(SoNode *root) {
    enum Mark { ON_PATH = 1, DONE = 2 };
    std::unordered_map<SoNode *, char> mark;
    struct Frame {
        SoNode *node;
        int next;
    };
    std::vector<Frame> stack;
    mark[root] = ON_PATH;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        SoChildList *children = top.node->getChildren();
        bool enter = children != NULL &&
                     top.node->getTypeId() != RecursionSeparator::getClassTypeId() &&
                     top.next < children->getLength();
        if (!enter) {
            mark[top.node] = DONE;
            stack.pop_back();
            continue;
        }
        SoNode *child = (*children)[top.next++];
        char &m = mark[child];
        if (m == ON_PATH)
            return child;
        if (m == 0) {
            m = ON_PATH;
            stack.push_back({child, 0});
        }
    }
    return NULL;
}

// Frees a graph that may hold cycles: every group reachable from the root is
// emptied (its nodes held meanwhile), so that no reference keeps another alive.
static void releaseCyclicGraph(SoNode *root) {
    std::vector<SoNode *> nodes = reachableNodes(root);
    for (SoNode *node : nodes)
        node->ref();
    for (SoNode *node : nodes)
        if (node->isOfType(SoGroup::getClassTypeId()))
            static_cast<SoGroup *>(node)->removeAllChildren();
    for (SoNode *node : nodes)
        node->unref();
}

// The nodes that lie on a reference cycle of the graph below root: those of
// its strongly connected components with more than one node, and those that
// hold themselves. Without throughSwitches a recursion switch's children are
// left out of the graph, so only cycles that pass through no switch count.
// Tarjan's algorithm, with an explicit stack, so the time grows with the size
// of the graph however many cycles it holds.
static std::unordered_set<SoNode *> nodesOnCycles(SoNode *root, bool throughSwitches) {
    struct Visit {
        int index, lowLink;
        bool onStack;
    };
    struct Frame {
        SoNode *node;
        int next;
    };
    std::unordered_map<SoNode *, Visit> visits;
    std::vector<Frame> path;     // the depth-first walk
    std::vector<SoNode *> stack; // nodes whose component is still open
    std::unordered_set<SoNode *> onCycles;
    auto childrenOf = [throughSwitches](SoNode *node) -> SoChildList * {
        if (!throughSwitches && node->getTypeId() == RecursionSwitch::getClassTypeId())
            return NULL;
        return node->getChildren();
    };
    auto enter = [&](SoNode *node) {
        int index = static_cast<int>(visits.size());
        visits[node] = {index, index, true};
        stack.push_back(node);
        path.push_back({node, 0});
    };
    enter(root);
    while (!path.empty()) {
        Frame &top = path.back();
        SoChildList *children = childrenOf(top.node);
        if (children != NULL && top.next < children->getLength()) {
            SoNode *child = (*children)[top.next++];
            if (child == top.node)
                onCycles.insert(child);
            auto found = visits.find(child);
            if (found == visits.end())
                enter(child);
            else if (found->second.onStack)
                visits[top.node].lowLink = std::min(visits[top.node].lowLink, found->second.index);
            continue;
        }
        SoNode *node = top.node;
        path.pop_back();
        Visit &visit = visits[node];
        if (!path.empty())
            visits[path.back().node].lowLink =
                std::min(visits[path.back().node].lowLink, visit.lowLink);
        if (visit.lowLink != visit.index)
            continue;
        // node is the first of a component: take it off the stack
        bool several = stack.back() != node;
        SoNode *member;
        do {
            member = stack.back();
            stack.pop_back();
            visits[member].onStack = false;
            if (several)
                onCycles.insert(member);
        } while (member != node);
    }
    return onCycles;
}

// Records on every recursion separator whether it lies on a cycle, and
// whether a recursion switch lies on every cycle through it. Returns those
// on a cycle passing through no recursion switch: nothing but the runaway
// limit can end such a recursion.
static std::vector<RecursionSeparator *> classifyRecursions(SoNode *root) {
    std::vector<RecursionSeparator *> separators, unswitched;
    for (SoNode *node : reachableNodes(root))
        if (node->getTypeId() == RecursionSeparator::getClassTypeId())
            separators.push_back(static_cast<RecursionSeparator *>(node));
    std::unordered_set<SoNode *> unswitchedCycles = nodesOnCycles(root, false);
    std::unordered_set<SoNode *> cycles = nodesOnCycles(root, true);
    for (RecursionSeparator *sep : separators) {
        if (unswitchedCycles.count(sep) > 0) {
            sep->setCycle(RecursionSeparator::UNSWITCHED_CYCLE);
            unswitched.push_back(sep);
        } else if (cycles.count(sep) > 0) {
            sep->setCycle(RecursionSeparator::SWITCHED_CYCLE);
        } else {
            sep->setCycle(RecursionSeparator::NO_CYCLE);
        }
    }
    return unswitched;
}

// The scene file the last load read.
static std::string loadedFile;

SoSeparator *loadRecursionFile(const char *fileName) {
    SoSeparator *root = readRecursionFile(fileName);
    if (root != NULL)
        prepareRecursionScene(root, fileName);
    return root;
}

SoSeparator *readRecursionFile(const char *fileName) {
    loadedFile = fileName;
    RecursionFile::forgetIncluded();
    SoInput myInput;
    if (!SceneFileCheck::checkBeforeOpening(fileName, true) || !myInput.openFile(fileName, FALSE))
        return NULL;
    if (!SceneFileCheck::check(myInput.getCurFileName()))
        return NULL;
    SoSeparator *root = NULL;
    try {
        root = SoDB::readAll(&myInput);
    } catch (const std::bad_alloc &) {
        // A value in the file (an image's size, say) asked the reader for
        // more memory than there is; what it read so far stays unfreed.
        Diagnostics::errorAt(fileName, 0, "reading it asks for more memory than there is");
    }
    if (root == NULL)
        return NULL;
    root->ref();

    if (SoNode *closing = findUnguardedCycle(root)) {
        std::string what = std::string(closing->getTypeId().getName().getString()) + " node";
        if (closing->getName().getLength() > 0)
            what += std::string(" \"") + closing->getName().getString() + "\"";
        Diagnostics::errorAt(fileName, 0,
                             "a reference cycle closes at the %s without passing through a "
                             "RecursionSeparator; such a scene cannot be traversed",
                             what.c_str());
        releaseCyclicGraph(root);
        root->unref();
        return NULL;
    }
    return root;
}

// What a visit of each calculator costs the work budget: its expression's
// terms, and the engines and nodes its variable tells of every new value
// (counted once for each variable).
static void weighExpressions(SoNode *root) {
    std::unordered_map<SoField *, int> readers;
    for (SoNode *node : reachableNodes(root)) {
        if (node->getTypeId() != RecursionCalculator::getClassTypeId())
            continue;
        RecursionCalculator *calculator = static_cast<RecursionCalculator *>(node);
        if (calculator->field == NULL)
            continue;
        auto found = readers.find(calculator->field);
        if (found == readers.end()) {
            SoFieldList connected;
            found =
                readers
                    .emplace(calculator->field, calculator->field->getForwardConnections(connected))
                    .first;
        }
        calculator->worth = WorkBudget::expressionWorth(calculator->terms, found->second);
    }
}

void prepareRecursionScene(SoSeparator *root, const char *fileName) {
    std::vector<RecursionSeparator *> unswitched = classifyRecursions(root);

    // One set-up action for the whole run, built at the first successful read.
    static RecursionInitAction ria;
    ExpressionPreprocessor::beginScene();
    ria.apply(root);
    ExpressionPreprocessor::reportUnassigned();
    EngineLink::settleVariables();
    weighExpressions(root);

    for (RecursionSeparator *sep : unswitched)
        Diagnostics::warningAt(fileName, 0,
                               "the recursion through the RecursionSeparator %s passes through "
                               "no RecursionSwitch; only the runaway limit can stop it",
                               sep->getRecursionName().c_str());

    // Inside the scene only "Cache" separators cache; the root always does.
    setSeparatorCaching(root, SoSeparator::ON);
}

std::vector<std::string> getLoadedSceneFiles() {
    std::vector<std::string> files{loadedFile};
    const std::vector<std::string> &included = RecursionFile::getIncluded();
    files.insert(files.end(), included.begin(), included.end());
    return files;
}

void releaseRecursionScene(SoSeparator *root) {
    RecursionDoneAction rda;
    rda.apply(root);
    // What was remembered of its nodes goes with them: a node of the next
    // scene may be made at the same address
    RecursionLocation::forgetShapes(root);
    root->unref();
    ShapeReport::forgetReported();
    RecursionSwitch::forgetPlainSwitchReports();
}
