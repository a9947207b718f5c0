#ifndef TESSVANE_VIEWER_SPEED_H
#define TESSVANE_VIEWER_SPEED_H

class SoNode;
class SoSeparator;
class SoXtViewer;

// How the examiner viewer is given a recursive scene so that a redraw costs
// no more than rendering the scene once, and a scene that draws the same at
// every traversal turns without evaluating its recursion again.
//
// A scene file's camera is a child of the scene's root, and the viewer moves
// that camera: every move notifies the root, which drops the render cache
// and bounding box the root keeps (the loader switches both on), so each
// redraw would record the whole recursion into a new display list and first
// traverse it once more for the culling test. The viewer is therefore not
// given the root itself but a separator of its own that holds the root's
// children, neither caching nor culling: those up to the one holding the
// camera, then the rest in a body separator below the camera. The root is
// left as the loader made it (the program prints and releases it).
//
// Once the first picture of a static scene is on the screen, the viewer
// draws it without evaluating the recursion: where its shapes are cubes,
// from programs recorded by one traversal (batchRecordedShapes), drawn from
// GL buffers with the toolkit's own matrix calls and materials; otherwise
// from an expansion (RecursionExpandAction, made lean by leanExpansion):
// the same shapes with the same values in standard nodes, its cubes in
// batches (BatchedShapes). Either draws the same pixels. A display list of the
// recursion would be quicker still, but Mesa draws a list's primitives a
// little differently from the same calls made directly. A scene whose
// picture takes more than a few million nodes is not expanded (the
// expansion would hold as many). The viewer keeps its one graph per scene,
// whose children change, so it keeps its camera also for a scene without
// one. Any change below the root but a camera's gives the viewer the
// recursion again, to be expanded anew after its next picture.

// While the camera moves (a drag, a spin, a thumbwheel, a seek, or camera
// changes that follow each other within the rest delay), a static scene is
// drawn from instanced batches (render/InstancedShapes.h), recorded once
// after the scene is prepared as above: a motion picture costs little more
// than one instanced draw, and differs from the exact one by rounding. When
// the camera rests (the drag ends, or it has not changed for the rest
// delay), the exact picture is drawn once more, so every picture the user
// looks at still is the toolkit's own. Scenes that are not static are
// always drawn exactly.
struct MotionSettings {
    bool exactFrames = false; // draw exactly also while the camera moves
    double restDelay = 0.25;  // seconds without a camera change before the exact picture
    bool report = false;      // a note on what the batches hold once they are recorded
};

// Prepares the viewer for big scenes, once after it is built: mouse motion
// that queues up while a redraw is under way is merged into one step, and
// the camera's moves are followed as above.
void setUpViewerSpeed(SoXtViewer *viewer, const MotionSettings &motion = MotionSettings());

// Hands `root` to the viewer as described above; NULL takes the scene away.
// The viewer's camera is the scene's first camera, as with the root itself.
// One viewer at a time.
void showScene(SoXtViewer *viewer, SoSeparator *root);

#endif
