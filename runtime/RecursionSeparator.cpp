#include "runtime/RecursionSeparator.h"

#include "diagnostics/Diagnostics.h"
#include "guards/WorkBudget.h"
#include "runtime/RecursionElement.h"
#include "runtime/RecursionLocation.h"
#include "runtime/RecursionSubNode.h"

#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoNotification.h>
#include <cstdio>
#include <pthread.h>
#include <string>

SO_NODE_SOURCE(RecursionSeparator);

int RecursionSeparator::depth = 0;
int RecursionSeparator::deepest = 0;
int RecursionSeparator::maxDepth = -1;
bool RecursionSeparator::capped = false;
bool RecursionSeparator::capNoted = false;
const char *RecursionSeparator::stackBase = NULL;
SbBool RecursionSeparator::stopReported = FALSE;
const RecursionSeparator *RecursionSeparator::innermostCycle = NULL;

// What the passes of one traversal may use, from the outermost pass down:
// the current thread's stack less twice the margin, one for what ran before
// the outermost pass, one for the work below the deepest level, and one level
// per stackPerLevel bytes of that. So a runaway stops at the same level in
// every traversal of every program that runs on the same stack, 114,688 on
// the programs' 256 MiB. Worked out once per thread: the traversal's thread
// keeps its stack.
struct Budget {
    long stack;
    int levels; // 0: no count of levels, the stack alone decides
    size_t size;
};

// A thread stack smaller than this (a library caller's default 8 MiB, say)
// is measured, not counted in levels: a recursion that fits it is never cut.
static const size_t countedStack = (size_t)32 << 20;

static const Budget &budget() {
    static thread_local Budget budget = {0, 0, 0};
    if (budget.stack == 0) {
        pthread_attr_t attr;
        void *low = NULL;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &low, &size);
            pthread_attr_destroy(&attr);
        }
        if (size == 0) // unknown: the usual first thread's 8 MB
            size = 8L << 20;
        // A small stack (the first thread's, when no large one could be
        // made) keeps half of itself for the margins.
        size_t margin = size / 4 < (size_t)RecursionSeparator::stackMargin
                            ? size / 4
                            : (size_t)RecursionSeparator::stackMargin;
        budget.stack = (long)(size - 2 * margin);
        budget.levels =
            size >= countedStack ? (int)(budget.stack / RecursionSeparator::stackPerLevel) : 0;
        budget.size = size;
    }
    return budget;
}

void RecursionSeparator::initClass() {
    SO_NODE_INIT_CLASS(RecursionSeparator, SoSeparator, "Separator");
}

RecursionSeparator::RecursionSeparator() : cycle(CYCLE_UNKNOWN), searchingAllWith(NULL) {
    SO_NODE_CONSTRUCTOR(RecursionSeparator);
}

RECURSION_LOCATED_SOURCE(RecursionSeparator, SoSeparator)

std::string RecursionSeparator::getRecursionName() const {
    if (getName().getLength() > 0)
        return std::string("\"") + getName().getString() + "\"";
    for (int i = 0; i < children->getLength(); i++) {
        SoNode *child = (*children)[i];
        if (child->getName().getLength() > 0)
            return std::string("below \"") + child->getName().getString() + "\"";
    }
    return "(unnamed)";
}

void RecursionSeparator::notify(SoNotList *list) {
    for (const SoNotRec *rec = list->getLastRec(); rec != NULL; rec = rec->getPrevious())
        if (rec->getBase() == this)
            return;
    SoSeparator::notify(list);
}

SbBool RecursionSeparator::mayDescend(const char *stackHere) {
    if (depth == 0) {
        stackBase = stackHere;
        stopReported = FALSE;
    }
    // Once a runaway is stopped, no recursion separator is entered again until
    // the outermost pass returns: a runaway that branches would otherwise run
    // into the limit anew from every level on the way back, as many times as
    // its branches multiply to.
    if (maxDepth >= 0 && depth >= maxDepth) {
        noteCap();
        return FALSE;
    }
    const Budget &allowed = budget();
    if (!stopReported && (allowed.levels == 0 || depth < allowed.levels) &&
        stackBase - stackHere < allowed.stack)
        return TRUE;
    if (!stopReported) {
        stopReported = TRUE;
        if (WorkBudget::noteRunaway()) // once per run
            reportRunaway();
    }
    return FALSE;
}

// The cap was asked for: a note, not a report, says where it first cut.
void RecursionSeparator::noteCap() {
    capped = true;
    if (capNoted)
        return;
    capNoted = true;
    Diagnostics::noteAt(RecursionLocation::getFile(this), RecursionLocation::getLine(this),
                        "--max-depth %d stops the recursion here, at the RecursionSeparator %s: "
                        "what lies deeper is left out of this preview",
                        maxDepth, getRecursionName().c_str());
}

// Names the recursion that used the stack up: this node when it lies on a
// cycle, else the innermost pass now open that does.
void RecursionSeparator::reportRunaway() const {
    const RecursionSeparator *sep = this;
    if (cycle != SWITCHED_CYCLE && cycle != UNSWITCHED_CYCLE && innermostCycle != NULL)
        sep = innermostCycle;
    const char *why = "";
    size_t stackSize = budget().size;
    if (stackSize < countedStack) {
        // A small stack may end a recursion that would terminate
        std::string small = "; this thread's stack of " + std::to_string(stackSize >> 20) +
                            " MiB may be too small for the recursion: run the traversal on a "
                            "larger stack (the programs use 256 MiB)";
        Diagnostics::errorAt(RecursionLocation::getFile(sep), RecursionLocation::getLine(sep),
                             "recursion too deep: the stack budget was used up at %d levels at "
                             "the RecursionSeparator %s%s",
                             depth, sep->getRecursionName().c_str(), small.c_str());
        return;
    }
    switch (sep->cycle) {
    case SWITCHED_CYCLE:
        why = "; a RecursionSwitch lies on the cycle but never ended it";
        break;
    case UNSWITCHED_CYCLE:
        why = "; no RecursionSwitch lies on the cycle";
        break;
    case NO_CYCLE:
        why = "; no cycle passes through it";
        break;
    case CYCLE_UNKNOWN:
        break;
    }
    Diagnostics::errorAt(RecursionLocation::getFile(sep), RecursionLocation::getLine(sep),
                         "runaway recursion: the stack budget of %d levels was used up at the "
                         "RecursionSeparator %s%s; the rest of the scene is traversed",
                         depth, sep->getRecursionName().c_str(), why);
}

// Whether the action computes a bounding box. Asked at every pass: the
// answer for the last type of action is kept.
static SbBool isBoundingBoxAction(const SoAction *action) {
    static SoType lastType = SoType::badType();
    static SbBool lastAnswer = FALSE;
    SoType type = action->getTypeId();
    if (type != lastType) {
        lastType = type;
        lastAnswer = type.isDerivedFrom(SoGetBoundingBoxAction::getClassTypeId());
    }
    return lastAnswer;
}

void RecursionSeparator::doAction(SoAction *action) {
    const char *stackHere = static_cast<const char *>(__builtin_frame_address(0));
    if (!mayDescend(stackHere))
        return;
    depth++;
    if (depth > deepest)
        deepest = depth;
    const RecursionSeparator *outerCycle = innermostCycle;
    if (cycle == SWITCHED_CYCLE || cycle == UNSWITCHED_CYCLE)
        innermostCycle = this;
    // Along a path, only the children up to the one on the path are traversed.
    int lastChild = getNumChildren() - 1;
    int numIndices;
    const int *indices;
    if (action->getPathCode(numIndices, indices) == SoAction::IN_PATH)
        lastChild = indices[numIndices - 1];

    // Each child's bounding-box centre is collected and the plain average is
    // set once at the end, as a group of the children would.
    SbBool bbaflag = isBoundingBoxAction(action);
    SoGetBoundingBoxAction *bba = bbaflag ? static_cast<SoGetBoundingBoxAction *>(action) : NULL;
    SbVec3f totalCenter(0, 0, 0);
    int numCenters = 0;

    RecursionElement::store(action->getState(), this);
    for (int i = 0; i <= lastChild; i++) {
        children->traverse(action, i, i);
        if (bbaflag && bba->isCenterSet()) {
            totalCenter += bba->getCenter();
            numCenters++;
            bba->resetCenter();
        }
    }
    if (bbaflag && numCenters > 0)
        bba->setCenter(totalCenter * (1.0f / numCenters), FALSE);
    RecursionElement::retrieve(action->getState(), this);
    innermostCycle = outerCycle;
    depth--;
}

RECURSION_DO_ACTION_IN(RecursionSeparator, GLRender, SoGLRenderAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, GLRenderBelowPath, SoGLRenderAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, GLRenderInPath, SoGLRenderAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, callback, SoCallbackAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, getBoundingBox, SoGetBoundingBoxAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, handleEvent, SoHandleEventAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, pick, SoPickAction)
RECURSION_DO_ACTION_IN(RecursionSeparator, rayPick, SoRayPickAction)

void RecursionSeparator::getMatrix(SoGetMatrixAction *action) {
    int numIndices;
    const int *indices;
    switch (action->getPathCode(numIndices, indices)) {
    case SoAction::IN_PATH:
    case SoAction::OFF_PATH:
        doAction((SoAction *)action);
        break;
    case SoAction::NO_PATH:
    case SoAction::BELOW_PATH:
        break;
    }
}

void RecursionSeparator::search(SoSearchAction *action) {
    if (!action->isSearchingAll()) {
        SoNode::search(action);
        doAction((SoAction *)action);
        return;
    }
    // Searching all nodes enters every child whatever it is, so the cycle
    // through this node would be followed without end: below itself, the node
    // is only checked, not entered again.
    if (searchingAllWith == action) {
        SoNode::search(action);
        return;
    }
    SoAction *outer = searchingAllWith;
    searchingAllWith = action;
    SoGroup::search(action);
    searchingAllWith = outer;
}
