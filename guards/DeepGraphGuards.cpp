// Guards for graphs unrolled from deep recursions, where a few nodes stand in
// hundreds of thousands of places:
// - A path enters itself in the child list of every node on it, once per
//   time the node occurs on the path, so that inserting or removing a child
//   can correct it. A path through an unrolled recursion holds the same few
//   nodes once per level, so their child lists hold the path as many times
//   as the recursion is deep. SoPath::truncate, which a path calls when it
//   is shortened or deleted, takes each entry out of its list by finding the
//   first one and moving every entry behind it: a picked point 100,000
//   levels deep took over a minute to delete. The entries of one path are
//   alike, so taking out the last one instead leaves the same list, and a
//   path's own entries, which it entered last, are found and removed at the
//   end in constant time.
// - A node's parents are entered in its list of auditors. A node shared by
//   every level of an unrolled recursion has as many parents as levels, and
//   they are freed in the reverse order of their entries, while
//   SoBase::removeAuditor looks for each from the front: freeing a
//   300,000-level expansion took a minute and a half. The entries of one
//   auditor and type are alike, so the last one is removed, found from the
//   end.
// - Every name keeps the list of the nodes of that name in the order they
//   were named, and SoBase::removeName, which a node calls when it is freed
//   or renamed, looks for the node from the front. The nodes of a graph are
//   freed last first, so freeing 120,000 nodes of one DEF name took 6 s, and
//   a scene file of 600,000 would take minutes. A node stands in its name's
//   list once, so the replacement looks from the end: the same entry, found
//   at once where the last ones go first.

#include "guards/ToolkitGuard.h"

#include <Inventor/SbDict.h>
#include <Inventor/SoPath.h>
#include <Inventor/misc/SoAuditorList.h>
#include <Inventor/misc/SoBase.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoNode.h>

namespace {

const ToolkitGuard truncatePathGuard("_ZN6SoPath8truncateEii");
const ToolkitGuard removeAuditorGuard("_ZN6SoBase13removeAuditorEPvN8SoNotRec4TypeE");
const ToolkitGuard removeNameGuard("_ZN6SoBase10removeNameEPS_PKc");

// The paths a child list keeps up to date. The list is private to the
// toolkit's class; an explicit instantiation may name a private member, so
// this template hands out a pointer to it, checked by the compiler.
struct PathAuditors {
    typedef SbPList SoChildList::*Member;
    friend Member member(PathAuditors);
};
template <PathAuditors::Member M> struct Expose {
    friend PathAuditors::Member member(PathAuditors) { return M; }
};
template struct Expose<&SoChildList::auditors>;

// Takes the last entry of `path` out of the paths `children` keeps up to date.
void removeLastEntry(SoChildList *children, SoPath *path) {
    SbPList &paths = children->*member(PathAuditors());
    for (int i = paths.getLength() - 1; i >= 0; i--) {
        if (paths[i] == path) {
            paths.remove(i);
            return;
        }
    }
}

} // namespace

void SoPath::truncate(int start, SbBool doNotify) {
    typedef void Function(SoPath *, int, SbBool);
    static Function *toolkit = truncatePathGuard.original<Function>();
    if (!doAuditors) {
        toolkit(this, start, doNotify);
        return;
    }
    for (int i = getFullLength() - 1; i >= start; i--) {
        SoChildList *children = nodes[i]->getChildren();
        if (children != NULL)
            removeLastEntry(children, this);
    }
    // The toolkit's own truncation does the rest; with the entries gone it
    // must neither look for them nor notify, which happens here.
    doAuditors = FALSE;
    toolkit(this, start, FALSE);
    doAuditors = TRUE;
    if (doNotify)
        startNotify();
}

void SoBase::removeAuditor(void *auditor, SoNotRec::Type type) {
    for (int i = auditors.getLength() - 1; i >= 0; i--) {
        if (auditors.getObject(i) == auditor && auditors.getType(i) == type) {
            auditors.remove(i);
            return;
        }
    }
}

void SoBase::removeName(SoBase *base, const char *name) {
    base->writeStuff.hasName = 0;
    void *nodes;
    if (nameObjDict->find(reinterpret_cast<unsigned long>(name), nodes)) {
        SbPList &list = *static_cast<SbPList *>(nodes);
        for (int i = list.getLength() - 1; i >= 0; i--) {
            if (list[i] == base) {
                list.remove(i);
                break;
            }
        }
    }
    objNameDict->remove(reinterpret_cast<unsigned long>(base));
}
