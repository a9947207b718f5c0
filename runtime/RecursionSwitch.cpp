#include "runtime/RecursionSwitch.h"

#include "runtime/RecursionSubNode.h"

#include "diagnostics/Diagnostics.h"
#include "guards/SwitchGuards.h"
#include "guards/WorkBudget.h"
#include "runtime/RecursionDoneAction.h"
#include "runtime/RecursionInitAction.h"
#include "runtime/RecursionLocation.h"
#include "runtime/RecursionSeparator.h"
#include "runtime/RecursionWriting.h"

#include <Inventor/misc/SoChildList.h>
#include <string>
#include <unordered_set>

namespace {

// Whether the switch's choice names no child: neither a child's index nor
// the toolkit's none (-1), inherit (-2) or all (-3)
bool choosesNoChild(const SoSwitch *node) {
    int choice = node->whichChild.getValue();
    return choice >= node->getNumChildren() || choice < SO_SWITCH_ALL;
}

// The warning for a switch described as `what` that chooses no child
std::string choiceProblem(const SoSwitch *node, const std::string &what) {
    int count = node->getNumChildren();
    return what + " chooses child " + std::to_string(node->whichChild.getValue()) + ", but has " +
           std::to_string(count) + (count == 1 ? " child" : " children") +
           ": nothing is traversed there (children count from 0; -1 chooses none, -3 all)";
}

void warnAt(const SoNode *node, const std::string &text) {
    Diagnostics::warningAt(RecursionLocation::getFile(node), RecursionLocation::getLine(node), "%s",
                           text.c_str());
}

// Plain switches warned of, by address
std::unordered_set<const SoNode *> &reportedPlainSwitches() {
    static std::unordered_set<const SoNode *> reported;
    return reported;
}

} // namespace

// The toolkit's switch takes any choice and traverses nothing for one past
// its children, without a word: a plain switch's such choice is warned of
// once at its line, as a recursion switch's is (which reports its own, with
// its expression). The switch guard calls this before every choice.
static void watchPlainSwitch(const SoSwitch *node) {
    if (node->getTypeId() == SoSwitch::getClassTypeId() && choosesNoChild(node) &&
        reportedPlainSwitches().insert(node).second)
        warnAt(node, choiceProblem(node, "the Switch"));
}

void RecursionSwitch::forgetPlainSwitchReports() {
    reportedPlainSwitches().clear();
}

SO_NODE_SOURCE(RecursionSwitch);

void RecursionSwitch::initClass() {
    SO_NODE_INIT_CLASS(RecursionSwitch, SoSwitch, "Switch");
    SwitchGuards::setChoiceWatcher(watchPlainSwitch);
}

RecursionSwitch::RecursionSwitch() : worth(0), choiceReported(FALSE), firstLevelChoice(notSeen) {
    SO_NODE_CONSTRUCTOR(RecursionSwitch);
    SO_NODE_ADD_FIELD(expression, (""));
}

RECURSION_LOCATED_SOURCE(RecursionSwitch, SoSwitch)

void RecursionSwitch::doAction(SoAction *action) {
    SoType type = action->getTypeId();
    if (type != RecursionInitAction::getClassTypeId() &&
        type != RecursionDoneAction::getClassTypeId()) {
        engineLink.update();
        beforeChoosing(action);
        SoSwitch::doAction(action);
        return;
    }
    // The count is read anew each step: a child's method may change the children.
    for (int i = 0; i < getNumChildren(); i++)
        children->traverse(action, i, i);
}

void RecursionSwitch::GLRender(SoGLRenderAction *action) {
    engineLink.update();
    beforeChoosing(action);
    SoSwitch::GLRender(action);
}

void RecursionSwitch::callback(SoCallbackAction *action) {
    engineLink.update();
    beforeChoosing(action);
    SoSwitch::callback(action);
}

void RecursionSwitch::getBoundingBox(SoGetBoundingBoxAction *action) {
    engineLink.update();
    beforeChoosing(action);
    SoSwitch::getBoundingBox(action);
}

void RecursionSwitch::pick(SoPickAction *action) {
    engineLink.update();
    SoSwitch::pick(action);
}

void RecursionSwitch::handleEvent(SoHandleEventAction *action) {
    engineLink.update();
    SoSwitch::handleEvent(action);
}

void RecursionSwitch::getMatrix(SoGetMatrixAction *action) {
    engineLink.update();
    SoSwitch::getMatrix(action);
}

void RecursionSwitch::search(SoSearchAction *action) {
    engineLink.update();
    SoSwitch::search(action);
}

void RecursionSwitch::beforeChoosing(SoAction *action) {
    WorkBudget::countWork(action, worth);
    if (RecursionSeparator::getDepth() == 0)
        firstLevelChoice = whichChild.getValue();
    if (choiceReported || !choosesNoChild(this))
        return;
    choiceReported = TRUE;
    warnAt(this, choiceProblem(this, RecursionLocation::describe(this) + " with expression \"" +
                                         expression.getValue().getString() + "\""));
}

void RecursionSwitch::startNotify() {}

void RecursionSwitch::notify(SoNotList *) {}

void RecursionSwitch::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}
