#ifndef TESSVANE_PNG_IMAGE_WRITER_H
#define TESSVANE_PNG_IMAGE_WRITER_H

#include "export/ImageWriter.h"

// Writes an image as an 8-bit RGB or RGBA PNG through libpng, rows from top
// to bottom.
class PngImageWriter : public ImageWriter {
public:
    using ImageWriter::ImageWriter;

    bool write(FILE *file) const override;
};

#endif
