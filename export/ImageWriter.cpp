#include "export/ImageWriter.h"

#include "export/FileFormats.h"
#include "export/OutputFile.h"

#include <memory>

// The toolkit's writeToRGB corrupts the heap on 64-bit systems, so every
// format is written by the program's own writers.
bool saveImage(OutputFile &file, const char *fileName, const unsigned char *pixels, int width,
               int height, int channels) {
    const FileFormat &row = fileFormat(FormatKind::Image, (int)imageFormatOf(fileName));
    std::unique_ptr<ImageWriter> writer(row.makeImageWriter(pixels, width, height, channels));
    return file.finish(writer->write(file.get()));
}
