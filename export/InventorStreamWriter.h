#ifndef TESSVANE_INVENTOR_STREAM_WRITER_H
#define TESSVANE_INVENTOR_STREAM_WRITER_H

#include "runtime/RecursionExpandAction.h"

#include <cstdio>
#include <string>
#include <unordered_map>

class SoNode;

// Writes the result of a RecursionExpandAction as an Inventor 2.1 ASCII file
// while the traversal goes (RecursionExpandAction::setWriter), in the
// toolkit's own text: every node is written by the toolkit's write action,
// alone, and its lines indented to their place. Groups are written open,
// their children as they come, then closed.
//
// A shared node is written in full at its first place, defined under a name
// of the toolkit's unique kind ("+N", or "Name+N" for a node named Name,
// which is read back as a node named Name), and used by that name at later
// places; the unique names the toolkit gives inside a node's text are
// numbered on from the same count, so that no two definitions share a name.
// The texts of group headers are kept per node of the scene, so that the
// toolkit writes each only once.
//
// Memory grows with the distinct shared nodes, not with the result.
class InventorStreamWriter : public ExpansionWriter {
public:
    explicit InventorStreamWriter(FILE *file);
    void beginGroup(SoGroup *group, SoNode *original) override;
    void endGroup() override;
    void placeNode(SoNode *node, bool shared) override;
    // Writes what is left; false when a write failed (errno tells why)
    bool finish();

private:
    // The toolkit's text of a node alone, without the file header
    static std::string textOf(SoNode *node);
    // Writes `text` with its lines indented `level` deeper
    void writeText(const std::string &text, int level);
    void indent(int level);
    void flushWhenFull();
    // Names the definitions inside a node's text from the writer's count
    std::string renumbered(const std::string &text);

    FILE *file;
    bool ok = true;
    std::string buffer;
    int level = 0;
    long nextName = 0;
    std::unordered_map<SoNode *, std::string> placed;  // shared node: its name
    std::unordered_map<SoNode *, std::string> headers; // group header texts by scene node
};

#endif
