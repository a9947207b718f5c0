#ifndef TESSVANE_RENDER_PATH_H
#define TESSVANE_RENDER_PATH_H

#include "render/OffscreenRender.h"
#include "render/TiledImage.h"

#include <Inventor/SbLinear.h>
#include <memory>
#include <vector>

class Framing;
class FrameOutput;

// One way of making the pictures of a framed scene: OpenGL through the X
// display (the toolkit's off-screen renderer), OpenGL through EGL without
// one, or the ray tracer. The off-screen render asks the path for the
// tiles of a picture, frames the scene for them and has each frame made.
class RenderPath {
public:
    virtual ~RenderPath() {}

    // Why the path cannot render, NULL when it can
    virtual const char *getError() const { return NULL; }
    // What the progress lines call the work
    virtual const char *getVerb() const = 0;
    // Whether one picture takes long enough for its time to be reported
    virtual bool isSlow() const { return false; }
    // The tiles a picture of `size` is made of: one for a picture made at once
    virtual std::vector<Tile> getTiles(const OffscreenImage &image, SbVec2s size) const = 0;
    // Makes frame `frame` of the image into the output, `framesLeft` more
    // to come; false after a report
    virtual bool renderImage(const OffscreenImage &image, Framing &framing,
                             const std::vector<Tile> &tiles, SbVec2s size, int frame,
                             long framesLeft, FrameOutput &output, const char *saving) = 0;
};

// The path the image asks for: the ray tracer for occlusion or shadows,
// else OpenGL through EGL when `headless`, else through the X display.
std::unique_ptr<RenderPath> makeRenderPath(const OffscreenImage &image, bool headless);

#endif
