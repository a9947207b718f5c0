#include "runtime/RecursionWriting.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoNode.h>

namespace {

// Reaches the header and footer steps of the toolkit's written form, which
// it keeps for the classes of the written nodes themselves.
struct WrittenForm : SoBase {
    static SbBool header(const SoNode *node, SoOutput *out, SbBool isGroup) {
        return (node->*&WrittenForm::writeHeader)(out, isGroup, FALSE);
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

// In the binary format the count of fields written carries this bit when
// a description of those fields (type and name of each) follows, as the
// toolkit writes it for node classes that are not its own: a reader that
// does not know the class can then still read the node.
const unsigned short fieldsDescribed = 1 << 14;

// The binary form of the node's contents: the fields of `lines` as the
// toolkit writes fields in that format (count, descriptions, then each name
// and value), and, for a node with children, their number; the children
// follow. The reader needs the exact counts, where the ASCII form is read up
// to the closing brace.
void writeBinaryFields(const SoNode *node, SoOutput *out, std::initializer_list<SoField *> lines,
                       int numChildren, bool isGroup) {
    unsigned short count = static_cast<unsigned short>(lines.size());
    out->write(node->getIsBuiltIn() ? count : static_cast<unsigned short>(count | fieldsDescribed));
    SbName fieldName;
    if (!node->getIsBuiltIn()) {
        for (SoField *field : lines) {
            node->getFieldName(field, fieldName);
            out->write(field->getTypeId().getName().getString());
            out->write(fieldName.getString());
        }
    }
    for (SoField *field : lines) {
        node->getFieldName(field, fieldName);
        field->write(out, fieldName);
    }
    if (isGroup)
        out->write(numChildren);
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
    // A node with a list of children (a group) is marked as one in the
    // binary header, else the reader does not read its children; the ASCII
    // form is the same either way.
    bool isGroup = children != NULL;
    if (WrittenForm::header(node, out, isGroup)) // written before: a reference stands instead
        return;
    if (out->isBinary())
        writeBinaryFields(node, out, lines, numChildren, isGroup);
    else
        for (SoField *field : lines)
            writeFieldLine(node, out, *field);
    if (numChildren > 0)
        children->traverse(action, 0, numChildren - 1); // at the level the header opened
    WrittenForm::footer(node, out);
}
