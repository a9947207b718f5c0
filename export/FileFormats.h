#ifndef TESSVANE_FILE_FORMATS_H
#define TESSVANE_FILE_FORMATS_H

// The one table of the formats the programs write: a file name's extension
// (its last part's, in any case) gives the kind of file and the format, the
// format its writer, and the table's rows are what the help texts, the
// refusals and docs/cli.md list.

#include <initializer_list>
#include <string>
#include <vector>

class ImageWriter;
class MeshWriter;
class OutputFiles;
struct MeshExportOptions;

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

// Which program writes a format, and how
enum class FormatKind {
    Image, // tessvane -os: one picture (or a turntable's frames)
    Video, // tessvane -os with --turntable: all the frames in one file
    Scene, // tessvane-expand: the scene unrolled into standard Inventor nodes
    Mesh,  // tessvane-expand: the drawn triangles
    Page   // tessvane-expand: the drawn triangles in a web page that shows them
};

// One row of the table.
struct FileFormat {
    const char *extensions;  // the names' endings, lower case, separated by blanks
    FormatKind kind;         // what writes it
    int format;              // the ImageFormat, VideoFormat or MeshFormat
    const char *name;        // as reports name it: "PNG", "glTF"
    const char *title;       // as lists of formats name it: "glTF 2.0", "Wavefront OBJ"
    const char *description; // what the file holds, for help texts and docs/cli.md
    bool alpha;              // images: holds a transparent background
    bool trianglesOnly;      // meshes: lines and points are left out
    // Images: a writer of the pixels (bottom row first, 3 or 4 channels)
    ImageWriter *(*makeImageWriter)(const unsigned char *pixels, int width, int height,
                                    int channels);
    // Meshes: a writer into `name` among the export's `files`
    MeshWriter *(*makeMeshWriter)(OutputFiles &files, const std::string &name,
                                  const MeshExportOptions &options);
};

// Every row, in the order help texts and docs/cli.md list them.
const std::vector<FileFormat> &fileFormats();

// The extension of the name's last part in lower case, without the dot: ""
// for none, "." for a name ending in a dot (which names no format).
std::string extensionOf(const char *fileName);

// The row of `kind` whose extensions hold the name's, NULL when none does.
const FileFormat *fileFormatOf(const char *fileName, FormatKind kind);

// The extensions of the rows of `kinds` for a sentence: ".glb, .gltf, .obj,
// .stl or .ply"; with `titled`, the extensions of each title followed by
// it in parentheses: ".iv (Inventor), .glb or .gltf (glTF 2.0)".
std::string extensionList(std::initializer_list<FormatKind> kinds, bool titled);

// An image's format: the row's, or SGI RGB for a name no row claims.
ImageFormat imageFormatOf(const char *fileName);

// Whether the image's format can hold an alpha channel (PNG and TIFF).
bool formatHasAlpha(ImageFormat format);

// Whether the name's extension is one no image or video row knows, which
// is written as SGI RGB (".webp", say): worth a warning. No extension, and
// the SGI RGB's own (".rgb", ".sgi"), are not.
bool isUnknownImageExtension(const char *fileName);

VideoFormat videoFormatOf(const char *fileName);

// A mesh export's format (a web page's too); Inventor for no extension or
// .iv, Unknown for an extension no row names.
MeshFormat meshFormatOf(const char *fileName);

// The row of a format of `kind`.
const FileFormat &fileFormat(FormatKind kind, int format);

#endif
