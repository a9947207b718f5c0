#ifndef TESSVANE_CAMERA_AND_LIGHTS_H
#define TESSVANE_CAMERA_AND_LIGHTS_H

// The camera and the lights of a scene, in world coordinates, as one
// traversal meets them: what a mesh file needs so that its reader opens the
// view and the light of the picture.
//
// The first camera counts (as in the picture); every directional, point and
// spot light that is on counts, wherever it stands (a light inside a
// separator lights only what follows it there when OpenGL draws; a reader of
// a mesh file lights everything with it). A scene without a camera is shown
// as the picture shows it: from a perspective camera that views all of it
// from the default direction, with a headlight shining along that view.

#include <Inventor/SbBox.h>
#include <Inventor/SbLinear.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <vector>

class ShapeCollector;

struct SceneLight {
    enum Kind { Directional, Point, Spot } kind;
    SbVec3f colour;    // as the scene gives it (display values)
    float intensity;   // 0..1
    SbVec3f direction; // where it shines, unit length (directional, spot)
    SbVec3f location;  // point and spot
    float cutOffAngle; // spot: the cone's half angle, radians
    float dropOffRate; // spot: 0 (even light) .. 1 (only along the axis)
    bool headlight;    // moves with the camera
};

class CameraAndLights {
public:
    // The camera's view fits a viewport of `aspect` (width / height), as
    // the toolkit fits it to a picture of that shape; with 0, the view is
    // the one the camera sets in the traversal, for the collector's viewport.
    explicit CameraAndLights(float aspect) : aspect(aspect) {}

    // Notes the first camera and every light that is on as the collector's
    // traversal meets them.
    void listenTo(ShapeCollector &collector);

    // For a scene without a camera: a perspective camera that views all of
    // `box` (the scene's, in world coordinates) from the default direction,
    // as the viewer and the picture place it, and a headlight.
    void viewAll(const SbBox3f &box);

    bool hasCamera() const { return cameraFound; }
    // The camera's view volume, in world coordinates
    const SbViewVolume &getView() const { return view; }
    const std::vector<SceneLight> &getLights() const { return lights; }

private:
    static SoCallbackAction::Response cameraMet(void *self, SoCallbackAction *action,
                                                const SoNode *node);
    static SoCallbackAction::Response lightMet(void *self, SoCallbackAction *action,
                                               const SoNode *node);

    float aspect;
    bool cameraFound = false;
    SbViewVolume view;
    std::vector<SceneLight> lights;
};

#endif
