#include "render/BinnedRender.h"

#include <GL/gl.h>
#include <Inventor/actions/SoGLRenderAction.h>

namespace {

// The abort callback's count of nodes since the drawing was last finished.
struct Binning {
    int nodesPerFlush;
    int nodes;
    long traversed; // nodes since takeNodesTraversed last asked
};
Binning binning;

// Called at every node the action reaches: finishes after every so many.
// (Asking the action for the node itself would copy its whole current path
// each time, which costs more than the render.)
SoGLRenderAction::AbortCode countNode(void *data) {
    Binning *binning = static_cast<Binning *>(data);
    binning->traversed++;
    if (++binning->nodes >= binning->nodesPerFlush) {
        glFinish();
        binning->nodes = 0;
    }
    return SoGLRenderAction::CONTINUE;
}

} // namespace

void limitFrameBinning(SoGLRenderAction *action, int nodesPerFlush) {
    // One record serves the one off-screen render the program makes at a time.
    binning = Binning{nodesPerFlush, 0, 0};
    action->setAbortCallback(countNode, &binning);
}

long takeNodesTraversed() {
    long traversed = binning.traversed;
    binning.traversed = 0;
    return traversed;
}
