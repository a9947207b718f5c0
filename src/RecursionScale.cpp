#include "RecursionScale.h"

#include "RecursionWriting.h"

SO_NODE_SOURCE(RecursionScale);

void RecursionScale::initClass() {
    SO_NODE_INIT_CLASS(RecursionScale, SoScale, "Scale");
}

RecursionScale::RecursionScale() {
    SO_NODE_CONSTRUCTOR(RecursionScale);
    SO_NODE_ADD_FIELD(expression, (""));
    enableNotify(FALSE);
}

RecursionScale::~RecursionScale() {}

void RecursionScale::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}
