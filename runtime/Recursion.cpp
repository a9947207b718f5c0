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

// Whether a walk from the children of sep comes back to it, entering
// recursion switches or not.
static bool returnsTo(RecursionSeparator *sep, bool throughSwitches) {
    std::unordered_set<SoNode *> reached;
    std::vector<SoNode *> pending{sep};
    while (!pending.empty()) {
        SoChildList *children = pending.back()->getChildren();
        pending.pop_back();
        for (int i = 0; children != NULL && i < children->getLength(); i++) {
            SoNode *child = (*children)[i];
            if (child == sep)
                return true;
            if ((throughSwitches || child->getTypeId() != RecursionSwitch::getClassTypeId()) &&
                reached.insert(child).second)
                pending.push_back(child);
        }
    }
    return false;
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
    for (RecursionSeparator *sep : separators) {
        if (returnsTo(sep, false)) {
            sep->setCycle(RecursionSeparator::UNSWITCHED_CYCLE);
            unswitched.push_back(sep);
        } else if (returnsTo(sep, true)) {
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

void prepareRecursionScene(SoSeparator *root, const char *fileName) {
    std::vector<RecursionSeparator *> unswitched = classifyRecursions(root);

    // One set-up action for the whole run, built at the first successful read.
    static RecursionInitAction ria;
    ExpressionPreprocessor::beginScene();
    ria.apply(root);
    ExpressionPreprocessor::reportUnassigned();
    EngineLink::settleVariables();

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
