#include "render/Framing.h"

#include "render/BatchedShapes.h"
#include "render/BinnedRender.h"
#include "render/CameraChecks.h"
#include "render/CameraPlacement.h"
#include "runtime/RecursionRandom.h"
#include "runtime/SceneGraph.h"

#include <GL/gl.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoProjectionMatrixElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>

// A static scene drawn at least this many more times (frames, tiles) is
// expanded once and drawn from the expansion, its cubes batched: at 65,536
// cubes the expansion costs about four renders of the recursion and a
// batched render about a third of one, but the expansion holds about 2.8 KB
// a cube (260 MB more at 65,536 cubes), which only a long series repays.
static const long minRendersExpanded = 24;

Framing::Framing(const OffscreenImage &image, const SbViewportRegion &region, bool tiled)
    : scene(new SoSeparator), camera(NULL), cameraParent(NULL), cameraIndex(0), cameraGroup(NULL),
      crop(NULL), aspect(region.getViewportAspectRatio()), turn(NULL), turned(false),
      renderedOnce(false), expansion(NULL), cameraBefore(NULL) {
    SoSeparator *root = image.root;
    // The scene is drawn once per image: a render cache of it could never be
    // used and would hold every shape the recursion draws, and a culling
    // test of the whole scene would cost one more traversal of the recursion.
    root->renderCaching = SoSeparator::OFF;
    root->renderCulling = SoSeparator::OFF;
    scene->ref();
    scene->renderCaching = SoSeparator::OFF;
    // With a run seed, every traversal of the image (each picture, frame and
    // tile) draws the same variation, and so do the framing's own below.
    if (RecursionRandom::hasRunSeed()) {
        SoCallback *reseed = new SoCallback;
        reseed->setCallback(reseedRun, NULL);
        scene->addChild(reseed);
    }

    SoGroup *afterCamera = new SoGroup;
    if (tiled) {
        crop = new SoCallback;
        crop->setCallback(cropProjection, this);
        afterCamera->addChild(crop);
    }
    SoSearchAction search;
    RecursionRandom::reseedRun();
    const SoPath *cameraPath = findCamera(root, search);
    if (cameraPath == NULL) { // the standard view
        RecursionRandom::reseedRun();
        camera->viewAll(root, region);
    }
    if (cameraOptionsGiven(image))
        placeFromCommandLine(image, root, region, cameraPath);
    if (cameraPath != NULL) { // a look at the scene that leaves its random numbers be
        RandomNumbersKept kept;
        RecursionRandom::reseedRun();
        checkSceneCamera(root, camera, image.headlight);
    }
    if (cameraPath == NULL || image.headlight)
        addHeadlight(afterCamera);
    if (image.turntable > 0)
        addTurn(afterCamera, root, region, cameraPath);
    placeAfterCamera(afterCamera, cameraPath, region);
    camera->ref();
    scene->addChild(root);
    if (image.transparent) {
        SoCallback *coverageReader = new SoCallback;
        coverageReader->setCallback(readCoverage, this);
        scene->addChild(coverageReader);
    }
}

// The path to the first camera a render of the scene reaches, NULL when it
// reaches none; `camera` becomes that camera, or the image's own.
const SoPath *Framing::findCamera(SoSeparator *root, SoSearchAction &search) {
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    if (graphHolds(root, SoCamera::getClassTypeId()))
        search.apply(root);
    const SoPath *path = search.getPath();
    if (path == NULL)
        camera = new SoPerspectiveCamera;
    else
        camera = static_cast<SoCamera *>(path->getTail());
    return path;
}

// The camera as the command line turns, fits and zooms it (see
// CameraPlacement.h), about the scene's bounding box; the scene's own camera
// gets its fields back when the image is done.
void Framing::placeFromCommandLine(const OffscreenImage &image, SoSeparator *root,
                                   const SbViewportRegion &region, const SoPath *cameraPath) {
    SbMatrix toCamera = SbMatrix::identity();
    if (cameraPath != NULL) {
        cameraBefore = static_cast<SoCamera *>(camera->copy());
        cameraBefore->ref();
        SoGetMatrixAction matrix(region);
        matrix.apply(const_cast<SoPath *>(cameraPath));
        toCamera = matrix.getInverse();
    }
    RandomNumbersKept kept;
    RecursionRandom::reseedRun();
    SoGetBoundingBoxAction bounds(region);
    bounds.apply(root);
    placeCamera(camera, image, toCamera, bounds.getBoundingBox(), region.getViewportAspectRatio());
}

void Framing::reseedRun(void *, SoAction *) {
    RecursionRandom::reseedRun();
}

// A light along the camera's view.
void Framing::addHeadlight(SoGroup *afterCamera) {
    SoDirectionalLight *headlight = new SoDirectionalLight;
    SbVec3f direction;
    camera->orientation.getValue().multVec(SbVec3f(0.0f, 0.0f, -1.0f), direction);
    headlight->direction = direction;
    afterCamera->addChild(headlight);
}

// The turntable's turn about the vertical axis through the centre of the
// scene's bounding box, with the scene's lights held still beside the camera.
void Framing::addTurn(SoGroup *afterCamera, SoSeparator *root, const SbViewportRegion &region,
                      const SoPath *cameraPath) {
    SoGetBoundingBoxAction bounds(region);
    RecursionRandom::reseedRun();
    bounds.apply(root);
    turn = new SoTransform;
    if (!bounds.getBoundingBox().isEmpty())
        turn->center = bounds.getBoundingBox().getCenter();
    turnCentre = turn->center.getValue();
    afterCamera->addChild(turn);
    SoCallback *passed = new SoCallback;
    passed->setCallback(markTurned, this);
    afterCamera->addChild(passed);
    SoCallback *start = new SoCallback;
    start->setCallback(startTraversal, this);
    scene->addChild(start);
    holdLightsStill(root, cameraPath, region);
}

// The image's own camera and what follows it go first into the image's
// separator; beside the scene's camera, they take its place in its parent
// until the image is done.
void Framing::placeAfterCamera(SoGroup *afterCamera, const SoPath *cameraPath,
                               const SbViewportRegion &region) {
    if (cameraPath == NULL) {
        camera->aspectRatio = region.getViewportAspectRatio();
        scene->addChild(camera);
        scene->addChild(afterCamera);
    } else if (afterCamera->getNumChildren() > 0) {
        cameraParent = static_cast<SoGroup *>(cameraPath->getNodeFromTail(1));
        cameraIndex = cameraPath->getIndexFromTail(0);
        cameraGroup = new SoGroup;
        cameraGroup->ref();
        cameraGroup->addChild(camera);
        cameraGroup->addChild(afterCamera);
        cameraParent->replaceChild(cameraIndex, cameraGroup);
    } else {
        afterCamera->ref();
        afterCamera->unref();
    }
}

Framing::~Framing() {
    if (expansion != NULL)
        expansion->unref();
    for (auto held = heldLights.rbegin(); held != heldLights.rend(); ++held) {
        held->parent->replaceChild(held->index, held->light);
        held->holder->unref();
    }
    if (cameraParent != NULL) {
        cameraParent->replaceChild(cameraIndex, camera);
        cameraGroup->unref();
    }
    if (cameraBefore != NULL) {
        camera->copyFieldValues(cameraBefore);
        cameraBefore->unref();
    }
    camera->unref();
    scene->unref();
}

// The expansion holds the framing's own nodes (camera, crop, headlight,
// turn, the holders of lights) as they are, so a later tile or turn reaches
// it too. The first render has evaluated the scene once: only then do the
// variables that calculators at its top set keep their values through a
// traversal, which the expansion needs.
void Framing::rendered(long rendersLeft) {
    long nodes = takeNodesTraversed();
    if (renderedOnce)
        return;
    renderedOnce = true;
    if (rendersLeft < minRendersExpanded || !isStaticRecursionScene(scene))
        return;
    expansion = expandStaticScene(scene, nodes); // referenced
    if (expansion == NULL)
        return;
    setSeparatorCaching(expansion, SoSeparator::OFF);
    if (batchStaticShapes(expansion, reachableNodes(scene), maxNodesExpanded) == 0) {
        // Nothing to batch: the recursion draws as fast as its expansion.
        expansion->unref();
        expansion = NULL;
    }
}

void Framing::setTile(const Tile &tile, SbVec2s size) {
    float matrix[4][4];
    tileCropMatrix(tile, size[0], size[1], matrix);
    cropMatrix.setValue(matrix);
}

void Framing::setTurn(float angle) {
    if (turn == NULL)
        return;
    SbRotation rotation(SbVec3f(0.0f, 1.0f, 0.0f), angle);
    turn->rotation = rotation;
    SbMatrix turnMatrix;
    turnMatrix.setTransform(SbVec3f(0, 0, 0), rotation, SbVec3f(1, 1, 1), SbRotation::identity(),
                            turnCentre);
    // What follows the turn has the model matrix (local) * turn * atCamera;
    // times this it is (local) * atCamera again.
    unturn = atCamera.inverse() * turnMatrix.inverse() * atCamera;
}

// A turntable turns the scene in front of the camera; its lights keep their
// place beside the camera, so that every frame is lit alike. Each light the
// scene traverses (a switch's chosen children only) is put into a transform
// separator with a callback ahead of it that takes the turn out of the model
// matrix: the light is placed as without the turn, and stays on for what
// follows it, as before. A light met before the camera is not turned and is
// left as it is (the callback knows it by the traversal not having passed
// the turn yet).
void Framing::holdLightsStill(SoSeparator *root, const SoPath *cameraPath,
                              const SbViewportRegion &region) {
    if (cameraPath != NULL) {
        SoGetMatrixAction matrix(region);
        matrix.apply(const_cast<SoPath *>(cameraPath));
        atCamera = matrix.getMatrix();
    } else {
        atCamera.makeIdentity();
    }
    SoSearchAction search;
    search.setType(SoLight::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    if (graphHolds(root, SoLight::getClassTypeId()))
        search.apply(root);
    const SoPathList &paths = search.getPaths();
    for (int i = 0; i < paths.getLength(); i++) {
        const SoPath *path = paths[i];
        if (path->getLength() < 2)
            continue;
        SoGroup *parent = static_cast<SoGroup *>(path->getNodeFromTail(1));
        int index = path->getIndexFromTail(0);
        SoNode *light = path->getTail();
        if (parent->getChild(index) != light) // held already, by another path
            continue;
        SoGroup *holder = new SoTransformSeparator;
        holder->ref();
        SoCallback *still = new SoCallback;
        still->setCallback(holdLightStill, this);
        holder->addChild(still);
        holder->addChild(light);
        parent->replaceChild(index, holder);
        heldLights.push_back({parent, index, light, holder});
    }
}

void Framing::startTraversal(void *data, SoAction *) {
    static_cast<Framing *>(data)->turned = false;
}

void Framing::markTurned(void *data, SoAction *) {
    static_cast<Framing *>(data)->turned = true;
}

void Framing::holdLightStill(void *data, SoAction *action) {
    Framing *framing = static_cast<Framing *>(data);
    SoState *state = action->getState();
    if (!framing->turned || !state->isElementEnabled(SoModelMatrixElement::getClassStackIndex()))
        return;
    SbMatrix model = SoModelMatrixElement::get(state);
    SoModelMatrixElement::set(state, action->getCurPathTail(), model * framing->unturn);
}

// Replaces the projection the camera set for the tile's viewport by the one
// it sets for the whole image, narrowed to the tile. The view volume stays
// the whole image's, so culling keeps what any tile shows.
void Framing::cropProjection(void *data, SoAction *action) {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
        return;
    Framing *framing = static_cast<Framing *>(data);
    SoCamera *camera = framing->camera;
    SbViewVolume volume;
    if (camera->viewportMapping.getValue() == SoCamera::LEAVE_ALONE) {
        volume = camera->getViewVolume();
    } else {
        volume = camera->getViewVolume(framing->aspect);
        if (framing->aspect < 1.0f)
            volume.scale(1.0f / framing->aspect);
    }
    SbMatrix affine, projection;
    volume.getMatrices(affine, projection);
    projection.multRight(framing->cropMatrix);
    SoState *state = action->getState();
    SoViewVolumeElement::set(state, framing->crop, volume);
    SoProjectionMatrixElement::set(state, framing->crop, projection);
}

// Reads which samples the scene drew: those whose depth is nearer than the
// cleared depth. Read in bands to keep the memory small.
void Framing::readCoverage(void *data, SoAction *action) {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
        return;
    Framing *framing = static_cast<Framing *>(data);
    SbVec2s size = SoViewportRegionElement::get(action->getState()).getWindowSize();
    size_t width = size[0];
    framing->coverage.resize(width * size[1]);
    const int band = 64;
    std::vector<float> depth(width * band);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < size[1]; y += band) {
        int rows = std::min(band, size[1] - y);
        glReadPixels(0, y, size[0], rows, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        for (size_t i = 0; i < width * rows; i++)
            framing->coverage[y * width + i] = depth[i] < 1.0f;
    }
}
