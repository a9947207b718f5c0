#ifndef TESSVANE_CAMERA_CHECKS_H
#define TESSVANE_CAMERA_CHECKS_H

#include <Inventor/actions/SoCallbackAction.h>
#include <limits>

class SoCamera;
class SoNode;

// Mistakes of a scene's own camera that spoil an off-screen picture without
// a word from the toolkit, warned of once each per run at the camera's
// line (by `--check` and before every off-screen picture; the viewer adds
// its own headlight and, with the standard view, its own clipping planes):
//
// - a camera and no light of the scene's own: the headlight that a scene
//   without a camera gets is not added, and the model is drawn unlit,
//   almost black (not when --headlight adds it, or the scene draws in base
//   colours, LightModel BASE_COLOR);
// - near and far planes between which some shapes are not drawn at all:
//   each shape's bounding box, met after the camera, is measured along the
//   camera's view, and one lying wholly beyond the far plane or wholly
//   between the camera and the near plane is left out by it. The warning
//   says which plane, how many shapes, and how far the model reaches. A
//   shape the plane only cuts into is not counted (a cube whose hidden back
//   half the far plane takes is drawn as it looks).
//
// The check rides on a callback traversal of the scene: the check mode's
// own, whose shape callback measures each shape (it looks at every shape),
// or one of its own before a picture (checkSceneCamera), which looks at the
// first `shapesLooked` shapes seen through the camera and says so when it
// stopped there: a second traversal of a whole large scene would cost as
// much as its picture.
class CameraCheck {
public:
    // `camera`: the first camera a render of `root` reaches (NULL: none,
    // nothing to check); `headlight`: the picture gets one anyway; `limit`:
    // the traversal stops after that many shapes (0: it does not)
    CameraCheck(SoNode *root, SoCamera *camera, bool headlight, long limit = 0);

    // Adds the shape callback to a traversal of the scene
    void addTo(SoCallbackAction &action);

    // Measures a shape the traversal met (what the shape callback does);
    // false when the traversal should stop at the limit
    bool measure(SoCallbackAction *action, const SoNode *shape);

    // Warns of what the traversal showed
    void report() const;

    enum { shapesLooked = 100000 }; // by the check before a picture

private:
    static SoCallbackAction::Response shapeMet(void *data, SoCallbackAction *action,
                                               const SoNode *node);

    SoNode *root;
    SoCamera *camera;
    bool headlight;
    long limit;
    bool stopped = false; // at the limit, before the end of the scene
    long shapes = 0;      // seen through the camera
    long beyondFar = 0;   // of those, wholly beyond the far plane
    long beforeNear = 0;  // wholly between the camera and the near plane
    float farthest = -std::numeric_limits<float>::infinity(); // the model's reach
    float nearest = std::numeric_limits<float>::infinity();   // in front of the camera
};

// The check on a traversal of its own (of at most CameraCheck::shapesLooked
// shapes), once per run
void checkSceneCamera(SoNode *root, SoCamera *camera, bool headlight);

// The first camera a render of `root` reaches, NULL when none
SoCamera *findSceneCamera(SoNode *root);

#endif
