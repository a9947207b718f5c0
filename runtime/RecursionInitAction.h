#ifndef TESSVANE_RECURSION_INIT_ACTION_H
#define TESSVANE_RECURSION_INIT_ACTION_H

#include "runtime/RecursionWalkAction.h"

// The set-up traversal, applied once to every freshly read scene. It switches
// caching and culling off in every separator except those named "Cache", wires
// calculator and switch expressions to engines, and binds the transform,
// colour and random nodes to their variables. It never enters a recursion separator,
// which is what keeps it from following a cycle.
class RecursionInitAction : public RecursionWalkAction {
    SO_ACTION_HEADER(RecursionInitAction);

public:
    static void initClass();
    RecursionInitAction();
    virtual ~RecursionInitAction();

    // How many set-up actions this process has built (the loader keeps one)
    static int getNumConstructed() { return numConstructed; }

private:
    static void disableCache(SoAction *action, SoNode *node);
    static void setupCalculator(SoAction *action, SoNode *node);
    static void setupSwitch(SoAction *action, SoNode *node);
    static void setupTranslation(SoAction *action, SoNode *node);
    static void setupScale(SoAction *action, SoNode *node);
    static void setupRotationXYZ(SoAction *action, SoNode *node);
    static void setupBaseColor(SoAction *action, SoNode *node);
    static void setupRandomField(SoAction *action, SoNode *node);

    static int numConstructed;
};

#endif
