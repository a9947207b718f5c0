/*
 * Checks the requested image size, picks a render path for the display at hand, and drives the
 * frames through it. A still image is a single pass as frame 0; a turntable renders firstFrame to
 * lastFrame, each turned by its share of a full circle. Output is begun per frame and finished
 * once after all frames. Traversal mistakes are collected from the start and reported after the
 * first frame only.
 */
#include "render/OffscreenRender.h"

#include "diagnostics/Diagnostics.h"
#include "render/FrameOutput.h"
#include "render/Framing.h"
#include "render/RenderPath.h"
#include "runtime/TraversalMistakes.h"

#include <Inventor/SbViewportRegion.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The largest side the viewport region can hold (it stores shorts). Images
// larger than the renderer can draw at once are rendered in tiles.
const long maxImageSide = 32767;

// The requested image size; both sides must fit the viewport region.
bool imageSize(const OffscreenImage &image, SbVec2s &size) {
    // Both sides must lie in 1..32767, so the short casts below cannot overflow.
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

// Renders the image or the turntable's frames through `path`.
bool renderFrames(const OffscreenImage &image, RenderPath &path) {
    SbVec2s size;
    if (!imageSize(image, size))
        return false;
    std::vector<Tile> tiles = path.getTiles(image, size);
    SbViewportRegion region(size);
    Diagnostics::progress("%s %d x %d...\n", path.getVerb(), size[0], size[1]);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Framing framing(image, region, tiles.size() > 1);
    FrameOutput output(image, size);
    // Without a turntable, first and last are both 0, so the loop runs once.
    int first = image.turntable > 0 ? image.firstFrame : 0;
    int last = image.turntable > 0 ? image.lastFrame : 0;
    TraversalMistakes::begin(image.root);
    for (int frame = first; frame <= last; frame++) {
        char saving[64] = "";
        if (image.turntable > 0) {
            // The angle is the frame's share of one turn: with 24 frames, frame 6 turns 2π·6/24 =
            // π/2, a quarter turn.
            framing.setTurn((float)(2.0 * M_PI * frame / image.turntable));
            snprintf(saving, sizeof saving, "frame %d of %d: ", frame, image.turntable);
        }
        // The path is also told how many frames remain after this one (last - frame); the first
        // failure of either call ends the run.
        if (!output.begin(frame) ||
            !path.renderImage(image, framing, tiles, size, frame, last - frame, output, saving))
            return false;
        if (frame == first) // what the first picture's traversals showed
            TraversalMistakes::report(image.root);
    }
    if (!output.finish())
        return false;
    // The elapsed time is reported only for slow paths, tiled images or turntables.
    if (path.isSlow() || tiles.size() > 1 || image.turntable > 0)
        Diagnostics::progress(
            "done in %.1f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
}

} // namespace

std::string frameFileName(const char *pattern, int frame) {
    const std::string placeholder = "{frame}";
    char number[16];
    snprintf(number, sizeof number, "%04d", frame);
    std::string name = pattern;
    // The next search starts past the inserted digits, so the replaced text is not scanned again;
    // "img{frame}.png" with frame 7 gives "img0007.png".
    for (size_t at = name.find(placeholder); at != std::string::npos;
         at = name.find(placeholder, at + strlen(number)))
        name.replace(at, placeholder.size(), number);
    return name;
}

bool renderOffscreenImage(const OffscreenImage &image, bool headless) {
    // An unknown extension is only a warning: rendering goes on and writes SGI RGB.
    if (isUnknownImageExtension(image.imageFile))
        Diagnostics::warning("'%s': .%s names no image format, so the image is written as SGI "
                             "RGB; the image formats are %s",
                             image.imageFile, extensionOf(image.imageFile).c_str(),
                             extensionList({FormatKind::Image}, true).c_str());
    std::unique_ptr<RenderPath> path = makeRenderPath(image, headless);
    // A path that could not be set up carries its error, and nothing is rendered.
    if (path->getError() != NULL) {
        Diagnostics::error("no X display, and rendering without one failed: %s", path->getError());
        return false;
    }
    return renderFrames(image, *path);
}
