#include "render/OffscreenRender.h"

#include "diagnostics/Diagnostics.h"
#include "export/JpegImageWriter.h"
#include "export/OutputFile.h"
#include "export/PngImageWriter.h"
#include "export/RgbImageWriter.h"
#include "export/TiffImageWriter.h"
#include "export/VideoWriter.h"
#include "render/BatchedShapes.h"
#include "render/BinnedRender.h"
#include "render/HeadlessRenderer.h"
#include "render/RayTracer.h"
#include "render/TiledImage.h"
#include "runtime/Recursion.h"

#include <GL/gl.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoOffscreenRenderer.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoProjectionMatrixElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The largest side the viewport region can hold (it stores shorts). Images
// larger than the renderer can draw at once are rendered in tiles.
const long maxImageSide = 32767;

// The largest side of a tile when the image is rendered in tiles (with
// antialiasing, or larger than the renderer's maximum): bounds the memory of
// the render buffers and of the pixels read back.
const int tileSide = 2048;

// Seconds between two progress lines of one long render.
const double progressInterval = 1.0;

// A static scene drawn at least this many more times (frames, tiles) is
// expanded once and drawn from the expansion, its cubes batched: at 65,536
// cubes the expansion costs about four renders of the recursion and a
// batched render about a third of one, but the expansion holds about 2.8 KB
// a cube (260 MB more at 65,536 cubes), which only a long series repays.
const long minRendersExpanded = 24;

// The requested image size; both sides must fit the viewport region.
bool imageSize(const OffscreenImage &image, SbVec2s &size) {
    if (image.width < 1 || image.width > maxImageSide || image.height < 1 ||
        image.height > maxImageSide) {
        Diagnostics::error("cannot render an image of %ld x %ld pixels: the size must lie "
                           "between 1 x 1 and %ld x %ld",
                           image.width, image.height, maxImageSide, maxImageSide);
        return false;
    }
    size = SbVec2s((short)image.width, (short)image.height);
    return true;
}

// The largest rendered side of a tile. A plain image the renderer can draw at
// once is drawn at once. A positive `forced` size (tests) asks for smaller tiles.
int tileLimit(SbVec2s size, int samples, SbVec2s maximum, int forced) {
    int limit = std::min(maximum[0], maximum[1]);
    if (forced > 0)
        return std::min(limit, forced);
    if (samples == 1 && size[0] <= maximum[0] && size[1] <= maximum[1])
        return std::max(size[0], size[1]);
    return std::min(limit, tileSide);
}

// One render path: draws the scene into an image of the region's size and
// hands back its pixels (RGB, bottom row first), NULL when it cannot. Each
// path calls the render action in one place, its render().
class RenderPath {
public:
    virtual ~RenderPath() {}
    // Why the path cannot render, NULL when it can
    virtual const char *getError() const { return NULL; }
    virtual SbVec2s getMaximumResolution() const = 0;
    virtual const unsigned char *render(SoNode *scene, const SbViewportRegion &region) = 0;
};

// The toolkit's off-screen renderer, which draws through the X display.
class DisplayPath : public RenderPath {
public:
    explicit DisplayPath(const float background[3])
        : action(SbViewportRegion(1, 1)), renderer(&action) {
        limitFrameBinning(&action);
        renderer.setBackgroundColor(SbColor(background));
    }
    SbVec2s getMaximumResolution() const override {
        return SoOffscreenRenderer::getMaximumResolution();
    }
    const unsigned char *render(SoNode *scene, const SbViewportRegion &region) override {
        action.setViewportRegion(region);
        renderer.setViewportRegion(region);
        return renderer.render(scene) ? renderer.getBuffer() : NULL;
    }

private:
    SoGLRenderAction action; // bounds the rasteriser's binning (see BinnedRender.h)
    SoOffscreenRenderer renderer;
};

// EGL without an X display, into the same image the toolkit's renderer gives.
class HeadlessPath : public RenderPath {
public:
    explicit HeadlessPath(const float background[3]) {
        renderer.setBackgroundColor(SbVec3f(background));
    }
    const char *getError() const override { return renderer.getError(); }
    SbVec2s getMaximumResolution() const override { return renderer.getMaximumResolution(); }
    const unsigned char *render(SoNode *scene, const SbViewportRegion &region) override {
        return renderer.render(scene, region) ? renderer.getBuffer() : NULL;
    }

private:
    HeadlessRenderer renderer;
};

// The scene as the image shows it, in a separator of the image's own.
//
// A scene without a camera would show nothing, so such a scene is shown as
// the examiner viewer shows it: under a perspective camera that views all of
// it from the default direction, and a headlight shining along that view.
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
};

Framing::Framing(const OffscreenImage &image, const SbViewportRegion &region, bool tiled)
    : scene(new SoSeparator), camera(NULL), cameraParent(NULL), cameraIndex(0), cameraGroup(NULL),
      crop(NULL), aspect(region.getViewportAspectRatio()), turn(NULL), turned(false),
      renderedOnce(false), expansion(NULL) {
    SoSeparator *root = image.root;
    // The scene is drawn once per image: a render cache of it could never be
    // used and would hold every shape the recursion draws, and a culling
    // test of the whole scene would cost one more traversal of the recursion.
    root->renderCaching = SoSeparator::OFF;
    root->renderCulling = SoSeparator::OFF;
    scene->ref();
    scene->renderCaching = SoSeparator::OFF;

    SoGroup *afterCamera = new SoGroup;
    if (tiled) {
        crop = new SoCallback;
        crop->setCallback(cropProjection, this);
        afterCamera->addChild(crop);
    }
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    if (graphHolds(root, SoCamera::getClassTypeId()))
        search.apply(root);
    bool ownCamera = search.getPath() == NULL;
    if (ownCamera)
        camera = new SoPerspectiveCamera;
    else
        camera = static_cast<SoCamera *>(search.getPath()->getTail());
    if (ownCamera || image.headlight) {
        SoDirectionalLight *headlight = new SoDirectionalLight;
        SbVec3f direction;
        if (ownCamera)
            camera->viewAll(root, region);
        camera->orientation.getValue().multVec(SbVec3f(0.0f, 0.0f, -1.0f), direction);
        headlight->direction = direction;
        afterCamera->addChild(headlight);
    }
    if (image.turntable > 0) {
        SoGetBoundingBoxAction bounds(region);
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
        holdLightsStill(root, ownCamera ? NULL : search.getPath(), region);
    }

    if (ownCamera) {
        camera->aspectRatio = region.getViewportAspectRatio();
        scene->addChild(camera);
        scene->addChild(afterCamera);
    } else if (afterCamera->getNumChildren() > 0) {
        const SoPath *path = search.getPath();
        cameraParent = static_cast<SoGroup *>(path->getNodeFromTail(1));
        cameraIndex = path->getIndexFromTail(0);
        cameraGroup = new SoGroup;
        cameraGroup->ref();
        cameraGroup->addChild(camera);
        cameraGroup->addChild(afterCamera);
        cameraParent->replaceChild(cameraIndex, cameraGroup);
    } else {
        afterCamera->ref();
        afterCamera->unref();
    }
    camera->ref();
    scene->addChild(root);
    if (image.transparent) {
        SoCallback *coverageReader = new SoCallback;
        coverageReader->setCallback(readCoverage, this);
        scene->addChild(coverageReader);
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

// A writer of one format for the pixels.
template <class Writer>
ImageWriter *makeWriter(const unsigned char *pixels, SbVec2s size, int channels) {
    return new Writer(pixels, size[0], size[1], channels);
}

// Writes the pixels (bottom row first) into the image file, opened before
// the image was rendered, in the format its name asks for. The toolkit's
// writeToRGB corrupts the heap on 64-bit systems, so the pixels are written
// by the program's own writers.
bool saveImage(OutputFile &file, const char *imageFile, const unsigned char *pixels, SbVec2s size,
               int channels) {
    ImageFormat format = imageFormatOf(imageFile);
    auto *make = format == ImageFormat::Png    ? makeWriter<PngImageWriter>
                 : format == ImageFormat::Jpeg ? makeWriter<JpegImageWriter>
                 : format == ImageFormat::Tiff ? makeWriter<TiffImageWriter>
                                               : makeWriter<RgbImageWriter>;
    std::unique_ptr<ImageWriter> writer(make(pixels, size, channels));
    return file.finish(writer->write(file.get()));
}

bool renderFailed(const OffscreenImage &image) {
    Diagnostics::error("off-screen rendering of '%s' failed", image.sceneFile);
    return false;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where the rendered frames go: an image file each, or one video.
class FrameOutput {
public:
    FrameOutput(const OffscreenImage &image, SbVec2s size) : image(image), size(size) {}

    // Opens the file the frame goes into (a video's at its first frame), so
    // that a folder it cannot be written to is known before the work.
    bool begin(int frame);
    // Writes the frame's pixels (bottom row first).
    bool deliver(const unsigned char *pixels, int channels, const char *saving);
    // Puts the video into place.
    bool finish();

private:
    const OffscreenImage &image;
    SbVec2s size;
    std::unique_ptr<VideoWriter> video;
    std::unique_ptr<OutputFile> file;
    std::string fileName;
};

bool FrameOutput::begin(int frame) {
    VideoFormat format = videoFormatOf(image.imageFile);
    if (format != VideoFormat::NotVideo) {
        if (video == NULL)
            video.reset(
                new VideoWriter(image.imageFile, format, size[0], size[1], image.framesPerSecond));
        return video->isOpen();
    }
    fileName = image.turntable > 0 ? frameFileName(image.imageFile, frame) : image.imageFile;
    file.reset(new OutputFile(fileName.c_str(), "image file"));
    return file->isOpen();
}

bool FrameOutput::deliver(const unsigned char *pixels, int channels, const char *saving) {
    if (video != NULL) {
        Diagnostics::progress("%sadded to <%s>...\n", saving, image.imageFile);
        return video->addFrame(pixels, channels);
    }
    Diagnostics::progress("%ssaving to <%s>...\n", saving, fileName.c_str());
    bool saved = saveImage(*file, fileName.c_str(), pixels, size, channels);
    file.reset();
    return saved;
}

bool FrameOutput::finish() {
    if (video == NULL)
        return true;
    Diagnostics::progress("saving to <%s>...\n", image.imageFile);
    return video->finish();
}

// Renders one image into the output: at once, or tile by tile into an image
// of its own, with a progress line at most once a second.
bool renderImage(const OffscreenImage &image, RenderPath &path, Framing &framing,
                 const std::vector<Tile> &tiles, SbVec2s size, FrameOutput &output,
                 const char *saving, long framesLeft) {
    int samples = image.antialias;
    if (tiles.size() == 1 && samples == 1 && !image.transparent) {
        const unsigned char *pixels = path.render(framing.getScene(), SbViewportRegion(size));
        if (pixels == NULL)
            return renderFailed(image);
        framing.rendered(framesLeft);
        return output.deliver(pixels, 3, saving);
    }
    unsigned char background[3];
    for (int c = 0; c < 3; c++)
        background[c] = (unsigned char)lroundf(image.background[c] * 255.0f);
    TiledImage tiled(size[0], size[1], image.transparent, background);
    Clock::time_point lastLine = Clock::now();
    for (size_t i = 0; i < tiles.size(); i++) {
        const Tile &tile = tiles[i];
        if (tiles.size() > 1)
            framing.setTile(tile, size);
        SbViewportRegion region((short)(tile.width * samples), (short)(tile.height * samples));
        const unsigned char *pixels = path.render(framing.getScene(), region);
        if (pixels == NULL)
            return renderFailed(image);
        framing.rendered((long)(tiles.size() - i - 1) + framesLeft * (long)tiles.size());
        tiled.addTile(tile, samples, pixels, image.transparent ? framing.getCoverage() : NULL);
        if (i + 1 < tiles.size() && secondsSince(lastLine) >= progressInterval) {
            Diagnostics::progress("tile %zu of %zu...\n", i + 1, tiles.size());
            lastLine = Clock::now();
        }
    }
    return output.deliver(tiled.getPixels(), tiled.getChannels(), saving);
}

// Ray traces one image of the framed scene into the output.
bool traceImage(const OffscreenImage &image, Framing &framing, SbVec2s size, int frame,
                FrameOutput &output, const char *saving) {
    RayTraceSettings settings;
    settings.ambientOcclusion = image.ambientOcclusion;
    settings.shadows = image.shadows;
    settings.occlusionDistance = image.occlusionDistance;
    settings.antialias = image.antialias;
    std::copy(image.background, image.background + 3, settings.background);
    settings.transparent = image.transparent;
    settings.seed = (unsigned)frame;
    std::vector<unsigned char> pixels;
    int channels;
    if (!rayTraceImage(framing.getScene(), size[0], size[1], settings, pixels, channels))
        return renderFailed(image);
    return output.deliver(pixels.data(), channels, saving);
}

// Renders the image or the turntable's frames: with OpenGL through `path`,
// or ray traced when `path` is NULL.
bool renderFrames(const OffscreenImage &image, RenderPath *path) {
    SbVec2s size;
    if (!imageSize(image, size))
        return false;
    int samples = image.antialias;
    std::vector<Tile> tiles;
    if (path != NULL)
        tiles =
            splitIntoTiles(size[0], size[1], samples,
                           tileLimit(size, samples, path->getMaximumResolution(), image.tileSize));
    SbViewportRegion region(size);
    Diagnostics::progress("%s %d x %d...\n", path != NULL ? "rendering" : "ray tracing", size[0],
                          size[1]);
    Clock::time_point start = Clock::now();
    Framing framing(image, region, tiles.size() > 1);
    FrameOutput output(image, size);
    int first = image.turntable > 0 ? image.firstFrame : 0;
    int last = image.turntable > 0 ? image.lastFrame : 0;
    for (int frame = first; frame <= last; frame++) {
        char saving[64] = "";
        if (image.turntable > 0) {
            framing.setTurn((float)(2.0 * M_PI * frame / image.turntable));
            snprintf(saving, sizeof saving, "frame %d of %d: ", frame, image.turntable);
        }
        if (!output.begin(frame))
            return false;
        if (path != NULL
                ? !renderImage(image, *path, framing, tiles, size, output, saving, last - frame)
                : !traceImage(image, framing, size, frame, output, saving))
            return false;
    }
    if (!output.finish())
        return false;
    if (path == NULL || tiles.size() > 1 || image.turntable > 0)
        Diagnostics::progress("done in %.1f s\n", secondsSince(start));
    return true;
}

} // namespace

std::string frameFileName(const char *pattern, int frame) {
    const std::string placeholder = "{frame}";
    char number[16];
    snprintf(number, sizeof number, "%04d", frame);
    std::string name = pattern;
    for (size_t at = name.find(placeholder); at != std::string::npos;
         at = name.find(placeholder, at + strlen(number)))
        name.replace(at, placeholder.size(), number);
    return name;
}

bool renderOffscreenImage(const OffscreenImage &image, bool headless) {
    if (image.ambientOcclusion || image.shadows)
        return renderFrames(image, NULL);
    std::unique_ptr<RenderPath> path;
    if (headless)
        path.reset(new HeadlessPath(image.background));
    else
        path.reset(new DisplayPath(image.background));
    if (path->getError() != NULL) {
        Diagnostics::error("no X display, and rendering without one failed: %s", path->getError());
        return false;
    }
    return renderFrames(image, path.get());
}
