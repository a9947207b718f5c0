#ifndef TESSVANE_FILE_FORMATS_H
#define TESSVANE_FILE_FORMATS_H

// The one place where an output file's name decides its format: the
// extension of the name's last part, in any case.

#include <string>

// The image formats of an off-screen picture.
enum class ImageFormat {
    Rgb,  // SGI RGB: every name no other format claims
    Png,  // .png
    Jpeg, // .jpg, .jpeg
    Tiff  // .tif, .tiff
};

// The video formats of a turntable written as one file.
enum class VideoFormat {
    NotVideo, // the name gives an image format (X11 headers take "None")
    Mp4,      // .mp4: H.264
    Webm,     // .webm: VP9
    Gif       // .gif: an animated GIF
};

// The formats tessvane-expand writes.
enum class MeshFormat {
    Inventor, // not a mesh: no extension, or .iv (the expander's own output)
    Unknown,  // an extension that names no format
    Glb,      // glTF 2.0, binary
    Gltf,     // glTF 2.0, JSON with its buffer (.bin) beside it
    Obj,      // Wavefront OBJ with its material library (.mtl) beside it
    Stl,      // binary STL
    Ply,      // binary PLY
    Page      // .html, .htm: a web page that shows the model (export/WebPage.h)
};

// The extension of the name's last part in lower case, without the dot: ""
// for none, "." for a name ending in a dot (which names no format).
std::string extensionOf(const char *fileName);

ImageFormat imageFormatOf(const char *fileName);

// Whether the format can hold an alpha channel (PNG and TIFF).
bool formatHasAlpha(ImageFormat format);

VideoFormat videoFormatOf(const char *fileName);

MeshFormat meshFormatOf(const char *fileName);

// The mesh formats by their extensions, for reports.
extern const char *const meshFormatList;

#endif
