/*
 * Generates RecursionScale from the bound-node macro, over SoScale with its expression field.
 */
#include "RecursionScale.h"

#include "RecursionSubNode.h"

RECURSION_BOUND_NODE_SOURCE(RecursionScale, SoScale, "Scale", &expression)
