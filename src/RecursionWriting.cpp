#include "RecursionWriting.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoNode.h>

namespace {

// Reaches the header and footer steps of the toolkit's written form, which
// it keeps for the classes of the written nodes themselves.
struct WrittenForm : SoBase {
    static SbBool header(const SoNode *node, SoOutput *out) {
        return (node->*&WrittenForm::writeHeader)(out, FALSE, FALSE);
    }
    static void footer(const SoNode *node, SoOutput *out) {
        (node->*&WrittenForm::writeFooter)(out);
    }
};

// One field line at the current indentation (the header has opened one
// level for the node's contents).
void writeFieldLine(const SoNode *node, SoOutput *out, SoField &field) {
    SbName fieldName;
    node->getFieldName(&field, fieldName);
    out->indent();
    out->write(fieldName.getString());
    out->write(" ");
    if (field.isOfType(SoSFString::getClassTypeId())) {
        out->write(static_cast<SoSFString &>(field).getValue());
    } else {
        SbString text;
        field.get(text);
        out->write(text.getString());
    }
    out->write("\n");
}

} // namespace

void writeExpressionNode(SoNode *node, SoWriteAction *action,
                         std::initializer_list<SoField *> lines) {
    SoOutput *out = action->getOutput();
    SoChildList *children = node->getChildren();
    int numChildren = children != NULL ? children->getLength() : 0;
    if (out->getStage() != SoOutput::WRITE) { // counting references
        node->addWriteReference(out, FALSE);
        if (numChildren > 0)
            children->traverse(action, 0, numChildren - 1);
        return;
    }
    if (WrittenForm::header(node, out)) // written before: a reference stands instead
        return;
    for (SoField *field : lines)
        writeFieldLine(node, out, *field);
    if (numChildren > 0)
        children->traverse(action, 0, numChildren - 1); // at the level the header opened
    WrittenForm::footer(node, out);
}
