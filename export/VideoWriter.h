#ifndef TESSVANE_VIDEO_WRITER_H
#define TESSVANE_VIDEO_WRITER_H

// A turntable written as one video file through FFmpeg's libraries: H.264 in
// MP4, VP9 in WebM, or an animated GIF that repeats for ever (each frame with
// a palette of 256 colours made for it). The file is
// written under a temporary name and put into place by finish().

#include "export/FileFormats.h"
#include "export/OutputFile.h"

#include <cstdint>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwsContext;
struct AVFilterGraph;
struct AVFilterContext;

class VideoWriter {
public:
    // Opens `path` for a video of `format` with frames of width x height
    // pixels, shown `framesPerSecond` a second. isOpen() is false, after a
    // report, when the file or the encoder cannot be opened.
    VideoWriter(const char *path, VideoFormat format, int width, int height, int framesPerSecond);
    ~VideoWriter(); // a video not finished is removed

    bool isOpen() const { return ready; }

    // Encodes the next frame: RGB or RGBA (`channels`) pixels, bottom row
    // first. False, after a report, when it cannot.
    bool addFrame(const unsigned char *pixels, int channels);

    // Writes what the encoder still holds and the file's end, and puts the
    // file into place. False, after a report, when that fails.
    bool finish();

private:
    bool open(VideoFormat format, int framesPerSecond);
    bool fail(const char *doing, int error);
    bool openPalette(int framesPerSecond);
    bool encode(AVFrame *frame);
    bool encodePaletted();
    bool writePackets();
    static int writeBytes(void *self, unsigned char *bytes, int size);
    static int64_t seekTo(void *self, int64_t offset, int whence);

    const char *path;
    OutputFile file;
    int width, height;
    bool ready = false;
    bool writeFailed = false;
    int64_t frames = 0;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVIOContext *io = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *convert = nullptr;
    int convertFrom = -1; // the pixel format `convert` was made for
    // A GIF's frames go through FFmpeg's filters, which give each frame a
    // palette of its own colours, with dithering
    AVFilterGraph *palette = nullptr;
    AVFilterContext *paletteIn = nullptr;
    AVFilterContext *paletteOut = nullptr;
    AVFrame *paletted = nullptr;
};

#endif
