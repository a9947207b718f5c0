#ifndef TESSVANE_TIFF_IMAGE_WRITER_H
#define TESSVANE_TIFF_IMAGE_WRITER_H

#include "export/ImageWriter.h"

// Writes an image as an 8-bit RGB or RGBA (unassociated alpha) TIFF through
// libtiff, deflate-compressed, rows from top to bottom.
class TiffImageWriter : public ImageWriter {
public:
    using ImageWriter::ImageWriter;

    bool write(FILE *file) const override;
};

#endif
