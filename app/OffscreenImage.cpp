#include "OffscreenImage.h"

#include "Diagnostics.h"
#include "HeadlessRenderer.h"
#include "OutputFile.h"
#include "PngImageWriter.h"
#include "RgbImageWriter.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoOffscreenRenderer.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <cstring>
#include <strings.h>

namespace {

// The largest side the viewport region can hold (it stores shorts).
const long maxImageSide = 32767;

// The requested image size. Both sides must fit the viewport region and the
// renderer's limit.
SbVec2s imageSize(const OffscreenImage &image, SbVec2s maximum) {
    long width = image.width;
    long height = image.height;
    long maxWidth = maximum[0] < maxImageSide ? maximum[0] : maxImageSide;
    long maxHeight = maximum[1] < maxImageSide ? maximum[1] : maxImageSide;
    if (width < 1 || width > maxWidth || height < 1 || height > maxHeight)
        Diagnostics::fatal(1,
                           "cannot render an image of %ld x %ld pixels: the size must lie "
                           "between 1 x 1 and %ld x %ld",
                           width, height, maxWidth, maxHeight);
    return SbVec2s((short)width, (short)height);
}

// The scene to render, referenced. A scene without a camera would show
// nothing, so such a scene is shown as the examiner viewer shows it: under a
// perspective camera that views all of it from the default direction, and a
// headlight shining along that view. Camera, light and the scene root go
// into a separator of the image's own; the scene is not changed.
//
// The search finds the cameras that rendering would reach: it does not
// enter the children a switch leaves out, so a camera there does not count.
SoNode *sceneToRender(SoSeparator *root, const SbViewportRegion &region) {
    // The scene is drawn once: a render cache of it could never be used and
    // would hold every shape the recursion draws, and a culling test of the
    // whole scene would cost one more traversal of the recursion.
    root->renderCaching = SoSeparator::OFF;
    root->renderCulling = SoSeparator::OFF;

    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    search.apply(root);
    if (search.getPath() != NULL) {
        root->ref();
        return root;
    }

    SoSeparator *view = new SoSeparator;
    view->ref();
    view->renderCaching = SoSeparator::OFF;
    SoPerspectiveCamera *camera = new SoPerspectiveCamera;
    view->addChild(camera);
    camera->viewAll(root, region);
    camera->aspectRatio = region.getViewportAspectRatio();
    SoDirectionalLight *headlight = new SoDirectionalLight;
    SbVec3f direction;
    camera->orientation.getValue().multVec(SbVec3f(0.0f, 0.0f, -1.0f), direction);
    headlight->direction = direction;
    view->addChild(headlight);
    view->addChild(root);
    return view;
}

// Names ending in ".png", in any case, get PNG; all others SGI RGB.
bool isPngName(const char *imageFile) {
    size_t length = strlen(imageFile);
    return length >= 4 && strcasecmp(imageFile + length - 4, ".png") == 0;
}

// Writes the rendered pixels (RGB, bottom row first) into the image file. The
// toolkit's writeToRGB corrupts the heap on 64-bit systems, so the renderer's
// pixel buffer is written by the program's own writers.
void saveImage(const char *imageFile, const unsigned char *pixels, SbVec2s size) {
    Diagnostics::progress("saving to <%s>...\n", imageFile);
    OutputFile file(imageFile, "image file");
    PngImageWriter png(pixels, size[0], size[1]);
    RgbImageWriter rgb(pixels, size[0], size[1]);
    const ImageWriter &writer = isPngName(imageFile) ? static_cast<const ImageWriter &>(png) : rgb;
    file.finish(writer.write(file.get()));
}

// Renders with the toolkit's off-screen renderer, which draws through the X
// display.
void renderThroughDisplay(const OffscreenImage &image) {
    SbVec2s size = imageSize(image, SoOffscreenRenderer::getMaximumResolution());
    SbViewportRegion region(size);
    SoOffscreenRenderer renderer(region);
    Diagnostics::progress("rendering %d x %d...\n", size[0], size[1]);
    SoNode *scene = sceneToRender(image.root, region);
    if (!renderer.render(scene))
        Diagnostics::fatal(1, "off-screen rendering of '%s' failed", image.sceneFile);
    saveImage(image.imageFile, renderer.getBuffer(), size);
    scene->unref();
}

// Renders without an X display, into the same image the toolkit's
// off-screen renderer would give.
void renderWithoutDisplay(const OffscreenImage &image) {
    HeadlessRenderer renderer;
    if (renderer.getError() != NULL)
        Diagnostics::fatal(1, "no X display, and rendering without one failed: %s",
                           renderer.getError());
    SbVec2s size = imageSize(image, renderer.getMaximumResolution());
    SbViewportRegion region(size);
    Diagnostics::progress("rendering %d x %d...\n", size[0], size[1]);
    SoNode *scene = sceneToRender(image.root, region);
    if (!renderer.render(scene, region))
        Diagnostics::fatal(1, "off-screen rendering of '%s' failed", image.sceneFile);
    saveImage(image.imageFile, renderer.getBuffer(), size);
    scene->unref();
}

} // namespace

void renderOffscreenImage(const OffscreenImage &image, bool headless) {
    if (headless)
        renderWithoutDisplay(image);
    else
        renderThroughDisplay(image);
}
