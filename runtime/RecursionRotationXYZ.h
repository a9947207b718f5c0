#ifndef TESSVANE_RECURSIONROTATIONXYZ_H
#define TESSVANE_RECURSIONROTATIONXYZ_H

#include "runtime/RecursionSubNode.h"

#include <Inventor/fields/SoSFString.h>
#include <Inventor/nodes/SoRotationXYZ.h>
#include <Inventor/nodes/SoSubNode.h>

// A single-axis rotation whose angle follows a recursion variable.
// The set-up connects `angle` from the scalar variable that `expression` names, so
// every traversal applies the variable's value of that moment.
class RecursionRotationXYZ : public SoRotationXYZ {
    SO_NODE_HEADER(RecursionRotationXYZ);

public:
    SoSFString expression; // name of the scalar variable, used whole (no blanks removed)

    static void initClass();
    RecursionRotationXYZ();

    // Changes of the variable leave the node as it is (see RECURSION_BOUND_NODE_SOURCE)
    virtual void notify(SoNotList *list);

    // Written form: the axis and expression lines, never the connected `angle`
    virtual void write(SoWriteAction *action);

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

private:
    virtual ~RecursionRotationXYZ();
};

#endif
