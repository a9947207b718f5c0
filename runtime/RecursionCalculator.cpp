/*
 * Implements the assignment node. Each visit brings the linked engine up to date, then copies its
 * scalar or vector result into the bound global field, and an unbound node does nothing.
 * Notification stays off, and writing emits only the expression.
 */
#include "runtime/RecursionCalculator.h"

#include "runtime/RecursionSubNode.h"

#include "runtime/RecursionWriting.h"

SO_NODE_SOURCE(RecursionCalculator);

void RecursionCalculator::initClass() {
    SO_NODE_INIT_CLASS(RecursionCalculator, SoNode, "Node");
}

RecursionCalculator::RecursionCalculator() : field(NULL) {
    SO_NODE_CONSTRUCTOR(RecursionCalculator);
    SO_NODE_ADD_FIELD(value, (0));
    SO_NODE_ADD_FIELD(value3, (0, 0, 0));
    SO_NODE_ADD_FIELD(expression, (""));
    enableNotify(FALSE);
}

RECURSION_LOCATED_SOURCE(RecursionCalculator, SoNode)

void RecursionCalculator::doAction(SoAction *) {
    if (field == NULL) // unbound: the set-up has said why
        return;
    // The engine's output is brought up to date before value or value3 is read below.
    engineLink.update();
    // Any bound field that is not a float is cast to a vector field.
    if (field->getTypeId() == SoSFFloat::getClassTypeId())
        static_cast<SoSFFloat *>(field)->setValue(value.getValue());
    else
        static_cast<SoSFVec3f *>(field)->setValue(value3.getValue());
}

void RecursionCalculator::startNotify() {}

void RecursionCalculator::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}

RECURSION_EVERY_ACTION_SOURCE(RecursionCalculator)
