#ifndef TESSVANE_RGB_IMAGE_WRITER_H
#define TESSVANE_RGB_IMAGE_WRITER_H

#include "export/ImageWriter.h"

// Writes an image in the uncompressed (verbatim) SGI RGB format: a 512-byte
// big-endian header, then the red, green and blue planes one after another,
// each with its rows from bottom to top.
class RgbImageWriter : public ImageWriter {
public:
    using ImageWriter::ImageWriter;

    bool write(FILE *file) const override;
};

#endif
