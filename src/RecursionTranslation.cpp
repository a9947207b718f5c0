#include "RecursionTranslation.h"

#include "RecursionWriting.h"

SO_NODE_SOURCE(RecursionTranslation);

void RecursionTranslation::initClass() {
    SO_NODE_INIT_CLASS(RecursionTranslation, SoTranslation, "Translation");
}

RecursionTranslation::RecursionTranslation() {
    SO_NODE_CONSTRUCTOR(RecursionTranslation);
    SO_NODE_ADD_FIELD(expression, (""));
    enableNotify(FALSE);
}

RecursionTranslation::~RecursionTranslation() {}

void RecursionTranslation::write(SoWriteAction *action) {
    writeExpressionNode(this, action, {&expression});
}
