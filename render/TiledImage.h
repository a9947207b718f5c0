#ifndef TESSVANE_TILED_IMAGE_H
#define TESSVANE_TILED_IMAGE_H

// An off-screen image assembled from tiles, each rendered with `samples` x
// `samples` samples per image pixel and reduced with a box filter. Nothing
// here needs the toolkit: the renderer hands in the pixels it read back.

#include <vector>

// A rectangle of the image in image pixels, counted from the bottom left
// corner as OpenGL counts them.
struct Tile {
    int x;
    int y;
    int width;
    int height;
};

// Splits a width x height image into a grid of tiles whose rendered size
// (the tile's size times `samples`) is at most maxRendered on each side.
// The tiles of a row (a column) are as equal in width (height) as can be.
std::vector<Tile> splitIntoTiles(int width, int height, int samples, int maxRendered);

// The matrix, applied after the camera's projection, that makes the tile
// fill the viewport: normalised device x and y are scaled and shifted so that
// the tile's edges land on -1 and 1. Row-vector convention (v' = v M), 4 x 4.
void tileCropMatrix(const Tile &tile, int width, int height, float matrix[4][4]);

// The image the tiles are assembled into: RGB, or RGBA with unassociated
// alpha; bottom row first.
class TiledImage {
public:
    TiledImage(int width, int height, bool withAlpha, const unsigned char background[3]);

    // Adds a rendered tile: `rendered` holds tile.width * samples x
    // tile.height * samples RGB pixels, bottom row first. `covered`, needed
    // with alpha, tells for each sample whether the scene drew it. Each image
    // pixel gets the mean of its samples; with alpha, the mean of the covered
    // samples' colours, and the covered fraction as alpha (the background
    // colour at alpha 0 where nothing was drawn).
    void addTile(const Tile &tile, int samples, const unsigned char *rendered,
                 const unsigned char *covered);

    const unsigned char *getPixels() const { return pixels.data(); }
    int getChannels() const { return channels; }

private:
    int width;
    int height;
    int channels;
    unsigned char background[3];
    std::vector<unsigned char> pixels;
};

#endif
