#include "RecursionRotationXYZ.h"

#include "RecursionWriting.h"

SO_NODE_SOURCE(RecursionRotationXYZ);

void RecursionRotationXYZ::initClass() {
    SO_NODE_INIT_CLASS(RecursionRotationXYZ, SoRotationXYZ, "RotationXYZ");
}

RecursionRotationXYZ::RecursionRotationXYZ() {
    SO_NODE_CONSTRUCTOR(RecursionRotationXYZ);
    SO_NODE_ADD_FIELD(expression, (""));
    enableNotify(FALSE);
}

RecursionRotationXYZ::~RecursionRotationXYZ() {}

void RecursionRotationXYZ::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&axis, &expression});
}
