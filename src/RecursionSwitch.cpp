#include "RecursionSwitch.h"

#include "RecursionSubNode.h"

#include "RecursionWriting.h"

SO_NODE_SOURCE(RecursionSwitch);

void RecursionSwitch::initClass() {
    SO_NODE_INIT_CLASS(RecursionSwitch, SoSwitch, "Switch");
}

RecursionSwitch::RecursionSwitch() {
    SO_NODE_CONSTRUCTOR(RecursionSwitch);
    SO_NODE_ADD_FIELD(expression, (""));
}

RECURSION_LOCATED_SOURCE(RecursionSwitch, SoSwitch)

void RecursionSwitch::startNotify() {}

void RecursionSwitch::notify(SoNotList *) {}

void RecursionSwitch::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}
