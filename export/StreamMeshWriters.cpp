/*
 * Writes the shapes a traversal hands on as binary STL, binary PLY or text OBJ with an MTL
 * material library. Each writer gathers bytes in a buffer that goes to its file once it reaches
 * bufferLimit, so a call order of construction, addShape for each shape, then finish is needed.
 * STL and PLY first write placeholder counts and seek back in finish to fill them in; PLY keeps
 * its faces in a scratch file and appends them after the vertices, and OBJ writes its library only
 * in finish. Every writer places vertices in the world through WorldTransform and swaps two
 * corners of triangles under a mirroring model.
 */
#include "export/StreamMeshWriters.h"

#include "export/WorldTransform.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

// Both formats are little-endian, as is every machine this builds on
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writers assume little-endian");

// A writer flushes once its buffer holds this many bytes (1 MiB); STL checks after each 50-byte
// triangle, so its reserve of bufferLimit + 64 is never outgrown, while PLY checks only after a
// whole shape.
static const size_t bufferLimit = 1 << 20;

// Appends the value's bytes in memory order, which the static_assert makes little-endian:
// uint32_t(0) adds four zero bytes.
template <typename T> static void put(std::vector<char> &buffer, const T &value) {
    const char *bytes = reinterpret_cast<const char *>(&value);
    buffer.insert(buffer.end(), bytes, bytes + sizeof(T));
}

static void putFloats(std::vector<char> &buffer, const float *values, int n) {
    const char *bytes = reinterpret_cast<const char *>(values);
    buffer.insert(buffer.end(), bytes, bytes + n * sizeof(float));
}

// ---- STL ----------------------------------------------------------------------

StlWriter::StlWriter(OutputFiles &files, const std::string &name, bool zUp)
    : files(files), name(name), file(files.open(name)), zUp(zUp) {
    // Room for the 80-byte header and the count, and for the records up to the flush threshold.
    buffer.reserve(bufferLimit + 64);
    // The header must not begin with "solid", which marks the text form
    char header[80];
    // Padded with spaces to the full 80 bytes, with no terminating zero.
    memset(header, ' ', sizeof(header));
    const char *text = "Binary STL written by tessvane-expand";
    memcpy(header, text, strlen(text));
    buffer.insert(buffer.end(), header, header + sizeof(header));
    // This count sits at byte 80, where finish seeks back to write the real number.
    put(buffer, uint32_t(0)); // the count, filled in at the end
}

// Writes what a writer has gathered in `buffer` to `to` and empties it; a
// failure is recorded under the output's name
template <class Buffer>
static bool writeOut(OutputFiles &files, const std::string &name, FILE *to, Buffer &buffer) {
    // A file that did not open is null, and every write to it fails here without a new failure
    // being recorded.
    if (to == NULL)
        return false;
    // On a short write the buffer is kept, not cleared, and errno from fwrite is recorded.
    if (!buffer.empty() && fwrite(buffer.data(), 1, buffer.size(), to) != buffer.size()) {
        files.fail(name, errno);
        return false;
    }
    buffer.clear();
    return true;
}

bool StlWriter::flush() {
    return writeOut(files, name, file, buffer);
}

bool StlWriter::addShape(const ShapeMesh &shape) {
    const MeshPart &part = shape.triangles;
    if (part.empty())
        return true;
    // With the row-vector convention, shape.model * yUpToZUp() applies the model first and then
    // turns y-up into z-up.
    WorldTransform world(zUp ? shape.model * yUpToZUp() : shape.model);
    // The i + 2 bound skips an incomplete trailing group of indices.
    for (size_t i = 0; i + 2 < part.indices.size(); i += 3) {
        float corners[3][3];
        for (int k = 0; k < 3; k++)
            world.position(part.vertices[part.indices[i + k]].position, corners[k]);
        // A mirroring model reverses the winding; swapping two corners restores counter-clockwise
        // order, so the facet normal computed next points out of the front face.
        if (world.mirrors)
            std::swap(corners[1], corners[2]);
        SbVec3f a(corners[0]), b(corners[1]), c(corners[2]);
        SbVec3f n = (b - a).cross(c - a);
        float length = n.length();
        // A degenerate triangle such as (0,0,0), (1,0,0), (2,0,0) has a zero cross product, and an
        // overflow gives an infinite length; both are written with a zero normal.
        n = length > 0 && std::isfinite(length) ? n / length : SbVec3f(0, 0, 0);
        putFloats(buffer, n.getValue(), 3);
        putFloats(buffer, &corners[0][0], 9);
        // The attribute byte count of each 50-byte record, left zero.
        put(buffer, uint16_t(0));
        numTriangles++;
        if (buffer.size() >= bufferLimit && !flush())
            return false;
    }
    return true;
}

bool StlWriter::finish() {
    if (!flush())
        return false;
    // The count field is 32 bits, so a larger total cannot be stored.
    if (numTriangles > UINT32_MAX) {
        files.fail(name, EFBIG); // the count has 32 bits
        return false;
    }
    uint32_t count = uint32_t(numTriangles);
    // The buffer was just flushed, so the count is written straight after the 80-byte header.
    if (fseek(file, 80, SEEK_SET) != 0 || fwrite(&count, sizeof(count), 1, file) != 1) {
        files.fail(name, errno);
        return false;
    }
    return true;
}

// ---- PLY ----------------------------------------------------------------------

// The header is written with room for the largest counts and filled in at
// the end, padded to the same length with a comment line.
std::string PlyWriter::header(uint64_t numVertices, uint64_t numFaces) const {
    // Counts change the header's length, so headerSize comes from the 20-digit UINT64_MAX counts
    // and a shorter header is padded in its comment line. With counts 5 and 3, 19 + 19 = 38 spaces
    // follow "comment", making both headers the same length.
    std::string text = "ply\n"
                       "format binary_little_endian 1.0\n"
                       "comment written by tessvane-expand\n"
                       "element vertex " +
                       std::to_string(numVertices) +
                       "\n"
                       "property float x\nproperty float y\nproperty float z\n"
                       "property float nx\nproperty float ny\nproperty float nz\n"
                       "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                       "property uchar alpha\n"
                       "element face " +
                       std::to_string(numFaces) +
                       "\n"
                       "property list uchar uint vertex_indices\n";
    std::string end = "end_header\n";
    std::string padding = "comment\n";
    // In the constructor headerSize is still 0, so the largest header gets the bare "comment"
    // line.
    if (headerSize > text.size() + padding.size() + end.size())
        padding.insert(7, headerSize - text.size() - padding.size() - end.size(), ' ');
    return text + padding + end;
}

PlyWriter::PlyWriter(OutputFiles &files, const std::string &name, bool zUp)
    : files(files), name(name), file(files.open(name)), faces(files.scratch(name)), headerSize(0),
      zUp(zUp) {
    // The placeholder header starts the vertex data; finish overwrites it in place without moving
    // the vertex data.
    std::string largest = header(UINT64_MAX, UINT64_MAX);
    headerSize = largest.size();
    vertexBuffer.reserve(bufferLimit + 64);
    faceBuffer.reserve(bufferLimit + 64);
    vertexBuffer.insert(vertexBuffer.end(), largest.begin(), largest.end());
}

PlyWriter::~PlyWriter() {
    // Closes the scratch file when finish did not get as far as closing it.
    if (faces != NULL)
        fclose(faces);
}

bool PlyWriter::flush(FILE *to, std::vector<char> &buffer) {
    // Without the output file nothing can succeed, so the face buffer is not written to scratch
    // either.
    return file != NULL && writeOut(files, name, to, buffer);
}

// NaN fails value > 0 and gives 0; 0.5 gives lround(127.5) = 128.
static unsigned char channel(float value) {
    if (!(value > 0))
        return 0;
    if (value >= 1)
        return 255;
    return (unsigned char)std::lround(value * 255);
}

bool PlyWriter::addShape(const ShapeMesh &shape) {
    const MeshPart &part = shape.triangles;
    if (part.empty())
        return true;
    // Vertex indices are written as 32-bit uint, so the running vertex count must fit in them.
    if (numVertices + part.vertices.size() > UINT32_MAX) {
        files.fail(name, EFBIG); // indices have 32 bits
        return false;
    }
    WorldTransform world(zUp ? shape.model * yUpToZUp() : shape.model);
    for (const MeshVertex &v : part.vertices) {
        float values[6];
        world.position(v.position, values);
        world.normal(v.normal, values + 3);
        putFloats(vertexBuffer, values, 6);
        for (int k = 0; k < 4; k++)
            vertexBuffer.push_back(char(channel(v.colour[k])));
    }
    // The part's indices are local to the shape; adding the number of vertices already written
    // makes them file-wide.
    uint32_t base = uint32_t(numVertices);
    for (size_t i = 0; i + 2 < part.indices.size(); i += 3) {
        uint32_t corners[3] = {base + part.indices[i], base + part.indices[i + 1],
                               base + part.indices[i + 2]};
        if (world.mirrors)
            std::swap(corners[1], corners[2]);
        // Each face is a list: a uchar count of 3, then three 32-bit indices.
        faceBuffer.push_back(3);
        put(faceBuffer, corners);
        numFaces++;
    }
    numVertices += part.vertices.size();
    // Checked only after a whole shape, so a buffer can run past its reserve and grow.
    if (vertexBuffer.size() >= bufferLimit && !flush(file, vertexBuffer))
        return false;
    if (faceBuffer.size() >= bufferLimit && !flush(faces, faceBuffer))
        return false;
    return true;
}

bool PlyWriter::finish() {
    if (!flush(file, vertexBuffer) || !flush(faces, faceBuffer))
        return false;
    // The faces follow the vertices
    if (fflush(faces) != 0 || fseek(faces, 0, SEEK_SET) != 0) {
        files.fail(name, errno);
        return false;
    }
    std::vector<char> block(bufferLimit);
    size_t n;
    while ((n = fread(block.data(), 1, block.size(), faces)) > 0)
        if (fwrite(block.data(), 1, n, file) != n) {
            files.fail(name, errno);
            return false;
        }
    // A read error also ends the fread loop, so it is told apart from end of file here.
    if (ferror(faces)) {
        files.fail(name, errno);
        return false;
    }
    fclose(faces);
    faces = NULL;
    // The real header has exactly the placeholder's length, so writing it at offset 0 leaves the
    // vertex data where it is.
    std::string text = header(numVertices, numFaces);
    if (fseek(file, 0, SEEK_SET) != 0 || fwrite(text.data(), 1, text.size(), file) != text.size()) {
        files.fail(name, errno);
        return false;
    }
    return true;
}

// ---- OBJ ----------------------------------------------------------------------

// The material library's name: the model's with .mtl for its extension,
// beside the file written (where a symbolic link points)
static std::string libraryNameOf(const std::string &modelName) {
    std::string name = OutputFiles::target(modelName);
    std::string::size_type slash = name.rfind('/');
    std::string::size_type dot = name.rfind('.');
    // A dot only counts inside the last path component: "model.obj" gives "model.mtl",
    // "out.d/model" gives "out.d/model.mtl".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + ".mtl";
    return name.substr(0, dot) + ".mtl";
}

static std::string baseName(const std::string &name) {
    std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Appends " VALUE" in the shortest text that reads back as the same float
static void putNumber(std::string &text, float value) {
    char number[32];
    number[0] = ' ';
    // A value that is not finite is written as 0.
    if (!std::isfinite(value))
        value = 0;
    // std::to_chars for a float gives the shortest form that reads back exactly, well within the
    // 31 characters available.
    char *end = std::to_chars(number + 1, number + sizeof number, value).ptr;
    text.append(number, end);
}

static void putIndex(std::string &text, uint64_t value) {
    char number[24];
    char *end = std::to_chars(number, number + sizeof number, value).ptr;
    text.append(number, end);
}

ObjWriter::ObjWriter(OutputFiles &files, const std::string &name)
    : files(files), name(name), libraryName(libraryNameOf(name)), file(files.open(name)) {
    // The library sits beside the model, so the mtllib line names it without a directory.
    buffer = "# written by tessvane-expand\nmtllib " + baseName(libraryName) + "\n";
}

bool ObjWriter::flush() {
    return writeOut(files, name, file, buffer);
}

uint32_t ObjWriter::materialOf(const MeshPart &part) {
    Material m;
    // Callers pass only non-empty parts, so the first vertex exists. The material is the colour
    // every vertex shares, or opaque white flagged as vertexColours when they differ, and then the
    // colours go on the v lines instead.
    memcpy(m.colour, part.vertices[0].colour, sizeof(m.colour));
    m.vertexColours = false;
    for (const MeshVertex &v : part.vertices)
        if (memcmp(v.colour, m.colour, sizeof(m.colour)) != 0) {
            m.vertexColours = true;
            break;
        }
    if (m.vertexColours)
        m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
    // Few materials, and the last one is the likely one: a search from the end
    for (size_t i = materials.size(); i-- > 0;)
        if (memcmp(materials[i].colour, m.colour, sizeof(m.colour)) == 0 &&
            materials[i].vertexColours == m.vertexColours)
            return uint32_t(i);
    materials.push_back(m);
    return uint32_t(materials.size() - 1);
}

// The number of each distinct value among `values` (groups of `size`
// floats), from 0 in the order of first appearance, and how many there are
static uint32_t distinctValues(const std::vector<float> &values, int size,
                               std::vector<uint32_t> &numbers,
                               std::unordered_map<std::string, uint32_t> &seen) {
    // Values are compared by their bytes, so 0 and -0 count as different. For positions A, B, A
    // the numbers are 0, 1, 0 and the result is 2.
    seen.clear();
    size_t n = values.size() / size;
    numbers.resize(n);
    for (size_t i = 0; i < n; i++) {
        std::string key(reinterpret_cast<const char *>(&values[i * size]), size * sizeof(float));
        numbers[i] = seen.emplace(key, uint32_t(seen.size())).first->second;
    }
    return uint32_t(seen.size());
}

void ObjWriter::addPart(const MeshPart &part, int perPrimitive, const SbMatrix &model) {
    uint32_t material = materialOf(part);
    // A usemtl line is written only when the material changes from the previous part's.
    if (int(material) != current) {
        buffer += "usemtl material";
        putIndex(buffer, material);
        buffer += '\n';
        current = int(material);
    }
    // The shape's vertices differ by normal where its faces meet at an edge:
    // positions (with their colour) and normals are each written once
    bool colours = materials[material].vertexColours;
    WorldTransform world(model);
    // With vertex colours each v line carries r g b after x y z; opacity goes only to the
    // material's d.
    int size = colours ? 6 : 3;
    std::vector<float> &positions = scratch, normals;
    positions.clear();
    for (const MeshVertex &v : part.vertices) {
        float p[6];
        world.position(v.position, p);
        memcpy(p + 3, v.colour, 3 * sizeof(float));
        positions.insert(positions.end(), p, p + size);
    }
    std::vector<uint32_t> positionOf, normalOf;
    uint32_t numPositions = distinctValues(positions, size, positionOf, seen);
    // Each distinct position is written once, at its first appearance, which is the order
    // distinctValues numbered them in.
    std::vector<bool> written(numPositions, false);
    for (size_t i = 0; i < part.vertices.size(); i++) {
        if (written[positionOf[i]])
            continue;
        written[positionOf[i]] = true;
        buffer += 'v';
        for (int k = 0; k < size; k++)
            putNumber(buffer, positions[i * size + k]);
        buffer += '\n';
    }
    uint32_t numNormalsHere = 0;
    // Only triangles get vn lines; lines and points refer to no normals.
    if (perPrimitive == 3) {
        for (const MeshVertex &v : part.vertices) {
            float n[3];
            world.normal(v.normal, n);
            normals.insert(normals.end(), n, n + 3);
        }
        numNormalsHere = distinctValues(normals, 3, normalOf, seen);
        written.assign(numNormalsHere, false);
        for (size_t i = 0; i < part.vertices.size(); i++) {
            if (written[normalOf[i]])
                continue;
            written[normalOf[i]] = true;
            buffer += "vn";
            for (int k = 0; k < 3; k++)
                putNumber(buffer, normals[i * 3 + k]);
            buffer += '\n';
        }
    }
    // Indexed by corners per primitive: 1 is a point, 2 a line, 3 a face.
    static const char *const starts[] = {"", "p", "l", "f"};
    for (size_t i = 0; i + perPrimitive <= part.indices.size(); i += perPrimitive) {
        uint32_t corners[3] = {part.indices[i], 0, 0};
        for (int k = 1; k < perPrimitive; k++)
            corners[k] = part.indices[i + k];
        if (perPrimitive == 3 && world.mirrors)
            std::swap(corners[1], corners[2]);
        buffer += starts[perPrimitive];
        for (int k = 0; k < perPrimitive; k++) {
            buffer += ' ';
            // OBJ indices are 1-based and count every v line before: with 10 written by earlier
            // parts, local number 0 becomes 11.
            putIndex(buffer, numVertices + positionOf[corners[k]] + 1);
            if (perPrimitive == 3) {
                buffer += "//";
                putIndex(buffer, numNormals + normalOf[corners[k]] + 1);
            }
        }
        buffer += '\n';
    }
    numVertices += numPositions;
    numNormals += numNormalsHere;
}

bool ObjWriter::addShape(const ShapeMesh &shape) {
    if (!shape.triangles.empty())
        addPart(shape.triangles, 3, shape.model);
    if (!shape.lines.empty())
        addPart(shape.lines, 2, shape.model);
    if (!shape.points.empty())
        addPart(shape.points, 1, shape.model);
    // The buffer is written out only once it reaches the limit.
    return buffer.size() < bufferLimit || flush();
}

bool ObjWriter::finish() {
    if (!flush())
        return false;
    // The library is written last, when every material is known; material i is named "material"
    // followed by i, as the usemtl lines expect.
    std::string text = "# written by tessvane-expand\n";
    for (size_t i = 0; i < materials.size(); i++) {
        const Material &m = materials[i];
        text += "\nnewmtl material";
        putIndex(text, i);
        // Ambient is black and the diffuse colour is the material's.
        text += "\nKa 0 0 0\nKd";
        for (int k = 0; k < 3; k++)
            putNumber(text, m.colour[k]);
        // Inventor's default material has no specular part: a matte surface
        text += "\nKs 0 0 0\nd";
        putNumber(text, m.colour[3]);
        text += "\nillum 1\n";
    }
    FILE *library = files.open(libraryName);
    if (library == NULL)
        return false;
    if (fwrite(text.data(), 1, text.size(), library) != text.size()) {
        files.fail(libraryName, errno);
        return false;
    }
    return true;
}
