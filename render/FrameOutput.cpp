/*
 * Sends each rendered frame into one video or into an image file of its own, chosen by the output
 * name's video format. Calls go begin, then deliver for each frame, then finish once.
 */
#include "render/FrameOutput.h"

#include "diagnostics/Diagnostics.h"
#include "export/ImageWriter.h"
#include "export/OutputFile.h"
#include "export/VideoWriter.h"

FrameOutput::FrameOutput(const OffscreenImage &image, SbVec2s size) : image(image), size(size) {}

FrameOutput::~FrameOutput() {}

bool FrameOutput::begin(int frame) {
    VideoFormat format = videoFormatOf(image.imageFile);
    if (format != VideoFormat::NotVideo) {
        // The writer is made at the first frame and reused, so all frames land in one video.
        if (video == NULL)
            video.reset(
                new VideoWriter(image.imageFile, format, size[0], size[1], image.framesPerSecond));
        return video->isOpen();
    }
    // A turntable gives each frame its own name.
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
    bool saved = saveImage(*file, fileName.c_str(), pixels, size[0], size[1], channels);
    // Releasing the file after each save means the next begin opens a new one.
    file.reset();
    return saved;
}

bool FrameOutput::finish() {
    // Image files are complete after deliver.
    if (video == NULL)
        return true;
    Diagnostics::progress("saving to <%s>...\n", image.imageFile);
    return video->finish();
}
