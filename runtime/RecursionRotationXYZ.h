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

    // The angles the traversals since forgetAngles turned by: whether one
    // lay within -2π..2π, and the lowest and highest of those that did not
    struct AnglesSeen {
        bool inside = false;
        bool outside = false;
        float low = 0.0f, high = 0.0f;
    };
    const AnglesSeen &getAnglesSeen() const { return seen; }
    void forgetAngles() { seen = AnglesSeen(); }
    // Whether the angles were said to look like degrees (once per node)
    bool degreesReported = false;

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

    // Traversal: notes the angle of the visit, then turns as the toolkit's
    // rotation does
    virtual void doAction(SoAction *action);
    virtual void GLRender(SoGLRenderAction *action);
    virtual void callback(SoCallbackAction *action);
    virtual void getBoundingBox(SoGetBoundingBoxAction *action);
    virtual void getMatrix(SoGetMatrixAction *action);
    virtual void pick(SoPickAction *action);

private:
    virtual ~RecursionRotationXYZ();

    void noteAngle();
    AnglesSeen seen;
};

#endif
