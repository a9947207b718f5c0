#ifndef TESSVANE_RECURSION_WALK_ACTION_H
#define TESSVANE_RECURSION_WALK_ACTION_H

#include <Inventor/actions/SoSubAction.h>

// What the set-up and the tear-down traversals share: they visit the scene
// as it was read, not as a view shows it. Every child of a switch (recursion
// switches included) and of a level-of-detail group is walked whatever is
// selected, so that everything below is prepared and released; groups and
// File nodes are entered; everything else is passed by. Subclasses add the
// methods for the nodes they act on to the table they inherit from here.
class RecursionWalkAction : public SoAction {
    SO_ACTION_HEADER(RecursionWalkAction);

public:
    static void initClass();

protected:
    RecursionWalkAction();
    virtual ~RecursionWalkAction();

    // Dispatches the root through the method table like any node below it
    virtual void beginTraversal(SoNode *node);

    // Table methods for subclasses: the node's own doAction; every child
    static void callDoAction(SoAction *action, SoNode *node);
    static void walkAllChildren(SoAction *action, SoNode *node);
};

#endif
