/*
 * Implements the tear-down traversal by adding three methods to the walk action's table. Recursion
 * separators are emptied child by child, calculators give back the registration of the variable
 * they were bound to, found again by its name, and colour nodes are unbound. initClass names those
 * node classes' type ids, so it must run after they are initialised.
 */
#include "runtime/RecursionDoneAction.h"

#include "runtime/RecursionBaseColor.h"
#include "runtime/RecursionCalculator.h"
#include "runtime/RecursionElement.h"
#include "runtime/RecursionSeparator.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoGroup.h>

SO_ACTION_SOURCE(RecursionDoneAction);

void RecursionDoneAction::initClass() {
    SO_ACTION_INIT_CLASS(RecursionDoneAction, RecursionWalkAction);
    SO_ACTION_ADD_METHOD(RecursionSeparator, unlinkRecursion);
    SO_ACTION_ADD_METHOD(RecursionCalculator, unregisterFields);
    SO_ACTION_ADD_METHOD(RecursionBaseColor, unbindBaseColor);
}

RecursionDoneAction::RecursionDoneAction() {
    SO_ACTION_CONSTRUCTOR(RecursionDoneAction);
}

RecursionDoneAction::~RecursionDoneAction() {}

void RecursionDoneAction::unlinkRecursion(SoAction *, SoNode *node) {
    SoGroup *group = static_cast<SoGroup *>(node);
    // Children are removed from the last one down, so the index of each child not yet removed
    // stays valid.
    for (int i = group->getNumChildren() - 1; i >= 0; i--)
        group->removeChild(i);
}

void RecursionDoneAction::unregisterFields(SoAction *, SoNode *node) {
    RecursionCalculator *rc = static_cast<RecursionCalculator *>(node);
    SbString name = rc->getExpressionField();
    if (name.getLength() == 0) // never bound: there is no registration to give back
        return;
    RecursionElement::unregisterField(SoDB::getGlobalField(SbName(name)));
}

void RecursionDoneAction::unbindBaseColor(SoAction *, SoNode *node) {
    static_cast<RecursionBaseColor *>(node)->bindVariable(NULL);
}
