/*
 * Keeps the one table of output formats, built once on first use, and answers every lookup from
 * it. A file name's extension, taken from its last path part and lower-cased, is compared with the
 * blank-separated extensions of the rows of one kind. The matching row gives the format number,
 * the names shown to users, the flags and, for images and meshes, a factory for the writer. The
 * per-kind lookups add fallbacks: SGI RGB for an image name no row claims, Inventor for a mesh
 * name without extension or with .iv.
 */
#include "export/FileFormats.h"

#include "export/GltfWriter.h"
#include "export/JpegImageWriter.h"
#include "export/MeshWriter.h"
#include "export/PngImageWriter.h"
#include "export/RgbImageWriter.h"
#include "export/StreamMeshWriters.h"
#include "export/TiffImageWriter.h"
#include "export/WebPage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace {

// One instantiation per image row yields a plain function matching FileFormat::makeImageWriter,
// returning a writer made with new.
template <class Writer>
ImageWriter *imageWriter(const unsigned char *pixels, int width, int height, int channels) {
    return new Writer(pixels, width, height, channels);
}

// Shared by the .glb and .gltf rows; only GltfLayout::Instances selects GltfWriter::Instances, and
// every other layout in the options gives Merged.
MeshWriter *gltfWriter(OutputFiles &files, const std::string &name,
                       const MeshExportOptions &options, bool binary) {
    return new GltfWriter(files, name, binary,
                          options.layout == GltfLayout::Instances ? GltfWriter::Instances
                                                                  : GltfWriter::Merged);
}

MeshWriter *glbWriter(OutputFiles &files, const std::string &name,
                      const MeshExportOptions &options) {
    return gltfWriter(files, name, options, true);
}

MeshWriter *gltfJsonWriter(OutputFiles &files, const std::string &name,
                           const MeshExportOptions &options) {
    return gltfWriter(files, name, options, false);
}

MeshWriter *objWriter(OutputFiles &files, const std::string &name, const MeshExportOptions &) {
    return new ObjWriter(files, name);
}

MeshWriter *stlWriter(OutputFiles &files, const std::string &name,
                      const MeshExportOptions &options) {
    return new StlWriter(files, name, options.zUp);
}

MeshWriter *plyWriter(OutputFiles &files, const std::string &name,
                      const MeshExportOptions &options) {
    return new PlyWriter(files, name, options.zUp);
}

// NULL when a part of the page is missing (reported)
MeshWriter *pageWriter(OutputFiles &files, const std::string &name,
                       const MeshExportOptions &options) {
    // The page is built before it can be judged: one that is not ready is deleted here, so callers
    // get either a usable writer or NULL.
    PageWriter *page = new PageWriter(files, name, options.page);
    if (page->ready())
        return page;
    delete page;
    return NULL;
}

using K = FormatKind;

// The rows, made at their first use: the programs' help texts, made while
// the program starts, list them.
const std::vector<FileFormat> &rows() {
    // Each row's format holds its kind's enum value cast to int, so a row is found by kind and
    // format together. The last two fields are the image and mesh factories; video rows and the
    // Inventor row have neither, and the web page row uses the mesh slot. Rows of one kind and
    // title must stay neighbours, as glb and gltf do, for extensionList to join them.
    static const std::vector<FileFormat> table = {
        {"png", K::Image, (int)ImageFormat::Png, "PNG", "PNG",
         "PNG, 8-bit RGB (RGBA with --transparent)", true, false, imageWriter<PngImageWriter>,
         NULL},
        {"jpg jpeg", K::Image, (int)ImageFormat::Jpeg, "JPEG", "JPEG", "baseline JPEG, quality 95",
         false, false, imageWriter<JpegImageWriter>, NULL},
        {"tif tiff", K::Image, (int)ImageFormat::Tiff, "TIFF", "TIFF",
         "TIFF, 8-bit RGB or RGBA (unassociated alpha), deflate-compressed", true, false,
         imageWriter<TiffImageWriter>, NULL},
        {"rgb sgi", K::Image, (int)ImageFormat::Rgb, "SGI RGB", "SGI RGB",
         "SGI RGB, uncompressed; also any other name, with a warning", false, false,
         imageWriter<RgbImageWriter>, NULL},
        {"mp4", K::Video, (int)VideoFormat::Mp4, "MP4", "MP4 video",
         "H.264 in MP4 (x264, quality 20, no reordered frames), 4:2:0: width and height even",
         false, false, NULL, NULL},
        {"webm", K::Video, (int)VideoFormat::Webm, "WebM", "WebM video",
         "VP9 in WebM (quality 32), 4:2:0: width and height even", false, false, NULL, NULL},
        {"gif", K::Video, (int)VideoFormat::Gif, "GIF", "animated GIF",
         "animated GIF, repeated for ever, 8-bit colour (3-3-2) with dithering", false, false, NULL,
         NULL},
        {"iv", K::Scene, (int)MeshFormat::Inventor, "Inventor", "Inventor",
         "the scene unrolled into standard Inventor 2.1 nodes (ASCII); also a name without "
         "extension",
         false, false, NULL, NULL},
        {"glb", K::Mesh, (int)MeshFormat::Glb, "glTF", "glTF 2.0", "glTF 2.0, binary", false, false,
         NULL, glbWriter},
        {"gltf", K::Mesh, (int)MeshFormat::Gltf, "glTF", "glTF 2.0",
         "glTF 2.0 JSON, with NAME.bin beside it", false, false, NULL, gltfJsonWriter},
        {"obj", K::Mesh, (int)MeshFormat::Obj, "OBJ", "Wavefront OBJ",
         "Wavefront OBJ, with NAME.mtl beside it", false, false, NULL, objWriter},
        {"stl", K::Mesh, (int)MeshFormat::Stl, "STL", "binary STL", "binary STL, triangles only",
         false, true, NULL, stlWriter},
        {"ply", K::Mesh, (int)MeshFormat::Ply, "PLY", "PLY",
         "binary PLY with vertex colours, triangles only", false, true, NULL, plyWriter},
        {"html htm", K::Page, (int)MeshFormat::Page, "glTF", "web page",
         "a web page that shows the model in any browser from the file alone: the model as glTF "
         "(instanced where shapes repeat), three.js, the scene's camera and lights",
         false, false, NULL, pageWriter},
    };
    return table;
}

// The extensions of a row, one by one
std::vector<std::string> extensionsOf(const FileFormat &row) {
    std::vector<std::string> all;
    // Stream extraction splits on any run of blanks, so "jpg jpeg" gives "jpg" and "jpeg" with no
    // empty entries.
    std::istringstream words(row.extensions);
    for (std::string word; words >> word;)
        all.push_back(word);
    return all;
}

// Joins the parts of a list for a sentence: "a, b or c"
std::string sentenceList(const std::vector<std::string> &parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); i++)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
    return text;
}

} // namespace

const std::vector<FileFormat> &fileFormats() {
    return rows();
}

std::string extensionOf(const char *fileName) {
    // Only the part after the last slash is searched for a dot, so "out.d/picture" has no
    // extension and gives "", not "d/picture".
    const char *base = strrchr(fileName, '/');
    base = base == NULL ? fileName : base + 1;
    const char *dot = strrchr(base, '.');
    if (dot == NULL)
        return "";
    std::string extension;
    for (const char *c = dot + 1; *c != '\0'; c++)
        extension += char(tolower((unsigned char)*c));
    // A trailing dot gives "." so that "frame." differs from a name with no extension; no row
    // lists ".", so it matches nothing.
    return extension.empty() ? "." : extension;
}

const FileFormat *fileFormatOf(const char *fileName, FormatKind kind) {
    std::string extension = extensionOf(fileName);
    // Rows are tried in table order, and the first row of the kind that lists the exact
    // lower-cased extension wins: "SHOT.JPEG" finds the jpg row through its second extension.
    for (const FileFormat &row : rows())
        if (row.kind == kind)
            for (const std::string &known : extensionsOf(row))
                if (extension == known)
                    return &row;
    return NULL;
}

const FileFormat &fileFormat(FormatKind kind, int format) {
    for (const FileFormat &row : rows())
        if (row.kind == kind && row.format == format)
            return row;
    return rows().front(); // not reached: every format has its row
}

std::string extensionList(std::initializer_list<FormatKind> kinds, bool titled) {
    const std::vector<FileFormat> &table = rows();
    std::vector<std::string> parts, own;
    // own gathers the dotted extensions of consecutive rows that share a kind and title, and a
    // part is emitted only at the last of them. With kinds {Mesh} and titled, the glb row defers
    // to the gltf row, which emits ".glb or .gltf (glTF 2.0)"; untitled, each extension is a part
    // of its own, giving ".glb, .gltf, .obj, .stl or .ply".
    for (size_t i = 0; i < table.size(); i++) {
        const FileFormat &row = table[i];
        if (std::find(kinds.begin(), kinds.end(), row.kind) == kinds.end())
            continue;
        for (const std::string &extension : extensionsOf(row))
            own.push_back("." + extension);
        // Rows of one title, one after the other, are listed together
        if (titled && i + 1 < table.size() && table[i + 1].kind == row.kind &&
            strcmp(table[i + 1].title, row.title) == 0)
            continue;
        if (titled)
            parts.push_back(sentenceList(own) + " (" + row.title + ")");
        else
            parts.insert(parts.end(), own.begin(), own.end());
        own.clear();
    }
    return sentenceList(parts);
}

ImageFormat imageFormatOf(const char *fileName) {
    const FileFormat *row = fileFormatOf(fileName, FormatKind::Image);
    // Any name without an image row falls back to SGI RGB, including one with no extension or one
    // naming a video format.
    return row != NULL ? (ImageFormat)row->format : ImageFormat::Rgb;
}

bool formatHasAlpha(ImageFormat format) {
    return fileFormat(FormatKind::Image, (int)format).alpha;
}

bool isUnknownImageExtension(const char *fileName) {
    // A video extension such as .mp4 counts as known here though no image row lists it, while the
    // "." of a trailing dot is non-empty and counts as unknown.
    return !extensionOf(fileName).empty() && fileFormatOf(fileName, FormatKind::Image) == NULL &&
           fileFormatOf(fileName, FormatKind::Video) == NULL;
}

VideoFormat videoFormatOf(const char *fileName) {
    const FileFormat *row = fileFormatOf(fileName, FormatKind::Video);
    return row != NULL ? (VideoFormat)row->format : VideoFormat::NotVideo;
}

MeshFormat meshFormatOf(const char *fileName) {
    // The Scene row is tried first, so .iv gives Inventor; then the Mesh rows, then the Page row
    // for .html and .htm. A trailing dot gives ".", which is non-empty and matches no row, so
    // "model." is Unknown.
    if (extensionOf(fileName).empty() || fileFormatOf(fileName, FormatKind::Scene) != NULL)
        return MeshFormat::Inventor;
    const FileFormat *row = fileFormatOf(fileName, FormatKind::Mesh);
    if (row == NULL)
        row = fileFormatOf(fileName, FormatKind::Page);
    return row != NULL ? (MeshFormat)row->format : MeshFormat::Unknown;
}
