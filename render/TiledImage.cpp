/*
 * Splits an image into a grid of tiles no larger than the renderer can draw, gives the matrix that
 * makes one tile fill the viewport, and assembles rendered tiles into one image. The caller
 * renders each tile at samples x samples samples per pixel and hands the pixels to addTile, which
 * box-filters them into the image. With alpha, only covered samples give colour, and the covered
 * fraction becomes alpha.
 */
#include "render/TiledImage.h"

#include <cstring>

namespace {

// Splits `length` pixels into the fewest parts of at most `maxPart` pixels,
// as equal as can be; returns where each part starts, and `length` last.
std::vector<int> splitLength(int length, int maxPart) {
    // Ceiling division, then even spacing: length 5000 with maxPart 2048 gives 3 parts, starting
    // at 0, 1666, 3333, and then 5000.
    int parts = (length + maxPart - 1) / maxPart;
    std::vector<int> starts;
    for (int i = 0; i <= parts; i++)
        starts.push_back((int)((long long)length * i / parts));
    return starts;
}

unsigned char meanOf(unsigned sum, unsigned count) {
    // Rounds to the nearest value: a sum of 5 over a count of 2 gives 3.
    return (unsigned char)((sum + count / 2) / count);
}

} // namespace

std::vector<Tile> splitIntoTiles(int width, int height, int samples, int maxRendered) {
    // A tile's side in image pixels is clamped to at least 1, so there are still tiles when
    // samples exceeds maxRendered.
    int maxSide = maxRendered / samples;
    if (maxSide < 1)
        maxSide = 1;
    std::vector<int> columns = splitLength(width, maxSide);
    std::vector<int> rows = splitLength(height, maxSide);
    std::vector<Tile> tiles;
    for (size_t r = 0; r + 1 < rows.size(); r++)
        for (size_t c = 0; c + 1 < columns.size(); c++)
            tiles.push_back(
                Tile{columns[c], rows[r], columns[c + 1] - columns[c], rows[r + 1] - rows[r]});
    return tiles;
}

void tileCropMatrix(const Tile &tile, int width, int height, float matrix[4][4]) {
    memset(matrix, 0, 16 * sizeof(float));
    // The tile spans [2x/W - 1, 2(x + w)/W - 1] in normalised device
    // coordinates; x' = s x + t maps that span onto [-1, 1].
    matrix[0][0] = (float)width / tile.width;
    // For example, W = 100 with a tile at x = 50 of width 50 gives s = 2 and t = -1, which maps
    // device x in [0, 1] onto [-1, 1].
    matrix[3][0] = (float)(width - 2 * tile.x - tile.width) / tile.width;
    matrix[1][1] = (float)height / tile.height;
    matrix[3][1] = (float)(height - 2 * tile.y - tile.height) / tile.height;
    matrix[2][2] = 1.0f;
    matrix[3][3] = 1.0f;
}

TiledImage::TiledImage(int newWidth, int newHeight, bool withAlpha,
                       const unsigned char newBackground[3])
    : width(newWidth), height(newHeight), channels(withAlpha ? 4 : 3),
      pixels((size_t)newWidth * newHeight * channels) {
    memcpy(background, newBackground, 3);
}

void TiledImage::addTile(const Tile &tile, int samples, const unsigned char *rendered,
                         const unsigned char *covered) {
    size_t renderedWidth = (size_t)tile.width * samples;
    unsigned area = samples * samples;
    for (int y = 0; y < tile.height; y++) {
        unsigned char *out = &pixels[((size_t)(tile.y + y) * width + tile.x) * channels];
        for (int x = 0; x < tile.width; x++, out += channels) {
            unsigned sum[3] = {0, 0, 0};
            unsigned count = 0;
            for (int sy = 0; sy < samples; sy++) {
                size_t at = ((size_t)y * samples + sy) * renderedWidth + (size_t)x * samples;
                for (int sx = 0; sx < samples; sx++, at++) {
                    // Uncovered samples add nothing to the colour sum or the count; RGB images
                    // ignore covered.
                    if (channels == 4 && !covered[at])
                        continue;
                    for (int c = 0; c < 3; c++)
                        sum[c] += rendered[3 * at + c];
                    count++;
                }
            }
            if (channels == 3) {
                for (int c = 0; c < 3; c++)
                    out[c] = meanOf(sum[c], area);
            } else if (count == 0) {
                memcpy(out, background, 3);
                out[3] = 0;
            } else {
                for (int c = 0; c < 3; c++)
                    out[c] = meanOf(sum[c], count);
                // For example, 3 covered samples out of 4 give alpha (765 + 2) / 4 = 191.
                out[3] = meanOf(255 * count, area);
            }
        }
    }
}
