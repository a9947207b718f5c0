#ifndef TESSVANE_OFFSCREEN_IMAGE_H
#define TESSVANE_OFFSCREEN_IMAGE_H

class SoSeparator;

// What an off-screen image is made of: the scene, the image file and its
// size as asked for (checked when the renderer is known).
struct OffscreenImage {
    SoSeparator *root;     // the loaded scene
    const char *sceneFile; // its file name, for reports
    const char *imageFile; // PNG for a name ending in ".png", else SGI RGB
    long width;
    long height;
};

// Renders the scene once into the image file, through the X display when the
// toolkit has one (`headless` false), else through EGL, and writes the image.
// Reports progress on standard output; ends the program with status 1 after
// a report when the image cannot be made or written.
void renderOffscreenImage(const OffscreenImage &image, bool headless);

#endif
