/*
 * A switch that carries an expression field. Init and done actions visit every child whatever
 * whichChild says, while other actions first check the choice and then act as a plain switch. An
 * out-of-range choice is warned about once per node, at the file and line it was read from when
 * those are known.
 */
#include "RecursionSwitch.h"

#include "RecursionSubNode.h"

#include "Diagnostics.h"
#include "RecursionDoneAction.h"
#include "RecursionInitAction.h"
#include "RecursionLocation.h"
#include "RecursionWriting.h"

#include <Inventor/misc/SoChildList.h>
#include <string>

SO_NODE_SOURCE(RecursionSwitch);

void RecursionSwitch::initClass() {
    SO_NODE_INIT_CLASS(RecursionSwitch, SoSwitch, "Switch");
}

RecursionSwitch::RecursionSwitch() : choiceReported(FALSE) {
    SO_NODE_CONSTRUCTOR(RecursionSwitch);
    SO_NODE_ADD_FIELD(expression, (""));
}

RECURSION_LOCATED_SOURCE(RecursionSwitch, SoSwitch)

void RecursionSwitch::doAction(SoAction *action) {
    // Only RecursionInitAction and RecursionDoneAction reach all children; any other action that
    // comes through doAction gets the switch's own choice.
    SoType type = action->getTypeId();
    if (type != RecursionInitAction::getClassTypeId() &&
        type != RecursionDoneAction::getClassTypeId()) {
        checkChoice();
        SoSwitch::doAction(action);
        return;
    }
    // The count is read anew each step: a child's method may change the children.
    for (int i = 0; i < getNumChildren(); i++)
        children->traverse(action, i, i);
}

void RecursionSwitch::GLRender(SoGLRenderAction *action) {
    checkChoice();
    SoSwitch::GLRender(action);
}

void RecursionSwitch::callback(SoCallbackAction *action) {
    checkChoice();
    SoSwitch::callback(action);
}

void RecursionSwitch::getBoundingBox(SoGetBoundingBoxAction *action) {
    checkChoice();
    SoSwitch::getBoundingBox(action);
}

void RecursionSwitch::checkChoice() {
    if (choiceReported)
        return;
    int choice = whichChild.getValue();
    // Accepted choices run from SO_SWITCH_ALL (-3) up to the last child. With 2 children,
    // whichChild 2 warns, and so does -4.
    if (choice < getNumChildren() && choice >= SO_SWITCH_ALL)
        return;
    choiceReported = TRUE;
    std::string what = RecursionLocation::describe(this) + " with expression \"" +
                       expression.getValue().getString() + "\" chooses child " +
                       std::to_string(choice) + ", but has " + std::to_string(getNumChildren()) +
                       (getNumChildren() == 1 ? " child" : " children") +
                       ": nothing is traversed there (children count from 0; -1 chooses none, "
                       "-3 all)";
    const char *file = RecursionLocation::getFile(this);
    if (file[0] != '\0')
        Diagnostics::warningAt(file, RecursionLocation::getLine(this), "%s", what.c_str());
    else
        Diagnostics::warning("%s", what.c_str());
}

// Both overrides are empty, so changes to this switch start no notification, and notifications
// reaching it from below are not passed on to its parents.
void RecursionSwitch::startNotify() {}

void RecursionSwitch::notify(SoNotList *) {}

// Only the expression field is written as a line, followed by the children; whichChild is left
// out.
void RecursionSwitch::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}
