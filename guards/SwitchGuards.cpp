// The guard for a switch that inherits its choice and has no children (see
// SwitchGuards.h).

#include "guards/SwitchGuards.h"

#include "guards/ToolkitGuard.h"

#include <Inventor/nodes/SoSwitch.h>

namespace {
const ToolkitGuard switchChildGuard("_ZN8SoSwitch7doChildEP8SoActioni");
SwitchGuards::ChoiceWatcher *choiceWatcher = nullptr;
} // namespace

void SwitchGuards::setChoiceWatcher(ChoiceWatcher *watcher) {
    choiceWatcher = watcher;
}

// A choice by path (matchIndex >= 0) names a child; an inherited one is taken
// modulo the number of children, of which there must be one.
void SoSwitch::doChild(SoAction *action, int matchIndex) {
    static auto *toolkit = switchChildGuard.original<void(SoSwitch *, SoAction *, int)>();
    if (choiceWatcher != nullptr)
        choiceWatcher(this);
    if (matchIndex < 0 && whichChild.getValue() == SO_SWITCH_INHERIT && getNumChildren() == 0)
        return;
    toolkit(this, action, matchIndex);
}
