/*
 * Collects shapes' triangles, lines and points into a glTF model. Each part is either merged into
 * world-coordinate batches keyed by kind and material, or, when the layout allows and its model
 * matrix is a translation, rotation and scale, kept once per distinct content with one placement
 * per use for GPU instancing. Vertex data goes to the buffer file as batches fill, so the JSON,
 * which needs every accessor's offset, is built only in finish. finish merges once-used shapes
 * where the layout asks, flushes the remaining batches and writes the instanced meshes, then the
 * JSON beside its .bin or a binary container holding the copied buffer.
 */
#include "export/GltfWriter.h"

#include "export/WorldTransform.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

// glTF is little-endian, as is every machine this builds on
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer assumes little-endian");

// NaN and values up to 0 give 0, and values from 1 give 1. In between, the sRGB curve is linear up
// to 0.04045 and a power of 2.4 above it, so 0.5 becomes about 0.214.
float linearFromSrgb(float value) {
    if (!(value > 0))
        return 0;
    if (value >= 1)
        return 1;
    return value <= 0.04045f ? value / 12.92f : std::pow((value + 0.055f) / 1.055f, 2.4f);
}

// The vertices of all batches waiting in memory, at most: past it they are
// all written, whatever their size
static const size_t pendingLimit = 2 * GltfWriter::batchVertices;

// A file name as a relative URI: characters other than unreserved ones
// percent-encoded
static std::string uriOf(const std::string &fileName) {
    // Letters, digits and "-._~" pass; any other byte becomes a percent sign and two upper-case
    // hex digits, so "my model.bin" becomes "my%20model.bin".
    std::string uri;
    for (unsigned char c : fileName) {
        if (isalnum(c) || strchr("-._~", c) != NULL) {
            uri += char(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

// The buffer of a .gltf: beside the file written (where a symbolic link
// points), named after it
static std::string binNameOf(const std::string &modelName) {
    std::string name = OutputFiles::target(modelName);
    std::string::size_type slash = name.rfind('/');
    std::string::size_type dot = name.rfind('.');
    // A dot only counts after the last slash: "scene.gltf" gives "scene.bin", while "out.d/scene"
    // gives "out.d/scene.bin".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + ".bin";
    return name.substr(0, dot) + ".bin";
}

// For GLB the buffer takes the model's name, because it goes into a scratch file that is copied
// into the container at finish. A container passed in is kept only for GLB; otherwise the model is
// opened through files.
GltfWriter::GltfWriter(OutputFiles &files, const std::string &name, bool binary, Layout layout,
                       FILE *container)
    : files(files), name(name), binName(binary ? name : binNameOf(name)), binary(binary),
      layout(layout), container(binary ? container : NULL) {
    // The model is opened first, so that its failure is the one reported
    FILE *model = this->container != NULL ? this->container : files.open(name);
    // The buffer file is opened only once the model has been, and ok records whether both
    // succeeded.
    bin = model == NULL ? NULL : binary ? files.scratch(name) : files.open(binName);
    ok = bin != NULL;
}

GltfWriter::~GltfWriter() {
    if (binary && bin != NULL)
        fclose(bin); // the scratch file; the others belong to `files`
}

// ---- Collecting ---------------------------------------------------------------------

uint32_t GltfWriter::materialOf(Kind kind, const MeshPart &part, bool twoSided) {
    Material m;
    // The struct is zeroed first so that padding bytes are defined, because its raw bytes become
    // the lookup key for sharing materials.
    memset(&m, 0, sizeof m);
    // A part whose vertices all share the first vertex's colour uses it as the material colour;
    // any difference switches the part to vertex colours.
    memcpy(m.colour, part.vertices[0].colour, sizeof(m.colour));
    for (const MeshVertex &v : part.vertices)
        if (memcmp(v.colour, m.colour, sizeof(m.colour)) != 0) {
            m.vertexColours = true;
            break;
        }
    if (m.vertexColours) // the vertices' colours multiply the material's
        m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
    // Only triangles can be two-sided, so lines and points always get the one-sided variant of a
    // material.
    m.twoSided = kind == TRIANGLES && twoSided;
    std::string key(reinterpret_cast<const char *>(&m), sizeof m);
    auto known = materialIndex.find(key);
    uint32_t index;
    if (known != materialIndex.end()) {
        index = known->second;
    } else {
        index = uint32_t(materials.size());
        materials.push_back(m);
        materialIndex.emplace(key, index);
    }
    Material &material = materials[index];
    // blend is not part of the key. It is raised on the shared material after lookup whenever any
    // vertex of any part using it has alpha below 1, and it is never lowered.
    for (const MeshVertex &v : part.vertices)
        material.blend = material.blend || v.colour[3] < 1;
    return index;
}

bool GltfWriter::addShape(const ShapeMesh &shape) {
    // Empty parts are skipped, and the first failing part stops the rest; nothing is added once ok
    // is false.
    return ok && (shape.triangles.empty() || addPart(TRIANGLES, shape.triangles, shape)) &&
           (shape.lines.empty() || addPart(LINES, shape.lines, shape)) &&
           (shape.points.empty() || addPart(POINTS, shape.points, shape));
}

// Whether a model matrix is a translation, a rotation and a scale (each axis
// of its own, possibly mirrored), which is what instances can be
static bool isTranslationRotationScale(const SbMatrix &m) {
    if (m[0][3] != 0 || m[1][3] != 0 || m[2][3] != 0 || m[3][3] != 1)
        return false;
    SbVec3f axes[3] = {SbVec3f(m[0][0], m[0][1], m[0][2]), SbVec3f(m[1][0], m[1][1], m[1][2]),
                       SbVec3f(m[2][0], m[2][1], m[2][2])};
    float lengths[3];
    for (int i = 0; i < 3; i++) {
        lengths[i] = axes[i].length();
        // Zero, tiny, NaN or infinite axis lengths are refused, as no scale could express them.
        if (!(lengths[i] > 1e-20f) || !std::isfinite(lengths[i]))
            return false;
    }
    // The axes must be orthogonal within a relative tolerance of 1e-5, so shears are refused: axes
    // (1,0,0) and (0.001,1,0) have a dot product of 0.001 and fail.
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
            if (std::fabs(axes[i].dot(axes[j])) > 1e-5f * lengths[i] * lengths[j])
                return false;
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(m[3][i]))
            return false;
    return true;
}

bool GltfWriter::addPart(Kind kind, const MeshPart &part, const ShapeMesh &shape) {
    uint32_t material = materialOf(kind, part, shape.twoSided);
    // Both instancing layouts try instances, but a matrix that is not a translation, rotation and
    // scale is merged even then.
    if (layout != Merged && isTranslationRotationScale(shape.model))
        return instance(kind, material, part, shape.model);
    return merge(kind, material, part, shape.model);
}

// Adds a part's vertices (taken into world coordinates by `world` unless
// NULL) and indices to a batch
void GltfWriter::append(Batch &batch, const MeshPart &part, const WorldTransform *world,
                        bool withColours) {
    // Indices are shifted by the number of vertices already in the batch: with 100 there, the
    // part's index 0 becomes 100.
    uint32_t base = uint32_t(batch.numVertices());
    for (const MeshVertex &v : part.vertices) {
        float p[3], n[3];
        if (world != nullptr)
            world->position(v.position, p);
        else
            memcpy(p, v.position, sizeof p);
        for (int i = 0; i < 3; i++) {
            // The bounds follow the world positions, for the POSITION accessor's min and max.
            batch.min[i] = std::min(batch.min[i], p[i]);
            batch.max[i] = std::max(batch.max[i], p[i]);
        }
        batch.positions.insert(batch.positions.end(), p, p + 3);
        // Only triangles carry normals, and colours are stored only when the material uses vertex
        // colours.
        if (batch.kind == TRIANGLES) {
            if (world != nullptr)
                world->normal(v.normal, n);
            else
                memcpy(n, v.normal, sizeof n);
            batch.normals.insert(batch.normals.end(), n, n + 3);
        }
        if (withColours) {
            float c[4] = {linearFromSrgb(v.colour[0]), linearFromSrgb(v.colour[1]),
                          linearFromSrgb(v.colour[2]), std::min(1.0f, std::max(0.0f, v.colour[3]))};
            batch.colours.insert(batch.colours.end(), c, c + 4);
        }
    }
    size_t first = batch.indices.size();
    for (uint32_t index : part.indices)
        batch.indices.push_back(base + index);
    // A mirroring transform would turn triangles inside out, so the last two indices of each new
    // triangle are swapped to keep the winding.
    if (batch.kind == TRIANGLES && world != nullptr && world->mirrors)
        for (size_t i = first; i + 2 < batch.indices.size(); i += 3)
            std::swap(batch.indices[i + 1], batch.indices[i + 2]);
}

// Frees a vector's memory, not only its elements
template <typename T> static void release(std::vector<T> &v) {
    // Swapping with an empty vector gives back the capacity, which clear() would keep.
    std::vector<T>().swap(v);
}

bool GltfWriter::merge(Kind kind, uint32_t material, const MeshPart &part, const SbMatrix &model) {
    // The kind goes in the high 32 bits and the material in the low ones: kind 1 with material 5
    // gives 0x100000005.
    uint64_t key = uint64_t(kind) << 32 | material;
    auto found = batches.find(key);
    if (found == batches.end()) {
        Batch fresh;
        fresh.kind = kind;
        fresh.material = material;
        std::fill(fresh.min, fresh.min + 3, INFINITY);
        std::fill(fresh.max, fresh.max + 3, -INFINITY);
        found = batches.emplace(key, std::move(fresh)).first;
    }
    Batch &batch = found->second;
    // A batch is written before this part would take it past batchVertices, but an empty batch
    // takes any part whole, however large.
    if (batch.numVertices() > 0 && batch.numVertices() + part.vertices.size() > batchVertices &&
        !writeBatch(batch, merged))
        return false;
    WorldTransform world(model);
    append(batch, part, &world, materials[material].vertexColours);
    // pendingVertices counts the vertices across all merged batches, and writeBatch subtracts what
    // it writes.
    pendingVertices += part.vertices.size();
    if (pendingVertices > pendingLimit)
        for (auto &entry : batches)
            if (!writeBatch(entry.second, merged))
                return false;
    return true;
}

// A hash of a part's content and material
static uint64_t contentHash(uint64_t key, const MeshPart &part) {
    // The hash starts from a constant mixed with the kind-and-material key, then folds in each
    // byte of the raw vertex and index arrays by xor and multiply.
    uint64_t h = 1469598103934665603ull ^ key;
    auto mix = [&h](const void *data, size_t bytes) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; i++)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(part.vertices.data(), part.vertices.size() * sizeof(MeshVertex));
    mix(part.indices.data(), part.indices.size() * sizeof(uint32_t));
    return h;
}

// The translation, rotation (a unit quaternion x y z w) and scale of a
// matrix that isTranslationRotationScale accepted; a mirror is a negative
// scale of the first axis.
static void decompose(const SbMatrix &m, float out[10]) {
    // The toolkit's rows are the images of the axes
    SbVec3f axes[3] = {SbVec3f(m[0][0], m[0][1], m[0][2]), SbVec3f(m[1][0], m[1][1], m[1][2]),
                       SbVec3f(m[2][0], m[2][1], m[2][2])};
    float scale[3];
    for (int i = 0; i < 3; i++)
        scale[i] = axes[i].length();
    // A negative determinant means a mirror, which goes into the first axis's scale so the rest is
    // a proper rotation: a matrix with x scaled by -1 gives scale[0] = -1.
    if (m.det3() < 0)
        scale[0] = -scale[0];
    float r[3][3]; // acting on column vectors
    // Each column of r is an axis divided by its signed scale, which gives an orthonormal matrix
    // with determinant 1.
    for (int column = 0; column < 3; column++)
        for (int row = 0; row < 3; row++)
            r[row][column] = axes[column][row] / scale[column];
    // The branch is chosen by the largest of the trace and the diagonal terms, which keeps s away
    // from zero. The identity has trace 3, so s = 4, w = 1 and x = y = z = 0.
    float x, y, z, w, trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
        float s = std::sqrt(trace + 1) * 2;
        w = s / 4, x = (r[2][1] - r[1][2]) / s, y = (r[0][2] - r[2][0]) / s,
        z = (r[1][0] - r[0][1]) / s;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        float s = std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]) * 2;
        w = (r[2][1] - r[1][2]) / s, x = s / 4, y = (r[0][1] + r[1][0]) / s,
        z = (r[0][2] + r[2][0]) / s;
    } else if (r[1][1] > r[2][2]) {
        float s = std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]) * 2;
        w = (r[0][2] - r[2][0]) / s, x = (r[0][1] + r[1][0]) / s, y = s / 4,
        z = (r[1][2] + r[2][1]) / s;
    } else {
        float s = std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]) * 2;
        w = (r[1][0] - r[0][1]) / s, x = (r[0][2] + r[2][0]) / s, y = (r[1][2] + r[2][1]) / s,
        z = s / 4;
    }
    float length = std::sqrt(x * x + y * y + z * z + w * w);
    // The ten floats hold the translation at 0 to 2, the quaternion at 3 to 6 and the scale at 7
    // to 9, the layout that writeInstancedMeshes and mergeSinglePlacements read back.
    float values[10] = {m[3][0],    m[3][1],    m[3][2],  x / length, y / length,
                        z / length, w / length, scale[0], scale[1],   scale[2]};
    memcpy(out, values, sizeof values);
}

bool GltfWriter::instance(Kind kind, uint32_t material, const MeshPart &part,
                          const SbMatrix &model) {
    uint64_t key = uint64_t(kind) << 32 | material;
    uint64_t hash = contentHash(key, part);
    uint32_t found = UINT32_MAX;
    auto range = distinctByContent.equal_range(hash);
    // The hash only narrows the search: a match needs the same kind and material and equal indices
    // and vertices, so colliding contents stay distinct.
    for (auto it = range.first; it != range.second && found == UINT32_MAX; ++it) {
        const Instanced &shape = distinct[it->second];
        if (shape.kind == kind && shape.material == material &&
            shape.part.indices == part.indices && shape.part.vertices == part.vertices)
            found = it->second;
    }
    if (found == UINT32_MAX) {
        found = uint32_t(distinct.size());
        // A first sighting stores a copy of the part with no placements yet; every call then adds
        // one placement.
        distinct.push_back({kind, material, part, {}});
        distinctByContent.emplace(hash, found);
    }
    float placement[10];
    decompose(model, placement);
    std::vector<float> &placements = distinct[found].placements;
    placements.insert(placements.end(), placement, placement + 10);
    return true;
}

// ---- Writing ------------------------------------------------------------------------

bool GltfWriter::writeBytes(const void *data, size_t bytes) {
    // No more bytes are written after a failure; binBytes is the running offset that the next
    // accessor records.
    if (!ok)
        return false;
    if (bytes > 0 && fwrite(data, 1, bytes, bin) != bytes) {
        files.fail(binName, errno);
        ok = false;
        return false;
    }
    binBytes += bytes;
    return true;
}

int GltfWriter::writeAccessor(const void *data, uint32_t count, int components, bool isIndex,
                              const float *min, const float *max) {
    Accessor a;
    a.offset = binBytes;
    // Each component takes four bytes: 100 positions take 100 × 3 × 4 = 1200 bytes, so binBytes
    // stays a multiple of 4.
    a.bytes = uint64_t(count) * components * 4; // floats and 32-bit indices
    a.count = count;
    a.components = components;
    a.isIndex = isIndex;
    a.hasBounds = min != nullptr;
    if (a.hasBounds) {
        memcpy(a.min, min, sizeof a.min);
        memcpy(a.max, max, sizeof a.max);
    }
    if (!writeBytes(data, a.bytes))
        return -1;
    // Every accessor starts as a vertex or index target, and writeInstancedMeshes clears that for
    // placement data.
    a.target = true;
    accessors.push_back(a);
    return int(accessors.size() - 1);
}

bool GltfWriter::writeBatch(Batch &batch, std::vector<Primitive> &to) {
    uint32_t n = uint32_t(batch.numVertices());
    if (n == 0)
        return true;
    Primitive p;
    p.kind = batch.kind;
    p.material = batch.material;
    p.position = writeAccessor(batch.positions.data(), n, 3, false, batch.min, batch.max);
    p.normal = batch.normals.empty() ? -1 : writeAccessor(batch.normals.data(), n, 3, false);
    p.colour = batch.colours.empty() ? -1 : writeAccessor(batch.colours.data(), n, 4, false);
    p.indices = writeAccessor(batch.indices.data(), uint32_t(batch.indices.size()), 1, true);
    // A failed accessor returns -1 and clears ok, so one check after all four suffices.
    if (!ok)
        return false;
    to.push_back(p);
    // The count is clamped at zero because instanced meshes pass through here without having been
    // counted as pending.
    pendingVertices -= std::min(pendingVertices, size_t(n));
    release(batch.positions);
    release(batch.normals);
    release(batch.colours);
    release(batch.indices);
    std::fill(batch.min, batch.min + 3, INFINITY);
    std::fill(batch.max, batch.max + 3, -INFINITY);
    return true;
}

// Appends JSON text
struct GltfWriter::Json {
    std::string text;
    Json &operator<<(const char *s) {
        text += s;
        return *this;
    }
    Json &operator<<(const std::string &s) {
        text += s;
        return *this;
    }
    Json &operator<<(uint64_t n) {
        text += std::to_string(n);
        return *this;
    }
    Json &operator<<(int n) {
        text += std::to_string(n);
        return *this;
    }
    Json &operator<<(float f) {
        char number[32];
        // JSON has no NaN or infinity, so those print as 0; nine significant digits read back as
        // the same float.
        snprintf(number, sizeof number, "%.9g", std::isfinite(f) ? f : 0.0f);
        text += number;
        return *this;
    }
    Json &list(const float *values, int n) {
        text += '[';
        for (int i = 0; i < n; i++)
            *this << (i > 0 ? "," : "") << values[i];
        text += ']';
        return *this;
    }
};

// These are the glTF mode numbers, indexed by the Kind of a primitive.
static const char *const modes[] = {"4", "1", "0"}; // triangles, lines, points

static void primitiveJson(GltfWriter::Json &j, int material, int mode, int position, int normal,
                          int colour, int indices) {
    j << "{\"attributes\":{\"POSITION\":" << position;
    if (normal >= 0)
        j << ",\"NORMAL\":" << normal;
    if (colour >= 0)
        j << ",\"COLOR_0\":" << colour;
    j << "},\"indices\":" << indices << ",\"material\":" << material << ",\"mode\":" << modes[mode]
      << "}";
}

// The scene's nodes: the merged mesh, then one node per instanced mesh
void GltfWriter::nodesJson(Json &j) const {
    // The merged mesh, when there is one, is node 0 and mesh 0. The instanced meshes follow, node
    // i always using mesh i.
    int numNodes = (merged.empty() ? 0 : 1) + int(instancedMeshes.size());
    j << ",\"scene\":0,\"scenes\":[{\"nodes\":[";
    for (int i = 0; i < numNodes; i++)
        j << (i > 0 ? "," : "") << i;
    j << "]}],\"nodes\":[";
    int mesh = 0;
    if (!merged.empty())
        j << "{\"name\":\"merged\",\"mesh\":" << mesh++ << "}";
    for (const InstancedMesh &m : instancedMeshes) {
        j << (mesh > 0 ? "," : "") << "{\"mesh\":" << mesh;
        mesh++;
        j << ",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":"
          << m.translation << ",\"ROTATION\":" << m.rotation << ",\"SCALE\":" << m.scale << "}}}}";
    }
    j << "]";
}

// The meshes, in the nodes' order, and their materials
void GltfWriter::meshesJson(Json &j) const {
    j << ",\"meshes\":[";
    int mesh = 0;
    if (!merged.empty()) {
        j << "{\"primitives\":[";
        for (size_t i = 0; i < merged.size(); i++) {
            const Primitive &p = merged[i];
            j << (i > 0 ? "," : "");
            primitiveJson(j, int(p.material), p.kind, p.position, p.normal, p.colour, p.indices);
        }
        j << "]}";
        mesh++;
    }
    for (const InstancedMesh &m : instancedMeshes) {
        const Primitive &p = m.primitive;
        j << (mesh++ > 0 ? "," : "") << "{\"primitives\":[";
        primitiveJson(j, int(p.material), p.kind, p.position, p.normal, p.colour, p.indices);
        j << "]}";
    }

    j << "],\"materials\":[";
    for (size_t i = 0; i < materials.size(); i++) {
        const Material &m = materials[i];
        // Colours are stored as sRGB and converted here. A material with vertex colours holds
        // white, so COLOR_0 alone gives the colour.
        float base[4] = {linearFromSrgb(m.colour[0]), linearFromSrgb(m.colour[1]),
                         linearFromSrgb(m.colour[2]), std::min(1.0f, std::max(0.0f, m.colour[3]))};
        // Inventor's default material has no specular part: a matte surface
        j << (i > 0 ? "," : "") << "{\"name\":\"material" << uint64_t(i)
          << "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":";
        j.list(base, 4) << ",\"metallicFactor\":0,\"roughnessFactor\":1}";
        if (m.twoSided)
            j << ",\"doubleSided\":true";
        if (m.blend)
            j << ",\"alphaMode\":\"BLEND\"";
        j << "}";
    }
    j << "]";
}

// The accessors, one buffer view each in the order they were written, and
// the buffer
void GltfWriter::buffersJson(Json &j) const {
    j << ",\"accessors\":[";
    for (size_t i = 0; i < accessors.size(); i++) {
        const Accessor &a = accessors[i];
        // Indexed by component count: 1 is SCALAR, 3 is VEC3 and 4 is VEC4.
        static const char *const types[] = {"", "SCALAR", "", "VEC3", "VEC4"};
        j << (i > 0 ? "," : "") << "{\"bufferView\":" << uint64_t(i)
          << ",\"componentType\":" << (a.isIndex ? "5125" : "5126")
          << ",\"count\":" << uint64_t(a.count) << ",\"type\":\"" << types[a.components] << "\"";
        if (a.hasBounds) {
            j << ",\"min\":";
            j.list(a.min, 3) << ",\"max\":";
            j.list(a.max, 3);
        }
        j << "}";
    }
    j << "],\"bufferViews\":[";
    // Accessor i uses buffer view i, whose offset and length are the bytes writeAccessor wrote,
    // one after another in the buffer.
    for (size_t i = 0; i < accessors.size(); i++) {
        const Accessor &a = accessors[i];
        j << (i > 0 ? "," : "") << "{\"buffer\":0,\"byteOffset\":" << a.offset
          << ",\"byteLength\":" << a.bytes;
        // Placements of instances are no vertex attributes: no target
        if (a.isIndex)
            j << ",\"target\":34963";
        else if (a.target)
            j << ",\"target\":34962";
        j << "}";
    }
    j << "],\"buffers\":[{\"byteLength\":" << binBytes;
    // A .gltf names its .bin as a relative URI, using the base name percent-encoded; a GLB buffer
    // sits in the container and takes no URI.
    if (!binary) {
        std::string::size_type slash = binName.rfind('/');
        j << ",\"uri\":\""
          << uriOf(slash == std::string::npos ? binName : binName.substr(slash + 1)) << "\"";
    }
    j << "}]";
}

std::string GltfWriter::json() const {
    Json j;
    j << "{\"asset\":{\"version\":\"2.0\",\"generator\":\"tessvane-expand\"}";
    // The instancing extension is declared, as required, only when instanced meshes exist.
    if (!instancedMeshes.empty())
        j << ",\"extensionsUsed\":[\"EXT_mesh_gpu_instancing\"],"
             "\"extensionsRequired\":[\"EXT_mesh_gpu_instancing\"]";
    nodesJson(j);
    meshesJson(j);
    buffersJson(j);
    j << "}";
    return j.text;
}

// Writes each distinct shape of the instancing layout as a mesh of its own
// and its placements as three accessors
bool GltfWriter::writeInstancedMeshes() {
    for (Instanced &shape : distinct) {
        if (shape.placements.empty())
            continue; // merged
        Batch mesh;
        mesh.kind = shape.kind;
        mesh.material = shape.material;
        std::fill(mesh.min, mesh.min + 3, INFINITY);
        std::fill(mesh.max, mesh.max + 3, -INFINITY);
        // The vertices stay in the shape's own coordinates, with no world transform, and the
        // placements position each copy.
        append(mesh, shape.part, nullptr, materials[shape.material].vertexColours);
        release(shape.part.vertices);
        std::vector<Primitive> one;
        if (!writeBatch(mesh, one))
            return false;
        InstancedMesh m;
        m.primitive = one[0];
        size_t count = shape.placements.size() / 10;
        std::vector<float> values;
        int *targets[3] = {&m.translation, &m.rotation, &m.scale};
        // These are the offsets and sizes inside each ten-float placement; with two instances, the
        // translation accessor holds six floats, three per instance.
        const int first[3] = {0, 3, 7}, size[3] = {3, 4, 3};
        for (int k = 0; k < 3; k++) {
            values.clear();
            for (size_t i = 0; i < count; i++)
                values.insert(values.end(), &shape.placements[10 * i + first[k]],
                              &shape.placements[10 * i + first[k] + size[k]]);
            *targets[k] = writeAccessor(values.data(), uint32_t(count), size[k], false);
            // The target is cleared right after each write so that buffersJson omits it for these
            // views.
            accessors.back().target = false;
        }
        if (!ok)
            return false;
        instancedMeshes.push_back(m);
        release(shape.placements);
    }
    return true;
}

// The binary container: a header, the JSON padded with spaces, the buffer
bool GltfWriter::writeContainer(FILE *model, std::string &text) {
    // The JSON is padded with spaces to a multiple of 4: 1001 bytes get 3, giving 1004.
    text.append((4 - text.size() % 4) % 4, ' ');
    // The total is 12 bytes of file header, 8 of JSON chunk header, the JSON, 8 of buffer chunk
    // header and the buffer, which is already a multiple of 4.
    uint64_t total = 12 + 8 + text.size() + 8 + binBytes;
    if (total > UINT32_MAX) {
        files.fail(name, EFBIG); // the container's lengths have 32 bits
        return false;
    }
    uint32_t header[5] = {0x46546C67, 2, uint32_t(total), uint32_t(text.size()), 0x4E4F534A};
    uint32_t binHeader[2] = {uint32_t(binBytes), 0x004E4942};
    if (fwrite(header, sizeof header, 1, model) != 1 ||
        fwrite(text.data(), 1, text.size(), model) != text.size() ||
        fwrite(binHeader, sizeof binHeader, 1, model) != 1 || fflush(bin) != 0 ||
        fseek(bin, 0, SEEK_SET) != 0) {
        files.fail(name, errno);
        return false;
    }
    // The buffer is copied in blocks of 1 MiB, so it never has to fit in memory.
    std::vector<char> block(1 << 20);
    size_t n;
    while ((n = fread(block.data(), 1, block.size(), bin)) > 0)
        if (fwrite(block.data(), 1, n, model) != n) {
            files.fail(name, errno);
            return false;
        }
    // The read loop ends on end of file and on error alike; ferror tells them apart.
    if (ferror(bin)) {
        files.fail(name, errno);
        return false;
    }
    return true;
}

// Merges the distinct shapes placed only once, where instancing them would
// not pay: an instanced mesh is drawn on its own, merged ones together
bool GltfWriter::mergeSinglePlacements() {
    for (Instanced &shape : distinct) {
        // Exactly ten floats means one placement, the only case merged here.
        if (shape.placements.size() != 10)
            continue;
        const float *p = shape.placements.data();
        SbMatrix model;
        // The placement is rebuilt into a matrix, with a mirror as a negative x scale, and merge
        // takes the part into world coordinates.
        model.setTransform(SbVec3f(p[0], p[1], p[2]), SbRotation(p[3], p[4], p[5], p[6]),
                           SbVec3f(p[7], p[8], p[9]));
        if (!merge(shape.kind, shape.material, shape.part, model))
            return false;
        release(shape.part.vertices);
        release(shape.part.indices);
        release(shape.placements);
    }
    return true;
}

bool GltfWriter::finish() {
    if (!ok)
        return false;
    // Only InstancesWhereRepeated merges single uses; Instances keeps every eligible part
    // instanced.
    if (layout == InstancesWhereRepeated && !mergeSinglePlacements())
        return false;
    // The batches still waiting, in the order of their materials
    std::vector<uint64_t> keys;
    for (const auto &entry : batches)
        keys.push_back(entry.first);
    // Keys sort by material, the low 32 bits, and then by kind: kind 1 with material 0 comes
    // before kind 0 with material 2.
    std::sort(keys.begin(), keys.end(), [](uint64_t a, uint64_t b) {
        return (a & 0xffffffffu) != (b & 0xffffffffu) ? (a & 0xffffffffu) < (b & 0xffffffffu)
                                                      : a < b;
    });
    for (uint64_t key : keys)
        if (!writeBatch(batches[key], merged))
            return false;
    if (!writeInstancedMeshes())
        return false;

    // The JSON is built only now, when every accessor's offset and binBytes are final.
    std::string text = json();
    FILE *model = container != NULL ? container : files.open(name);
    if (model == NULL)
        return false;
    // GLB gets the container, while .gltf gets the JSON text alone, its buffer already in the
    // .bin.
    if (binary)
        return writeContainer(model, text);
    if (fwrite(text.data(), 1, text.size(), model) != text.size()) {
        files.fail(name, errno);
        return false;
    }
    return true;
}
