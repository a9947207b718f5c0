#include "RecursionSwitch.h"

#include "RecursionSubNode.h"

#include "RecursionDoneAction.h"
#include "RecursionInitAction.h"
#include "RecursionWriting.h"

#include <Inventor/misc/SoChildList.h>

SO_NODE_SOURCE(RecursionSwitch);

void RecursionSwitch::initClass() {
    SO_NODE_INIT_CLASS(RecursionSwitch, SoSwitch, "Switch");
}

RecursionSwitch::RecursionSwitch() {
    SO_NODE_CONSTRUCTOR(RecursionSwitch);
    SO_NODE_ADD_FIELD(expression, (""));
}

RECURSION_LOCATED_SOURCE(RecursionSwitch, SoSwitch)

void RecursionSwitch::doAction(SoAction *action) {
    SoType type = action->getTypeId();
    if (type != RecursionInitAction::getClassTypeId() &&
        type != RecursionDoneAction::getClassTypeId()) {
        SoSwitch::doAction(action);
        return;
    }
    // The count is read anew each step: a child's method may change the children.
    for (int i = 0; i < getNumChildren(); i++)
        children->traverse(action, i, i);
}

void RecursionSwitch::startNotify() {}

void RecursionSwitch::notify(SoNotList *) {}

void RecursionSwitch::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}
