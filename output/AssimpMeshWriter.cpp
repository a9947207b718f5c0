/*
 * Collects the triangles, lines and points of shapes and writes them through Assimp's exporter.
 * addShape splits a shape into parts by kind and gives each part a shared material. A part is
 * either moved into world space and appended to one growing mesh per kind and material, or, when
 * the layout allows and the model matrix fits a glTF node, stored once per identical content and
 * placed by an instance holding that matrix. write builds an aiScene from these, releasing the
 * collected vertices, indices and instances as it goes. It then exports the scene through an IO
 * system that sends every file through OutputFiles.
 */
#include "AssimpMeshWriter.h"

#include "WorldTransform.h"

#include <assimp/Exporter.hpp>
#include <assimp/GltfMaterial.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>

// ---- Files: every file the exporter writes goes through OutputFiles ---------------

namespace {

// A write-only stream over a FILE that OutputFiles opened. Read always yields 0. Write errors are
// recorded in OutputFiles under this stream's name instead of being raised, so write can check
// files.failed() after the export.
class OutputStream : public Assimp::IOStream {
public:
    OutputStream(OutputFiles &files, const std::string &name, FILE *file)
        : files(files), name(name), file(file) {}
    size_t Read(void *, size_t, size_t) override { return 0; }
    size_t Write(const void *buffer, size_t size, size_t count) override {
        // A write of zero bytes skips fwrite and is not taken as a failure.
        if (size == 0 || count == 0)
            return 0;
        size_t written = fwrite(buffer, size, count, file);
        // fwrite counts whole items, so fewer than count means an error: with count 10 and 7
        // written, errno goes to files.
        if (written != count)
            files.fail(name, errno);
        return written;
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        // Any origin other than SET or CUR is treated as END.
        int whence = origin == aiOrigin_SET   ? SEEK_SET
                     : origin == aiOrigin_CUR ? SEEK_CUR
                                              : SEEK_END;
        return fseeko(file, off_t(offset), whence) == 0 ? aiReturn_SUCCESS : aiReturn_FAILURE;
    }
    size_t Tell() const override { return size_t(ftello(file)); }
    // Flushes first so that bytes still buffered are included in fstat's size; gives 0 when fstat
    // fails.
    size_t FileSize() const override {
        fflush(file);
        struct stat status;
        return fstat(fileno(file), &status) == 0 ? size_t(status.st_size) : 0;
    }
    void Flush() override {
        if (fflush(file) != 0)
            files.fail(name, errno);
    }

private:
    OutputFiles &files;
    std::string name;
    FILE *file; // closed by OutputFiles
};

// Opens files for writing only; the exporters read nothing.
class OutputSystem : public Assimp::IOSystem {
public:
    explicit OutputSystem(OutputFiles &files) : files(files) {}
    bool Exists(const char *path) const override {
        struct stat status;
        return stat(path, &status) == 0;
    }
    char getOsSeparator() const override { return '/'; }
    // Any mode without 'w' gets a null stream, so the exporter cannot open a file for reading.
    Assimp::IOStream *Open(const char *path, const char *mode) override {
        if (strchr(mode, 'w') == NULL)
            return nullptr;
        FILE *file = files.open(path);
        if (file == NULL)
            return nullptr;
        // Writing starts at the beginning, whatever position the FILE from OutputFiles has.
        rewind(file);
        return new OutputStream(files, path, file);
    }
    // Deletes only the stream object; the FILE stays open.
    void Close(Assimp::IOStream *stream) override { delete stream; }

private:
    OutputFiles &files;
};

} // namespace

// ---- Collecting ---------------------------------------------------------------------

bool AssimpMeshWriter::Material::operator==(const Material &other) const {
    // Compares colours byte for byte, matching MaterialHash, which hashes the same bytes; 0.0 and
    // -0.0 therefore make different materials.
    return memcmp(colour, other.colour, sizeof(colour)) == 0 &&
           vertexColours == other.vertexColours && twoSided == other.twoSided;
}

size_t AssimpMeshWriter::MaterialHash::operator()(const Material &m) const {
    uint32_t words[4];
    memcpy(words, m.colour, sizeof(words));
    // vertexColours and twoSided seed the hash; the four colour words are folded in after them.
    size_t h = m.vertexColours * 2 + m.twoSided;
    for (uint32_t w : words)
        h = h * 1000003u ^ w;
    return h;
}

AssimpMeshWriter::AssimpMeshWriter(Layout layout) : layout(layout) {}

// Takes the first vertex's colour, so the part must hold at least one vertex. If any vertex
// differs from it, the material is white and the colours are kept per vertex.
uint32_t AssimpMeshWriter::materialOf(Kind kind, const MeshPart &part, bool twoSided) {
    Material m;
    memcpy(m.colour, part.vertices[0].colour, sizeof(m.colour));
    m.vertexColours = false;
    for (const MeshVertex &v : part.vertices)
        if (memcmp(v.colour, m.colour, sizeof(m.colour)) != 0) {
            m.vertexColours = true;
            break;
        }
    if (m.vertexColours) // the colours multiply the material's
        m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
    // Only triangles are two-sided; lines and points of one colour share a material whatever the
    // shape says.
    m.twoSided = kind == TRIANGLES && twoSided;
    auto known = materialIndex.find(m);
    if (known != materialIndex.end())
        return known->second;
    // New materials are appended, so indices are dense in order of first use: the first three
    // distinct materials get 0, 1 and 2.
    materials.push_back(m);
    materialIndex[m] = uint32_t(materials.size() - 1);
    return uint32_t(materials.size() - 1);
}

bool AssimpMeshWriter::addShape(const ShapeMesh &shape) {
    if (!shape.triangles.empty())
        addPart(TRIANGLES, shape.triangles, shape);
    if (!shape.lines.empty())
        addPart(LINES, shape.lines, shape);
    if (!shape.points.empty())
        addPart(POINTS, shape.points, shape);
    // Always succeeds.
    return true;
}

// A byte-wise multiply-xor hash over the raw vertex and index bytes, seeded with kind and
// material. It only narrows the candidates; addPart compares the contents in full.
static size_t contentHash(uint32_t kindAndMaterial, const MeshPart &part) {
    uint64_t h = 1469598103934665603ull ^ kindAndMaterial;
    auto mix = [&h](const void *data, size_t bytes) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; i++)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(part.vertices.data(), part.vertices.size() * sizeof(MeshVertex));
    mix(part.indices.data(), part.indices.size() * sizeof(uint32_t));
    return size_t(h);
}

// Whether a model matrix is a translation, a rotation and a scale (each axis
// of its own, possibly mirrored), which is what glTF allows for nodes
static bool isTranslationRotationScale(const SbMatrix &m) {
    // The last column must be (0,0,0,1), so there is no projection.
    if (m[0][3] != 0 || m[1][3] != 0 || m[2][3] != 0 || m[3][3] != 1)
        return false;
    SbVec3f axes[3] = {SbVec3f(m[0][0], m[0][1], m[0][2]), SbVec3f(m[1][0], m[1][1], m[1][2]),
                       SbVec3f(m[2][0], m[2][1], m[2][2])};
    float lengths[3];
    for (int i = 0; i < 3; i++) {
        lengths[i] = axes[i].length();
        // Written as !(x > tiny) so that NaN lengths are rejected too.
        if (!(lengths[i] > 1e-20f) || !std::isfinite(lengths[i]))
            return false;
    }
    // Axes must be pairwise orthogonal within a relative tolerance: rows (1,0,0) and (1,1,0) have
    // a dot product of 1, above 1e-5·1·1.414, so a shear is rejected.
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
            if (std::fabs(axes[i].dot(axes[j])) > 1e-5f * lengths[i] * lengths[j])
                return false;
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(m[3][i]))
            return false;
    return true;
}

void AssimpMeshWriter::addPart(Kind kind, const MeshPart &part, const ShapeMesh &shape) {
    uint32_t material = materialOf(kind, part, shape.twoSided);
    // Parts in the Merged layout, and parts whose matrix a glTF node cannot express, are baked
    // into world space.
    if (layout == Merged || !isTranslationRotationScale(shape.model)) {
        merge(kind, material, part, shape.model);
        return;
    }
    // The kind sits in the top bits, xor the material; this only seeds the hash.
    uint32_t key = uint32_t(kind) << 30 ^ material;
    size_t hash = contentHash(key, part);
    uint32_t found = UINT32_MAX;
    auto range = meshByContent.equal_range(hash);
    // Stops at the first mesh equal in kind, material, indices and vertices; without a match the
    // part becomes a new mesh.
    for (auto it = range.first; it != range.second && found == UINT32_MAX; ++it) {
        const Mesh &mesh = meshes[it->second];
        if (mesh.kind == kind && mesh.material == material && mesh.indices == part.indices &&
            mesh.vertices == part.vertices)
            found = it->second;
    }
    if (found == UINT32_MAX) {
        found = uint32_t(meshes.size());
        meshes.push_back({kind, material, part.vertices, part.indices});
        meshByContent.emplace(hash, found);
    }
    Instance instance;
    instance.mesh = found;
    // Transposes the matrix: SbMatrix keeps the translation in its last row, aiMatrix4x4 in its
    // last column, so matrix[3] = model[3][0] is x's translation.
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            instance.matrix[row * 4 + column] = shape.model[column][row];
    instances.push_back(instance);
}

// Appends to the open mesh for this kind and material. When the vertices would pass UINT32_MAX,
// which 32-bit indices cannot reach, it starts a new mesh and points the key at it; the full mesh
// stays in meshes.
void AssimpMeshWriter::merge(Kind kind, uint32_t material, const MeshPart &part,
                             const SbMatrix &model) {
    uint64_t key = uint64_t(kind) << 32 | material;
    auto known = mergedMesh.find(key);
    if (known == mergedMesh.end() ||
        meshes[known->second].vertices.size() + part.vertices.size() > UINT32_MAX) {
        meshes.push_back({kind, material, {}, {}});
        known = mergedMesh.insert_or_assign(key, uint32_t(meshes.size() - 1)).first;
    }
    Mesh &mesh = meshes[known->second];
    WorldTransform world(model);
    // Offsets the part's indices by the mesh's current vertex count: with base 100, index 2
    // becomes 102.
    uint32_t base = uint32_t(mesh.vertices.size());
    // v is a copy, so the caller's part is left unchanged.
    for (MeshVertex v : part.vertices) {
        world.position(v.position, v.position);
        // Only triangles carry transformed normals.
        if (kind == TRIANGLES)
            world.normal(v.normal, v.normal);
        mesh.vertices.push_back(v);
    }
    size_t first = mesh.indices.size();
    for (uint32_t index : part.indices)
        mesh.indices.push_back(base + index);
    // A mirroring transform reverses the winding. Swapping each new triangle's second and third
    // index keeps its front face, and only indices from first onward are touched.
    if (kind == TRIANGLES && world.mirrors)
        for (size_t i = first; i + 2 < mesh.indices.size(); i += 3)
            std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
}

// ---- Writing ------------------------------------------------------------------------

static aiMaterial *makeMaterial(const float colour[4], bool twoSided, bool blend, int number) {
    // Ownership passes to the aiScene that stores it.
    aiMaterial *m = new aiMaterial;
    aiString name(("material" + std::to_string(number)).c_str());
    m->AddProperty(&name, AI_MATKEY_NAME);
    // The opacity is given once: the glTF exporter multiplies the base
    // colour's alpha by it
    aiColor4D diffuse(colour[0], colour[1], colour[2], 1);
    m->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    m->AddProperty(&diffuse, 1, AI_MATKEY_BASE_COLOR);
    float opacity = colour[3];
    m->AddProperty(&opacity, 1, AI_MATKEY_OPACITY);
    // Inventor's default material has no specular part: a matte surface
    float metallic = 0, roughness = 1;
    m->AddProperty(&metallic, 1, AI_MATKEY_METALLIC_FACTOR);
    m->AddProperty(&roughness, 1, AI_MATKEY_ROUGHNESS_FACTOR);
    int sides = twoSided ? 1 : 0;
    m->AddProperty(&sides, 1, AI_MATKEY_TWOSIDED);
    // Assimp 5.2 declares the volume extension for materials that do not say
    // they have none
    float thickness = 0, distance = INFINITY;
    aiColor3D attenuation(1, 1, 1);
    m->AddProperty(&thickness, 1, AI_MATKEY_VOLUME_THICKNESS_FACTOR);
    m->AddProperty(&distance, 1, AI_MATKEY_VOLUME_ATTENUATION_DISTANCE);
    m->AddProperty(&attenuation, 1, AI_MATKEY_VOLUME_ATTENUATION_COLOR);
    if (blend) {
        aiString mode("BLEND");
        m->AddProperty(&mode, AI_MATKEY_GLTF_ALPHAMODE);
    }
    return m;
}

bool AssimpMeshWriter::write(const char *formatId, const std::string &name, OutputFiles &files,
                             std::string &error) {
    std::unique_ptr<aiScene> scene(new aiScene);

    // Materials: those with per-vertex colours blend when any vertex is
    // transparent, which is known only now.
    std::vector<bool> blend(materials.size(), false);
    // The material's own alpha decides first. Per-vertex-coloured materials have alpha 1, so their
    // vertices are scanned; this must run before the mesh loop frees the vertices.
    for (size_t i = 0; i < materials.size(); i++)
        blend[i] = materials[i].colour[3] < 1;
    for (const Mesh &mesh : meshes)
        if (materials[mesh.material].vertexColours && !blend[mesh.material])
            for (const MeshVertex &v : mesh.vertices)
                if (v.colour[3] < 1) {
                    blend[mesh.material] = true;
                    break;
                }
    scene->mNumMaterials = unsigned(materials.size());
    // Every mesh gets its material from materialOf, so this grey fallback is used only when there
    // are no meshes.
    if (materials.empty()) { // the exporters expect one
        scene->mNumMaterials = 1;
        scene->mMaterials = new aiMaterial *[1];
        const float grey[4] = {0.8f, 0.8f, 0.8f, 1};
        scene->mMaterials[0] = makeMaterial(grey, false, false, 0);
    } else {
        scene->mMaterials = new aiMaterial *[materials.size()];
        for (size_t i = 0; i < materials.size(); i++)
            scene->mMaterials[i] =
                makeMaterial(materials[i].colour, materials[i].twoSided, blend[i], int(i));
    }

    // Meshes, released as they are handed over
    scene->mNumMeshes = unsigned(meshes.size());
    scene->mMeshes = new aiMesh *[meshes.size() + 1];
    std::vector<bool> instanced(meshes.size(), false);
    for (const Instance &instance : instances)
        instanced[instance.mesh] = true;
    for (size_t i = 0; i < meshes.size(); i++) {
        Mesh &from = meshes[i];
        aiMesh *mesh = new aiMesh;
        scene->mMeshes[i] = mesh;
        mesh->mName = ("mesh" + std::to_string(i)).c_str();
        mesh->mMaterialIndex = from.material;
        // Faces of 3, 2 or 1 indices for triangles, lines and points.
        unsigned perFace = from.kind == TRIANGLES ? 3 : from.kind == LINES ? 2 : 1;
        mesh->mPrimitiveTypes = from.kind == TRIANGLES ? aiPrimitiveType_TRIANGLE
                                : from.kind == LINES   ? aiPrimitiveType_LINE
                                                       : aiPrimitiveType_POINT;
        unsigned n = unsigned(from.vertices.size());
        mesh->mNumVertices = n;
        mesh->mVertices = new aiVector3D[n];
        if (from.kind == TRIANGLES)
            mesh->mNormals = new aiVector3D[n];
        if (materials[from.material].vertexColours)
            mesh->mColors[0] = new aiColor4D[n];
        for (unsigned k = 0; k < n; k++) {
            const MeshVertex &v = from.vertices[k];
            mesh->mVertices[k].Set(v.position[0], v.position[1], v.position[2]);
            if (mesh->mNormals != nullptr)
                mesh->mNormals[k].Set(v.normal[0], v.normal[1], v.normal[2]);
            if (mesh->mColors[0] != nullptr)
                mesh->mColors[0][k] = aiColor4D(v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
        }
        // Index lists hold whole faces, so the division leaves nothing over.
        mesh->mNumFaces = unsigned(from.indices.size() / perFace);
        mesh->mFaces = new aiFace[mesh->mNumFaces];
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            aiFace &face = mesh->mFaces[f];
            face.mNumIndices = perFace;
            face.mIndices = new unsigned[perFace];
            for (unsigned k = 0; k < perFace; k++)
                face.mIndices[k] = from.indices[f * perFace + k];
        }
        // Frees each mesh's data as soon as it is copied, so peak memory holds about one copy. The
        // entry keeps its kind and material.
        std::vector<MeshVertex>().swap(from.vertices);
        std::vector<uint32_t>().swap(from.indices);
    }

    // Nodes: one a visit of an instanced mesh, one a merged mesh
    aiNode *root = new aiNode("tessvane");
    scene->mRootNode = root;
    size_t numMerged = 0;
    // Meshes that no instance refers to are the merged ones, each given one node.
    for (size_t i = 0; i < meshes.size(); i++)
        numMerged += instanced[i] ? 0 : 1;
    size_t numChildren = instances.size() + numMerged;
    if (numChildren > 0) {
        root->mChildren = new aiNode *[numChildren];
        // Names unique from the start: the glTF exporter makes names unique by
        // trying suffixes one after the other, which takes time quadratic in
        // the number of equal names.
        auto addChild = [root](uint32_t mesh, const aiMatrix4x4 &matrix) {
            // Names run n0, n1, … from the child count, which grows by one for each child.
            aiNode *node = new aiNode("n" + std::to_string(root->mNumChildren));
            node->mParent = root;
            node->mTransformation = matrix;
            node->mNumMeshes = 1;
            node->mMeshes = new unsigned[1];
            node->mMeshes[0] = mesh;
            root->mChildren[root->mNumChildren++] = node;
        };
        for (const Instance &instance : instances) {
            const float *m = instance.matrix;
            addChild(instance.mesh,
                     aiMatrix4x4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                                 m[11], m[12], m[13], m[14], m[15]));
        }
        for (size_t i = 0; i < meshes.size(); i++)
            if (!instanced[i])
                addChild(uint32_t(i), aiMatrix4x4());
    }
    std::vector<Instance>().swap(instances);

    Assimp::Exporter exporter;
    exporter.SetIOHandler(new OutputSystem(files)); // the exporter owns it
    // Nodes as translation, rotation and scale: shorter than matrices
    Assimp::ExportProperties properties;
    properties.SetPropertyBool("GLTF2_NODE_IN_TRS", true);
    aiReturn result = exporter.Export(scene.get(), formatId, name, 0, &properties);
    // A file error takes precedence over the exporter's result; error is then left as it was, and
    // the failure stays recorded in files.
    if (files.failed())
        return false;
    if (result != aiReturn_SUCCESS) {
        // Otherwise the exporter's own message is returned.
        error = exporter.GetErrorString();
        return false;
    }
    return true;
}
