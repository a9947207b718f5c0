#include "app/LeanExpansion.h"

#include "render/BatchedShapes.h"

#include "runtime/Recursion.h"

#include <Inventor/nodes/SoSeparator.h>
#include <unordered_set>
#include <vector>

namespace {

// A separator that does nothing but open and close a state level.
bool isPlainSeparator(SoNode *node) {
    if (node->getTypeId() != SoSeparator::getClassTypeId())
        return false;
    SoSeparator *separator = static_cast<SoSeparator *>(node);
    return separator->renderCaching.getValue() == SoSeparator::OFF &&
           separator->renderCulling.getValue() == SoSeparator::OFF &&
           separator->getName().getLength() == 0;
}

struct Leaner {
    std::unordered_set<SoNode *> scene; // nodes the expansion shares with the scene

    // Appends what `node` draws to `into`; `atEnd` when nothing follows it
    // before the end of a plain separator.
    void place(SoNode *node, std::vector<SoNode *> &into, bool atEnd) {
        SoChildList *children = node->getChildren();
        if (children == NULL || scene.count(node) > 0 ||
            node->isOfType(BatchedShapes::getClassTypeId())) {
            into.push_back(node);
        } else if (node->getTypeId() == SoGroup::getClassTypeId() ||
                   (atEnd && isPlainSeparator(node))) {
            placeChildren(node, into, atEnd);
        } else {
            into.push_back(copyGroup(node));
        }
    }

    void placeChildren(SoNode *group, std::vector<SoNode *> &into, bool atEnd) {
        SoChildList *children = group->getChildren();
        int count = children->getLength();
        for (int i = 0; i < count; i++)
            place((*children)[i], into, atEnd && i == count - 1);
    }

    // A new group of the same kind and fields with the lean children.
    SoGroup *copyGroup(SoNode *group) {
        SoGroup *copy = static_cast<SoGroup *>(group->getTypeId().createInstance());
        copy->copyFieldValues(group);
        copy->setName(group->getName());
        std::vector<SoNode *> children;
        placeChildren(group, children, isPlainSeparator(group));
        for (SoNode *child : children)
            copy->addChild(child);
        return copy;
    }
};

} // namespace

SoSeparator *leanExpansion(SoSeparator *expansion, SoNode *root) {
    Leaner leaner;
    std::vector<SoNode *> nodes = reachableNodes(root);
    leaner.scene.insert(nodes.begin(), nodes.end());
    SoSeparator *lean = static_cast<SoSeparator *>(leaner.copyGroup(expansion));
    lean->ref();
    return lean;
}
