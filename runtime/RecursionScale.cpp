/*
 * Defines the scale whose factors follow the vector variable that expression names.
 */
#include "runtime/RecursionScale.h"

#include "runtime/RecursionSubNode.h"

RECURSION_BOUND_NODE_SOURCE(RecursionScale, SoScale, "Scale", &expression)
