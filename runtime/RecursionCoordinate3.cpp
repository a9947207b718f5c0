/*
 * Registers the coordinate node class as a kind of SoCoordinate3 and builds each instance with
 * notification switched off.
 */
#include "runtime/RecursionCoordinate3.h"

#include "runtime/RecursionSubNode.h"

SO_NODE_SOURCE(RecursionCoordinate3);

void RecursionCoordinate3::initClass() {
    SO_NODE_INIT_CLASS(RecursionCoordinate3, SoCoordinate3, "Coordinate3");
}

RecursionCoordinate3::RecursionCoordinate3() {
    SO_NODE_CONSTRUCTOR(RecursionCoordinate3);
    enableNotify(FALSE);
}

RECURSION_LOCATED_SOURCE(RecursionCoordinate3, SoCoordinate3)
