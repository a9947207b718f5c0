#include "runtime/RecursionRotationXYZ.h"

#include "runtime/RecursionSubNode.h"

RECURSION_BOUND_NODE_SOURCE(RecursionRotationXYZ, SoRotationXYZ, "RotationXYZ", &axis, &expression)
