#ifndef TESSVANE_RECURSION_WRITING_H
#define TESSVANE_RECURSION_WRITING_H

#include <initializer_list>

class SoField;
class SoNode;
class SoWriteAction;

// The written form of the nodes whose fields the set-up connects: the header,
// one line for each field of `lines` (its name, a blank and its value; a
// string field quoted, any other field as the text its value reads as), the
// node's children if it has any, and the footer. The connected fields are
// never written. A node written before gets a reference instead, as the
// toolkit writes shared nodes. In the toolkit's binary format the same
// fields and children are written in that format's form, so that the file
// reads back to the same scene.
void writeExpressionNode(SoNode *node, SoWriteAction *action,
                         std::initializer_list<SoField *> lines);

#endif
