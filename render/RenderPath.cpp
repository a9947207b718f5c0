#include "render/RenderPath.h"

#include "diagnostics/Diagnostics.h"
#include "render/BinnedRender.h"
#include "render/FrameOutput.h"
#include "render/Framing.h"
#include "render/HeadlessRenderer.h"
#include "render/RayTracer.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoOffscreenRenderer.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The largest side of a tile when the image is rendered in tiles (with
// antialiasing, or larger than the renderer's maximum): bounds the memory of
// the render buffers and of the pixels read back.
const int tileSide = 2048;

// Seconds between two progress lines of one long render.
const double progressInterval = 1.0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool renderFailed(const OffscreenImage &image) {
    Diagnostics::error("off-screen rendering of '%s' failed", image.sceneFile);
    return false;
}

// The paths that draw with OpenGL: each draws the scene into an image of a
// region's size and hands back its pixels (RGB, bottom row first), NULL when
// it cannot, and calls the render action in one place, its render(). A
// picture larger than the path draws at once, or antialiased, is drawn in
// tiles, whose samples are reduced to pixels as they come.
class GLRenderPath : public RenderPath {
public:
    const char *getVerb() const override { return "rendering"; }
    std::vector<Tile> getTiles(const OffscreenImage &image, SbVec2s size) const override;
    bool renderImage(const OffscreenImage &image, Framing &framing, const std::vector<Tile> &tiles,
                     SbVec2s size, int frame, long framesLeft, FrameOutput &output,
                     const char *saving) override;

protected:
    virtual SbVec2s getMaximumResolution() const = 0;
    virtual const unsigned char *render(SoNode *scene, const SbViewportRegion &region) = 0;
};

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

std::vector<Tile> GLRenderPath::getTiles(const OffscreenImage &image, SbVec2s size) const {
    int samples = image.antialias;
    return splitIntoTiles(size[0], size[1], samples,
                          tileLimit(size, samples, getMaximumResolution(), image.tileSize));
}

// Renders one image into the output: at once, or tile by tile into an image
// of its own, with a progress line at most once a second.
bool GLRenderPath::renderImage(const OffscreenImage &image, Framing &framing,
                               const std::vector<Tile> &tiles, SbVec2s size, int, long framesLeft,
                               FrameOutput &output, const char *saving) {
    int samples = image.antialias;
    if (tiles.size() == 1 && samples == 1 && !image.transparent) {
        const unsigned char *pixels = render(framing.getScene(), SbViewportRegion(size));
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
        const unsigned char *pixels = render(framing.getScene(), region);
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

// The toolkit's off-screen renderer, which draws through the X display.
class DisplayPath : public GLRenderPath {
public:
    explicit DisplayPath(const float background[3])
        : action(SbViewportRegion(1, 1)), renderer(&action) {
        limitFrameBinning(&action);
        renderer.setBackgroundColor(SbColor(background));
    }

protected:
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
class HeadlessPath : public GLRenderPath {
public:
    explicit HeadlessPath(const float background[3]) {
        renderer.setBackgroundColor(SbVec3f(background));
    }
    const char *getError() const override { return renderer.getError(); }

protected:
    SbVec2s getMaximumResolution() const override { return renderer.getMaximumResolution(); }
    const unsigned char *render(SoNode *scene, const SbViewportRegion &region) override {
        return renderer.render(scene, region) ? renderer.getBuffer() : NULL;
    }

private:
    HeadlessRenderer renderer;
};

// The ray tracer: each picture whole, held in memory, on the processor.
class RayTracedPath : public RenderPath {
public:
    const char *getVerb() const override { return "ray tracing"; }
    bool isSlow() const override { return true; }
    std::vector<Tile> getTiles(const OffscreenImage &, SbVec2s size) const override {
        return {Tile{0, 0, size[0], size[1]}};
    }
    bool renderImage(const OffscreenImage &image, Framing &framing, const std::vector<Tile> &,
                     SbVec2s size, int frame, long, FrameOutput &output,
                     const char *saving) override {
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
};

} // namespace

std::unique_ptr<RenderPath> makeRenderPath(const OffscreenImage &image, bool headless) {
    if (image.ambientOcclusion || image.shadows)
        return std::unique_ptr<RenderPath>(new RayTracedPath);
    if (headless)
        return std::unique_ptr<RenderPath>(new HeadlessPath(image.background));
    return std::unique_ptr<RenderPath>(new DisplayPath(image.background));
}
