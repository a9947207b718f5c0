#ifndef TESSVANE_FRAMING_H
#define TESSVANE_FRAMING_H

#include "render/OffscreenRender.h"
#include "render/TiledImage.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/nodes/SoSeparator.h>
#include <vector>

class SoAction;
class SoCallback;
class SoCamera;
class SoGroup;
class SoNode;
class SoPath;
class SoSearchAction;
class SoTransform;

// The scene as the image shows it, in a separator of the image's own.
//
// A scene without a camera would show nothing, so such a scene is shown as
// the examiner viewer shows it: under a perspective camera that views all of
// it from the default direction, and a headlight shining along that view.
// The command line may turn, fit and zoom that camera or the scene's own
// (CameraPlacement.h); a scene's own camera is checked (CameraChecks.h).
// With a run seed (--seed) every traversal of the image starts by reseeding.
// The search finds the cameras that rendering would reach: it does not enter
// the children a switch leaves out, so a camera there does not count.
//
// Right after the camera (the image's own or the scene's first) come, when
// asked for: the tile crop, the headlight for a scene with its own camera,
// and the turntable's turn. For a scene with a camera they are put beside
// it, in a group that takes the camera's place in its parent until the image
// is done (so a switch's child indices stay as they are).
class Framing {
public:
    Framing(const OffscreenImage &image, const SbViewportRegion &region, bool tiled);
    ~Framing();
    Framing(const Framing &) = delete;
    Framing &operator=(const Framing &) = delete;

    // What to render: the scene, or its expansion once made
    SoNode *getScene() const { return expansion != NULL ? expansion : scene; }

    // Notes that the scene was rendered through OpenGL, `rendersLeft` more
    // renders to come: after the first render, a static scene that will be
    // rendered often enough is expanded and drawn in batches from then on.
    void rendered(long rendersLeft);

    // Renders only `tile` of the image from now on.
    void setTile(const Tile &tile, SbVec2s size);
    // Turns the scene by `angle` (radians) around the vertical axis through
    // the centre of its bounding box.
    void setTurn(float angle);
    // Whether each sample of the last render was drawn (with transparency).
    const unsigned char *getCoverage() const { return coverage.data(); }

private:
    const SoPath *findCamera(SoSeparator *root, SoSearchAction &search);
    void placeFromCommandLine(const OffscreenImage &image, SoSeparator *root,
                              const SbViewportRegion &region, const SoPath *cameraPath);
    void addHeadlight(SoGroup *afterCamera);
    void addTurn(SoGroup *afterCamera, SoSeparator *root, const SbViewportRegion &region,
                 const SoPath *cameraPath);
    void placeAfterCamera(SoGroup *afterCamera, const SoPath *cameraPath,
                          const SbViewportRegion &region);

    static void reseedRun(void *data, SoAction *action);
    static void cropProjection(void *data, SoAction *action);
    static void readCoverage(void *data, SoAction *action);
    static void startTraversal(void *data, SoAction *action);
    static void markTurned(void *data, SoAction *action);
    static void holdLightStill(void *data, SoAction *action);
    void holdLightsStill(SoSeparator *root, const SoPath *cameraPath,
                         const SbViewportRegion &region);

    // A light of the scene put into a group that undoes the turn for it
    struct HeldLight {
        SoGroup *parent;
        int index;
        SoNode *light;
        SoGroup *holder;
    };

    SoSeparator *scene;
    SoCamera *camera;
    SoGroup *cameraParent; // the group the camera was taken out of, if it was
    int cameraIndex;
    SoGroup *cameraGroup;
    SoCallback *crop;
    SbMatrix cropMatrix;
    float aspect;
    SoTransform *turn;
    SbVec3f turnCentre;
    SbMatrix atCamera; // the model matrix where the camera (and the turn) is
    SbMatrix unturn;   // undoes the turn in the model matrix of what follows it
    bool turned;       // the traversal has passed the turn
    std::vector<HeldLight> heldLights;
    std::vector<unsigned char> coverage;
    bool renderedOnce;
    SoSeparator *expansion; // the scene's, batched; NULL when not made
    SoCamera *cameraBefore; // the scene's camera as it was, when the command line moved it
};

#endif
