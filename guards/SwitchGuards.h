#ifndef TESSVANE_SWITCH_GUARDS_H
#define TESSVANE_SWITCH_GUARDS_H

class SoSwitch;

// The toolkit's switch, told to inherit its choice (whichChild -2, also what
// a RecursionSwitch's expression may yield), takes the choice of the switch
// above it modulo its own number of children: a switch without children
// divides by zero and ends the process. SwitchGuards.cpp replaces
// SoSwitch::doChild: such a switch traverses nothing, which is all it has;
// every other switch is the toolkit's own.
namespace SwitchGuards {
// Called at every traversal of a switch before it chooses, so that the
// runtime can warn of a choice that names no child at the switch's line
typedef void ChoiceWatcher(const SoSwitch *node);
void setChoiceWatcher(ChoiceWatcher *watcher);
} // namespace SwitchGuards

#endif
