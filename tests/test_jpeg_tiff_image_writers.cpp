// The JPEG and TIFF writers, read back by ImageMagick with the buffer's rows
// turned top side up: TIFF exactly (RGB and RGBA), JPEG within its loss.

#include "export/JpegImageWriter.h"
#include "export/TiffImageWriter.h"

#include "ImageFiles.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

template <class Writer>
bool writeImage(const std::string &name, const std::vector<unsigned char> &pixels, int width,
                int height, int channels) {
    FILE *f = fopen(name.c_str(), "wb");
    bool ok = Writer(pixels.data(), width, height, channels).write(f);
    fclose(f);
    return ok;
}

// The pixels ImageMagick reads, turned back to bottom row first.
std::vector<unsigned char> readBack(const std::string &name, const char *map, int height) {
    std::string raw = commandOutput("/usr/bin/convert " + name + " -depth 8 " + map + ":-");
    std::vector<unsigned char> pixels(raw.begin(), raw.end());
    size_t row = pixels.size() / height;
    std::vector<unsigned char> flipped;
    for (int y = height - 1; y >= 0; y--)
        flipped.insert(flipped.end(), pixels.begin() + y * row, pixels.begin() + (y + 1) * row);
    return flipped;
}

TEST(TiffImageWriter, ReadBackExactly) {
    const int width = 300, height = 3;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        TempFile file;
        std::string name = file.name + ".tif";
        std::vector<unsigned char> pixels = testPixels(width, height);
        if (channels == 4) // the RGB test pixels with an alpha ramp
            pixels = testPixels(width * 4, height), pixels.resize(width * height * 4);
        ASSERT_TRUE(writeImage<TiffImageWriter>(name, pixels, width, height, channels));
        EXPECT_EQ("TIFF " + std::to_string(width) + "x" + std::to_string(height),
                  commandOutput("/usr/bin/identify -format '%m %wx%h' " + name));
        EXPECT_EQ(pixels, readBack(name, channels == 4 ? "rgba" : "rgb", height));
        remove(name.c_str());
    }
}

TEST(JpegImageWriter, ReadBackClosely) {
    const int width = 64, height = 48;
    // Smooth gradients, which a JPEG of quality 95 keeps within a few levels.
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.insert(pixels.end(), {(unsigned char)(4 * x), (unsigned char)(5 * y),
                                         (unsigned char)(128 + x - y)});
    TempFile file;
    std::string name = file.name + ".jpg";
    ASSERT_TRUE(writeImage<JpegImageWriter>(name, pixels, width, height, 3));
    EXPECT_EQ("JPEG 64x48", commandOutput("/usr/bin/identify -format '%m %wx%h' " + name));
    std::vector<unsigned char> back = readBack(name, "rgb", height);
    ASSERT_EQ(pixels.size(), back.size());
    for (size_t i = 0; i < pixels.size(); i++)
        ASSERT_LE(abs(pixels[i] - back[i]), 6) << "byte " << i;
    remove(name.c_str());
}

TEST(JpegTiffImageWriters, ReportFailedWrite) {
    std::vector<unsigned char> pixels = testPixels(100, 100);
    EXPECT_FALSE(writeImage<JpegImageWriter>("/dev/full", pixels, 100, 100, 3));
    EXPECT_FALSE(writeImage<TiffImageWriter>("/dev/full", pixels, 100, 100, 3));
}

} // namespace
