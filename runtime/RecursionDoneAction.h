#ifndef TESSVANE_RECURSION_DONE_ACTION_H
#define TESSVANE_RECURSION_DONE_ACTION_H

#include "runtime/RecursionWalkAction.h"

// The tear-down traversal, applied to a scene root before it is released. It
// gives back every calculator's variable registration, lets every colour
// node go of its variable and empties every recursion separator, which
// breaks the scene's cycles so that releasing the root frees the whole graph.
class RecursionDoneAction : public RecursionWalkAction {
    SO_ACTION_HEADER(RecursionDoneAction);

public:
    static void initClass();
    RecursionDoneAction();
    virtual ~RecursionDoneAction();

private:
    static void unlinkRecursion(SoAction *action, SoNode *node);
    static void unregisterFields(SoAction *action, SoNode *node);
    static void unbindBaseColor(SoAction *action, SoNode *node);
};

#endif
