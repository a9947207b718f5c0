#include "runtime/RecursionLocation.h"

#include "guards/ToolkitGuard.h"
#include "runtime/SceneGraph.h"

#include <Inventor/SbString.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPath.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoSwitch.h>
#include <cstdio>
#include <cstring>
#include <deque>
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

// The toolkit's shapes and switches that were read, and where: many more than the
// runtime's nodes, so each holds a number for its file
struct ShapePlace {
    uint32_t file;
    int line;
};
std::unordered_map<const SoNode *, ShapePlace> &shapePlaces() {
    static std::unordered_map<const SoNode *, ShapePlace> table;
    return table;
}
std::deque<std::string> &shapeFiles() {
    static std::deque<std::string> files;
    return files;
}

// Where `in` reads now: false when it cannot say
bool whereReading(const SoInput *in, std::string &file, int &line) {
    // The input describes where it reads as "\tOccurred at line N in FILE",
    // the innermost file first.
    SbString where;
    in->getLocationString(where);
    const char *text = where.getString();
    int consumed = 0;
    const char *lead = strstr(text, "line ");
    if (lead == NULL || sscanf(lead, "line %d in %n", &line, &consumed) != 1 || consumed == 0)
        return false;
    const char *name = lead + consumed;
    const char *end = strchr(name, '\n');
    file.assign(name, end != NULL ? end - name : strlen(name));
    if (file.compare(0, 2, "./") == 0)
        file.erase(0, 2);
    return true;
}

// Remembers where a toolkit node is read
void recordToolkitNode(const SoNode *node, const SoInput *in) {
    std::string file;
    int line = 0;
    if (!whereReading(in, file, line))
        return;
    std::deque<std::string> &files = shapeFiles();
    uint32_t number = uint32_t(files.size());
    for (uint32_t i = 0; i < files.size(); i++)
        if (files[i] == file)
            number = i; // few files: the scene and what File nodes bring in
    if (number == files.size())
        files.push_back(file);
    shapePlaces()[node] = ShapePlace{number, line};
}

} // namespace

// The toolkit reads a node that holds no children by
// SoFieldContainer::readInstance and a group by SoGroup::readInstance: the
// place of each shape, camera and switch is recorded on the way, so that
// what is reported about one when it is drawn, checked or exported names
// its line.
// The runtime's own nodes record theirs themselves. Text read from memory
// has no file to name.
static const ToolkitGuard readInstanceGuard("_ZN16SoFieldContainer12readInstanceEP7SoInputt");
SbBool SoFieldContainer::readInstance(SoInput *in, unsigned short flags) {
    typedef SbBool Function(SoFieldContainer *, SoInput *, unsigned short);
    static Function *toolkit = readInstanceGuard.original<Function>();
    if (in->getCurFile() != NULL &&
        (isOfType(SoShape::getClassTypeId()) || isOfType(SoCamera::getClassTypeId())))
        recordToolkitNode(static_cast<const SoNode *>(this), in);
    return toolkit(this, in, flags);
}

static const ToolkitGuard readGroupGuard("_ZN7SoGroup12readInstanceEP7SoInputt");
SbBool SoGroup::readInstance(SoInput *in, unsigned short flags) {
    typedef SbBool Function(SoGroup *, SoInput *, unsigned short);
    static Function *toolkit = readGroupGuard.original<Function>();
    if (in->getCurFile() != NULL && isOfType(SoSwitch::getClassTypeId()))
        recordToolkitNode(this, in);
    return toolkit(this, in, flags);
}

void RecursionLocation::record(const SoNode *node, const SoInput *in) {
    std::string file;
    int line = 0;
    if (whereReading(in, file, line))
        places()[node] = Place{file, line};
}

void RecursionLocation::forgetShapes(SoNode *root) {
    if (shapePlaces().empty())
        return;
    for (SoNode *node : reachableNodes(root))
        shapePlaces().erase(node);
}

void RecursionLocation::forget(const SoNode *node) {
    places().erase(node);
}

const char *RecursionLocation::getFile(const SoNode *node) {
    auto found = places().find(node);
    if (found != places().end())
        return found->second.file.c_str();
    auto shape = shapePlaces().find(node);
    return shape == shapePlaces().end() ? "" : shapeFiles()[shape->second.file].c_str();
}

int RecursionLocation::getLine(const SoNode *node) {
    auto found = places().find(node);
    if (found != places().end())
        return found->second.line;
    auto shape = shapePlaces().find(node);
    return shape == shapePlaces().end() ? 0 : shape->second.line;
}

const SoNode *RecursionLocation::nearestPlaced(const SoPath *path) {
    if (path == NULL || (places().empty() && shapePlaces().empty()))
        return NULL;
    for (int i = path->getLength() - 1; i >= 0; i--) {
        const SoNode *node = path->getNode(i);
        if (places().count(node) != 0 || shapePlaces().count(node) != 0)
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
