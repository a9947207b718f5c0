/*
 * Builds the ray tracer's scene from one traversal of the shape collector, which hands each shape
 * to addShape. addShape finds an equal shape by its hash and a full comparison, so newMesh copies
 * each distinct mesh into its own Embree scene only once; every visit becomes an instance whose
 * Embree id is its index in instances. The top scene is committed only after the traversal, once
 * every instance is attached. The shared lastLine spaces progress lines at least a second apart.
 */
#include "render/RayScene.h"

#include "diagnostics/Diagnostics.h"

#include <Inventor/SbViewportRegion.h>
#include <chrono>
#include <cstring>

namespace {

// FNV-1a over the two flags and the raw bytes of vertices and indices; an equal hash only picks
// candidates, which addShape still compares in full.
size_t hashOf(const ShapeMesh &shape) {
    uint64_t h = 1469598103934665603ull ^ (shape.twoSided ? 1 : 0) ^ (shape.lit ? 2 : 0);
    auto mix = [&h](const void *bytes, size_t size) {
        const unsigned char *b = static_cast<const unsigned char *>(bytes);
        for (size_t i = 0; i < size; i++)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(shape.triangles.vertices.data(), shape.triangles.vertices.size() * sizeof(MeshVertex));
    mix(shape.triangles.indices.data(), shape.triangles.indices.size() * sizeof(uint32_t));
    return size_t(h);
}

using Clock = std::chrono::steady_clock;
// Set by read before the traversal, so the first progress line waits a full second.
Clock::time_point lastLine;

void readProgress(long numShapes) {
    if (std::chrono::duration<double>(Clock::now() - lastLine).count() >= 1.0) {
        Diagnostics::progress("ray tracing: %ld shapes read...\n", numShapes);
        lastLine = Clock::now();
    }
}

} // namespace

RayScene::RayScene(RTCDevice device) : top(rtcNewScene(device)), view(0), device(device) {}

RayScene::~RayScene() {
    rtcReleaseScene(top);
    for (auto &mesh : meshes)
        rtcReleaseScene(mesh->scene);
}

bool RayScene::read(SoNode *root, int width, int height) {
    ShapeCollector collector(this, true);
    collector.setViewportRegion(SbViewportRegion(short(width), short(height)));
    view.listenTo(collector);
    lastLine = Clock::now();
    collector.setProgressCallback(readProgress, 4096);
    collector.apply(root);
    if (!view.hasCamera()) {
        Diagnostics::error("the ray tracer found no camera in the scene");
        return false;
    }
    // Instances attached during the traversal are not traced until this commit.
    rtcCommitScene(top);
    return true;
}

uint32_t RayScene::newMesh(const ShapeMesh &shape) {
    std::unique_ptr<RayMesh> mesh(new RayMesh);
    mesh->vertices = shape.triangles.vertices;
    mesh->indices = shape.triangles.indices;
    mesh->twoSided = shape.twoSided;
    mesh->lit = shape.lit;
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    size_t numVertices = mesh->vertices.size();
    float *positions = static_cast<float *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), numVertices));
    for (size_t i = 0; i < numVertices; i++) {
        const float *p = mesh->vertices[i].position;
        memcpy(positions + 3 * i, p, 3 * sizeof(float));
        mesh->bounds.extendBy(SbVec3f(p[0], p[1], p[2]));
    }
    size_t numTriangles = mesh->indices.size() / 3;
    uint32_t *indices = static_cast<uint32_t *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), numTriangles));
    memcpy(indices, mesh->indices.data(), numTriangles * 3 * sizeof(uint32_t));
    rtcCommitGeometry(geometry);
    mesh->scene = rtcNewScene(device);
    rtcAttachGeometry(mesh->scene, geometry);
    // The mesh scene keeps the attached geometry, so this handle can go.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(mesh->scene);
    meshes.push_back(std::move(mesh));
    // meshes is only appended to, so this index stays valid for meshesByHash and every instance.
    return uint32_t(meshes.size() - 1);
}

bool RayScene::addShape(const ShapeMesh &shape) {
    // An empty shape adds nothing and is not an error.
    if (shape.triangles.empty())
        return true;
    size_t hash = hashOf(shape);
    uint32_t found = UINT32_MAX;
    auto range = meshesByHash.equal_range(hash);
    for (auto it = range.first; it != range.second && found == UINT32_MAX; ++it) {
        const RayMesh &mesh = *meshes[it->second];
        if (mesh.twoSided == shape.twoSided && mesh.lit == shape.lit &&
            mesh.indices == shape.triangles.indices && mesh.vertices == shape.triangles.vertices)
            found = it->second;
    }
    if (found == UINT32_MAX) {
        found = newMesh(shape);
        meshesByHash.emplace(hash, found);
    }
    RayInstance instance;
    instance.model = shape.model;
    // Normals need the inverse transpose to stay perpendicular under non-uniform scaling.
    instance.normals = shape.model.inverse().transpose();
    instance.mesh = found;
    float transform[12];
    // Inventor's matrices act on row vectors, so rows 0 to 2 hold the axes and row 3 the
    // translation; each becomes one column of Embree's column-major 3x4.
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 3; column++)
            transform[3 * row + column] = shape.model[row][column];
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(geometry, meshes[found]->scene);
    rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, transform);
    rtcCommitGeometry(geometry);
    // The id is the index push_back gives this instance below.
    rtcAttachGeometryByID(top, geometry, unsigned(instances.size()));
    rtcReleaseGeometry(geometry);
    instances.push_back(instance);
    // Transforming the mesh's box keeps the world bounds enclosing every instance, though not
    // always tightly.
    SbBox3f box = meshes[found]->bounds;
    box.transform(shape.model);
    bounds.extendBy(box);
    return true;
}
