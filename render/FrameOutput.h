#ifndef TESSVANE_FRAME_OUTPUT_H
#define TESSVANE_FRAME_OUTPUT_H

#include "render/OffscreenRender.h"

#include <Inventor/SbLinear.h>
#include <memory>
#include <string>

class OutputFile;
class VideoWriter;

// Where the rendered frames go: an image file each, or one video. Hides
// from the render paths which of the two a frame goes to.
class FrameOutput {
public:
    FrameOutput(const OffscreenImage &image, SbVec2s size);
    ~FrameOutput();

    // Opens the file the frame goes into (a video's at its first frame), so
    // that a folder it cannot be written to is known before the work.
    bool begin(int frame);
    // Writes the frame's pixels (bottom row first), with a progress line
    // that starts with `saving`.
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

#endif
