#ifndef TESSVANE_RECURSION_SWITCH_H
#define TESSVANE_RECURSION_SWITCH_H

#include "runtime/EngineLink.h"
#include "runtime/RecursionSubNode.h"

#include <Inventor/fields/SoSFString.h>
#include <Inventor/nodes/SoSubNode.h>
#include <Inventor/nodes/SoSwitch.h>

// A switch whose choice follows an expression over recursion variables; it is
// what ends a recursion. The set-up connects `whichChild` from an engine built
// for `expression`. Every action selects exactly as a standard switch; the
// set-up and tear-down traversals walk all children whatever is selected.
class RecursionSwitch : public SoSwitch {
    SO_NODE_HEADER(RecursionSwitch);

public:
    SoSFString expression; // the condition, yielding the index of the child to traverse
    long worth;            // what evaluating it costs a visit, in shapes' worth (see WorkBudget)
    EngineLink engineLink; // the engine feeding whichChild, evaluated before every choice

    static void initClass();
    RecursionSwitch();

    // Traversal: the set-up and tear-down traversals (exactly those, not
    // actions derived from them) visit every child; every other action
    // selects as a standard switch
    virtual void doAction(SoAction *action);

    // Drawing, callbacks and bounding boxes: the standard switch's, with a
    // warning when the choice names no child
    virtual void GLRender(SoGLRenderAction *action);
    virtual void callback(SoCallbackAction *action);
    virtual void getBoundingBox(SoGetBoundingBoxAction *action);

    // Picking, events, matrices and searches: the standard switch's, with
    // the choice of the moment
    virtual void pick(SoPickAction *action);
    virtual void handleEvent(SoHandleEventAction *action);
    virtual void getMatrix(SoGetMatrixAction *action);
    virtual void search(SoSearchAction *action);

    // Neither field changes nor changes below pass through this node
    virtual void startNotify();
    virtual void notify(SoNotList *list);

    // The expression line and then the children; whichChild is never written
    virtual void write(SoWriteAction *action);

    // Forgets which plain switches were warned of (their scene was released:
    // a switch made later may take one's address)
    static void forgetPlainSwitchReports();

    // The choice the switch made last outside any recursion separator (at
    // the recursion's first level) since forgetChoice; notSeen when none
    enum { notSeen = -100 };
    int getFirstLevelChoice() const { return firstLevelChoice; }
    void forgetChoice() { firstLevelChoice = notSeen; }
    // Whether a recursion that never descended was said to stop here
    bool descentReported = false;

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

private:
    virtual ~RecursionSwitch();

    // Before the choice: counts the expression's work against the action's
    // budget, warns, once, of a choice that names no child, and remembers
    // one made at the recursion's first level
    void beforeChoosing(SoAction *action);
    SbBool choiceReported; // a choice naming no child was reported
    int firstLevelChoice;  // see getFirstLevelChoice
};

#endif
