/*
 * Records, at every traversal, the angle the rotation turns by and then turns as the toolkit's
 * rotation does. An angle within -2π..2π only sets a flag, a finite angle beyond that range widens
 * a low and high range, and an infinite or NaN angle is not recorded.
 */
#include "runtime/RecursionRotationXYZ.h"

#include "runtime/RecursionSubNode.h"

#include <algorithm>
#include <cmath>

RECURSION_BOUND_NODE_SOURCE(RecursionRotationXYZ, SoRotationXYZ, "RotationXYZ", &axis, &expression)

void RecursionRotationXYZ::noteAngle() {
    float value = angle.getValue();
    if (std::fabs(value) <= 2.0f * (float)M_PI) {
        seen.inside = true;
    } else if (std::isfinite(value)) {
        // The first outside angle, say 9.0, sets both ends, and a later -8.0 then lowers only low.
        seen.low = seen.outside ? std::min(seen.low, value) : value;
        seen.high = seen.outside ? std::max(seen.high, value) : value;
        seen.outside = true;
    }
}

#define RECURSION_NOTE_ANGLE_IN(method, ActionType)                                                \
    void RecursionRotationXYZ::method(ActionType *action) {                                        \
        noteAngle();                                                                               \
        SoRotationXYZ::method(action);                                                             \
    }

RECURSION_NOTE_ANGLE_IN(doAction, SoAction)
RECURSION_NOTE_ANGLE_IN(GLRender, SoGLRenderAction)
RECURSION_NOTE_ANGLE_IN(callback, SoCallbackAction)
RECURSION_NOTE_ANGLE_IN(getBoundingBox, SoGetBoundingBoxAction)
RECURSION_NOTE_ANGLE_IN(getMatrix, SoGetMatrixAction)
RECURSION_NOTE_ANGLE_IN(pick, SoPickAction)
