#ifndef TESSVANE_IMAGE_WRITER_H
#define TESSVANE_IMAGE_WRITER_H

#include <cstdio>

// Writes the pixels a renderer read back into an image file of one format.
// The pixels come interleaved (RGB, or RGBA with unassociated alpha when
// `channels` is 4; one byte per channel) with the bottom row first, as OpenGL
// reads them back; the writer does not own them. Writers of formats without
// alpha are only given RGB.
class ImageWriter {
public:
    ImageWriter(const unsigned char *newPixels, int newWidth, int newHeight, int newChannels = 3)
        : pixels(newPixels), width(newWidth), height(newHeight), channels(newChannels) {}
    virtual ~ImageWriter() {}

    // Returns false when a write to `file` fails.
    virtual bool write(FILE *file) const = 0;

protected:
    const unsigned char *pixels;
    int width;
    int height;
    int channels;

    // The row `row` counted from the top of the image.
    const unsigned char *rowFromTop(int row) const {
        return pixels + (size_t)(height - 1 - row) * width * channels;
    }
};

class OutputFile;

// Writes the pixels (bottom row first, 3 or 4 channels) into the image file
// opened as `file`, in the format `fileName` asks for (the format table's
// writer), and puts the file into place; false after a report when the
// write fails.
bool saveImage(OutputFile &file, const char *fileName, const unsigned char *pixels, int width,
               int height, int channels);

#endif
