#include "RecursionLocation.h"

#include <Inventor/SbString.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPath.h>
#include <Inventor/nodes/SoNode.h>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

struct Place {
    std::string file;
    int line;
};

// Nodes that were read, and where. Entries are dropped when their nodes are
// deleted, so an address used again by a new node never inherits a place.
std::unordered_map<const SoNode *, Place> &places() {
    static std::unordered_map<const SoNode *, Place> table;
    return table;
}

} // namespace

void RecursionLocation::record(const SoNode *node, const SoInput *in) {
    // The input describes where it reads as "\tOccurred at line N in FILE",
    // the innermost file first.
    SbString where;
    in->getLocationString(where);
    const char *text = where.getString();
    int line = 0, consumed = 0;
    const char *lead = strstr(text, "line ");
    if (lead == NULL || sscanf(lead, "line %d in %n", &line, &consumed) != 1 || consumed == 0)
        return;
    const char *file = lead + consumed;
    const char *end = strchr(file, '\n');
    std::string name(file, end != NULL ? end - file : strlen(file));
    if (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    places()[node] = Place{name, line};
}

void RecursionLocation::forget(const SoNode *node) {
    places().erase(node);
}

const char *RecursionLocation::getFile(const SoNode *node) {
    auto found = places().find(node);
    return found == places().end() ? "" : found->second.file.c_str();
}

int RecursionLocation::getLine(const SoNode *node) {
    auto found = places().find(node);
    return found == places().end() ? 0 : found->second.line;
}

const SoNode *RecursionLocation::nearestPlaced(const SoPath *path) {
    if (path == NULL || places().empty())
        return NULL;
    for (int i = path->getLength() - 1; i >= 0; i--) {
        const SoNode *node = path->getNode(i);
        if (places().count(node) != 0)
            return node;
    }
    return NULL;
}

std::string RecursionLocation::describe(const SoNode *node) {
    std::string text = node->getTypeId().getName().getString();
    if (node->getName().getLength() > 0)
        text += std::string(" \"") + node->getName().getString() + "\"";
    return text;
}
