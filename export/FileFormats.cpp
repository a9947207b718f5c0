#include "export/FileFormats.h"

#include <cctype>
#include <cstring>

namespace {

struct Extension {
    const char *name;
    int format;
};

const Extension imageExtensions[] = {
    {"png", (int)ImageFormat::Png},   {"jpg", (int)ImageFormat::Jpeg},
    {"jpeg", (int)ImageFormat::Jpeg}, {"tif", (int)ImageFormat::Tiff},
    {"tiff", (int)ImageFormat::Tiff},
};

const Extension videoExtensions[] = {
    {"mp4", (int)VideoFormat::Mp4},
    {"webm", (int)VideoFormat::Webm},
    {"gif", (int)VideoFormat::Gif},
};

const Extension meshExtensions[] = {
    {"", (int)MeshFormat::Inventor}, {"iv", (int)MeshFormat::Inventor},
    {"glb", (int)MeshFormat::Glb},   {"gltf", (int)MeshFormat::Gltf},
    {"obj", (int)MeshFormat::Obj},   {"stl", (int)MeshFormat::Stl},
    {"ply", (int)MeshFormat::Ply},   {"html", (int)MeshFormat::Page},
    {"htm", (int)MeshFormat::Page},
};

// The format the table gives the name's extension, else `otherwise`.
template <size_t N> int lookUp(const Extension (&table)[N], const char *fileName, int otherwise) {
    std::string extension = extensionOf(fileName);
    for (const Extension &entry : table)
        if (extension == entry.name)
            return entry.format;
    return otherwise;
}

} // namespace

const char *const meshFormatList = ".iv (Inventor), .glb or .gltf (glTF 2.0), .obj (Wavefront "
                                   "OBJ), .stl (binary STL) or .ply (PLY), in any case";

std::string extensionOf(const char *fileName) {
    const char *base = strrchr(fileName, '/');
    base = base == NULL ? fileName : base + 1;
    const char *dot = strrchr(base, '.');
    if (dot == NULL)
        return "";
    std::string extension;
    for (const char *c = dot + 1; *c != '\0'; c++)
        extension += char(tolower((unsigned char)*c));
    return extension.empty() ? "." : extension;
}

ImageFormat imageFormatOf(const char *fileName) {
    return (ImageFormat)lookUp(imageExtensions, fileName, (int)ImageFormat::Rgb);
}

bool formatHasAlpha(ImageFormat format) {
    return format == ImageFormat::Png || format == ImageFormat::Tiff;
}

VideoFormat videoFormatOf(const char *fileName) {
    return (VideoFormat)lookUp(videoExtensions, fileName, (int)VideoFormat::NotVideo);
}

MeshFormat meshFormatOf(const char *fileName) {
    return (MeshFormat)lookUp(meshExtensions, fileName, (int)MeshFormat::Unknown);
}
