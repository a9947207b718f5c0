/*
 * Generates RecursionTranslation from the bound-node macro, over SoTranslation with its expression
 * field.
 */
#include "RecursionTranslation.h"

#include "RecursionSubNode.h"

RECURSION_BOUND_NODE_SOURCE(RecursionTranslation, SoTranslation, "Translation", &expression)
