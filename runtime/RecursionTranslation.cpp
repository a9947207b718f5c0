/*
 * Defines the translation bound to a recursion vector variable, using the shared bound-node macro.
 */
#include "runtime/RecursionTranslation.h"

#include "runtime/RecursionSubNode.h"

RECURSION_BOUND_NODE_SOURCE(RecursionTranslation, SoTranslation, "Translation", &expression)
