#ifndef TESSVANE_IMAGE_WRITER_H
#define TESSVANE_IMAGE_WRITER_H

#include <cstdio>

// Writes the pixels a renderer read back into an image file of one format.
// The pixels come interleaved (RGB, one byte per channel) with the bottom row
// first, as OpenGL reads them back; the writer does not own them.
class ImageWriter {
public:
    ImageWriter(const unsigned char *newPixels, int newWidth, int newHeight)
        : pixels(newPixels), width(newWidth), height(newHeight) {}
    virtual ~ImageWriter() {}

    // Returns false when a write to `file` fails.
    virtual bool write(FILE *file) const = 0;

protected:
    const unsigned char *pixels;
    int width;
    int height;
};

#endif
