#include "runtime/RecursionWalkAction.h"

#include "runtime/RecursionSwitch.h"

#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoSwitchElement.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoFile.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoLOD.h>
#include <Inventor/nodes/SoLevelOfDetail.h>

SO_ACTION_SOURCE(RecursionWalkAction);

void RecursionWalkAction::initClass() {
    SO_ACTION_INIT_CLASS(RecursionWalkAction, SoAction);
    enableElement(SoSwitchElement::getClassTypeId(), SoSwitchElement::getClassStackIndex());
    // Transform separators, arrays and multiple copies use the model matrix
    // in their doAction.
    enableElement(SoModelMatrixElement::getClassTypeId(),
                  SoModelMatrixElement::getClassStackIndex());

    SO_ACTION_ADD_METHOD(SoNode, SoAction::nullAction);
    SO_ACTION_ADD_METHOD(SoGroup, callDoAction);
    // File nodes are entered, so that the scenes they bring in are prepared
    // and released with the scene that includes them.
    SO_ACTION_ADD_METHOD(SoFile, callDoAction);
    // Level-of-detail groups choose a child from the view, which these
    // traversals do not have (SoLevelOfDetail's own traversal crashes without
    // it); every child may be shown, so every child is walked.
    SO_ACTION_ADD_METHOD(SoLOD, walkAllChildren);
    SO_ACTION_ADD_METHOD(SoLevelOfDetail, walkAllChildren);
    // A recursion switch walks all its children for the set-up and tear-down
    // traversals themselves.
    SO_ACTION_ADD_METHOD(RecursionSwitch, callDoAction);
}

RecursionWalkAction::RecursionWalkAction() {
    SO_ACTION_CONSTRUCTOR(RecursionWalkAction);
}

RecursionWalkAction::~RecursionWalkAction() {}

void RecursionWalkAction::beginTraversal(SoNode *node) {
    (*traversalMethods)[SoNode::getActionMethodIndex(node->getTypeId())](this, node);
}

void RecursionWalkAction::callDoAction(SoAction *action, SoNode *node) {
    node->doAction(action);
}

void RecursionWalkAction::walkAllChildren(SoAction *action, SoNode *node) {
    SoChildList *children = node->getChildren();
    // The count is read anew each step: a method may change the children.
    for (int i = 0; i < children->getLength(); i++)
        children->traverse(action, i, i);
}
