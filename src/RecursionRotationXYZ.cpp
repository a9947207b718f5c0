/*
 * Generates RecursionRotationXYZ from the bound-node macro, over SoRotationXYZ with axis and
 * expression.
 */
#include "RecursionRotationXYZ.h"

#include "RecursionSubNode.h"

RECURSION_BOUND_NODE_SOURCE(RecursionRotationXYZ, SoRotationXYZ, "RotationXYZ", &axis, &expression)
