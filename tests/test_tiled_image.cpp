// Tiling of off-screen images: the grid covers the image exactly, the crop
// matrix sends each tile's corners to the viewport's corners, and the box
// filter averages samples (with alpha: only the drawn ones).

#include "render/TiledImage.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Split {
    int width, height, samples, maxRendered;
};

TEST(TiledImage, TilesCoverTheImageOnceAndFitTheRenderer) {
    const Split cases[] = {{640, 480, 1, 640},    {20000, 600, 1, 2048}, {160, 120, 4, 100},
                           {4096, 4096, 8, 2048}, {7, 5, 8, 3},          {1, 1, 1, 1}};
    for (const Split &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " N " +
                     std::to_string(c.samples) + " max " + std::to_string(c.maxRendered));
        std::vector<int> hits((size_t)c.width * c.height, 0);
        std::vector<Tile> tiles = splitIntoTiles(c.width, c.height, c.samples, c.maxRendered);
        for (const Tile &tile : tiles) {
            ASSERT_GE(tile.width, 1);
            ASSERT_GE(tile.height, 1);
            if (c.maxRendered >= c.samples) {
                EXPECT_LE(tile.width * c.samples, c.maxRendered);
                EXPECT_LE(tile.height * c.samples, c.maxRendered);
            }
            for (int y = tile.y; y < tile.y + tile.height; y++)
                for (int x = tile.x; x < tile.x + tile.width; x++)
                    hits[(size_t)y * c.width + x]++;
        }
        EXPECT_EQ(std::vector<int>(hits.size(), 1), hits);
    }
    EXPECT_EQ(1u, splitIntoTiles(640, 480, 1, 640).size());
    EXPECT_EQ(10u * 1u, splitIntoTiles(20000, 600, 1, 2048).size());
}

// Normalised device coordinates of the tile's corners, through the matrix.
TEST(TiledImage, CropMapsTheTileOntoTheViewport) {
    const int width = 300, height = 200;
    const Tile tiles[] = {{0, 0, 100, 50}, {100, 150, 200, 50}, {0, 0, 300, 200}, {299, 7, 1, 3}};
    for (const Tile &tile : tiles) {
        float m[4][4];
        tileCropMatrix(tile, width, height, m);
        float left = 2.0f * tile.x / width - 1, right = 2.0f * (tile.x + tile.width) / width - 1;
        float bottom = 2.0f * tile.y / height - 1;
        float top = 2.0f * (tile.y + tile.height) / height - 1;
        // x' = x m00 + w m30 with w = 1
        EXPECT_NEAR(-1.0f, left * m[0][0] + m[3][0], 1e-5);
        EXPECT_NEAR(1.0f, right * m[0][0] + m[3][0], 1e-5);
        EXPECT_NEAR(-1.0f, bottom * m[1][1] + m[3][1], 1e-5);
        EXPECT_NEAR(1.0f, top * m[1][1] + m[3][1], 1e-5);
        EXPECT_EQ(1.0f, m[2][2]);
        EXPECT_EQ(1.0f, m[3][3]);
        EXPECT_EQ(0.0f, m[0][1] + m[1][0] + m[2][0] + m[2][1] + m[0][3] + m[1][3] + m[2][3]);
    }
}

// A 2 x 1 image from one tile of 2 x 2 samples per pixel.
TEST(TiledImage, BoxFilterWithAndWithoutAlpha) {
    const unsigned char background[3] = {10, 20, 30};
    // Samples, bottom row first: pixel 0 has four red samples of 200, 100, 0,
    // 0 (two drawn); pixel 1 none drawn.
    const unsigned char rendered[] = {200, 0, 0, 100, 0, 0, 9, 9, 9, 9, 9, 9,
                                      0,   0, 0, 0,   0, 0, 9, 9, 9, 9, 9, 9};
    const unsigned char covered[] = {1, 1, 0, 0, 0, 0, 0, 0};
    Tile tile{0, 0, 2, 1};

    TiledImage plain(2, 1, false, background);
    plain.addTile(tile, 2, rendered, NULL);
    const unsigned char mean[] = {75, 0, 0, 9, 9, 9};
    EXPECT_EQ(std::vector<unsigned char>(mean, mean + 6),
              std::vector<unsigned char>(plain.getPixels(), plain.getPixels() + 6));

    TiledImage alpha(2, 1, true, background);
    alpha.addTile(tile, 2, rendered, covered);
    EXPECT_EQ(4, alpha.getChannels());
    const unsigned char drawn[] = {150, 0, 0, 128, 10, 20, 30, 0};
    EXPECT_EQ(std::vector<unsigned char>(drawn, drawn + 8),
              std::vector<unsigned char>(alpha.getPixels(), alpha.getPixels() + 8));
}

// Tiles land where they belong: two 1-pixel tiles side by side.
TEST(TiledImage, TilesArePlacedAtTheirPixels) {
    const unsigned char background[3] = {0, 0, 0};
    TiledImage image(2, 2, false, background);
    const unsigned char a[] = {1, 2, 3}, b[] = {4, 5, 6};
    image.addTile(Tile{1, 0, 1, 1}, 1, a, NULL);
    image.addTile(Tile{0, 1, 1, 1}, 1, b, NULL);
    const unsigned char expected[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(expected, expected + 12),
              std::vector<unsigned char>(image.getPixels(), image.getPixels() + 12));
}

} // namespace
