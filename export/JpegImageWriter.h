#ifndef TESSVANE_JPEG_IMAGE_WRITER_H
#define TESSVANE_JPEG_IMAGE_WRITER_H

#include "export/ImageWriter.h"

// Writes an RGB image as a baseline JPEG of quality 95 through libjpeg,
// rows from top to bottom.
class JpegImageWriter : public ImageWriter {
public:
    using ImageWriter::ImageWriter;

    bool write(FILE *file) const override;
};

#endif
