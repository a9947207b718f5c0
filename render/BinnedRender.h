#ifndef TESSVANE_BINNED_RENDER_H
#define TESSVANE_BINNED_RENDER_H

class SoGLRenderAction;

// Bounds the memory a software rasteriser takes for one frame.
//
// Mesa's software rasteriser does not draw at each call: it sorts everything
// a frame draws into tiles of the image ("binning") and rasterises the tiles
// when the frame is flushed, so one render of a big recursion holds every
// shape's triangles at once (about 70 MB for a million cubes). Finishing
// the drawing after every so many nodes the render action passes makes it
// rasterise what it has binned so far; the pixels are the same, since each
// shape is still drawn in order over what was drawn before it. (A flush
// alone hands the tiles to the rasteriser's threads and bins on meanwhile,
// so several part frames may still be held at once.) Nodes are counted, not
// shapes: the action tells only how far it is, not at what node.
//
// After this call `action` finishes OpenGL's drawing after every
// `nodesPerFlush` nodes it traverses. It uses the action's abort callback,
// which it must not have otherwise, and serves one action at a time: a later
// call takes over.
void limitFrameBinning(SoGLRenderAction *action, int nodesPerFlush = 50000);

// The nodes the action of the last limitFrameBinning has traversed since
// this was last called (a shape drawn by BatchedShapes counts as a node).
long takeNodesTraversed();

#endif
