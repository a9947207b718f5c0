#include "render/RayTracer.h"

#include "diagnostics/Diagnostics.h"
#include "export/ShapeCollector.h"

#include <Inventor/SbBox.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPointLight.h>
#include <Inventor/nodes/SoSpotLight.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <embree3/rtcore.h>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

namespace {

// How the light is shared out with occlusion: the sky's even light, reduced
// by occlusion, and the scale of the scene's own lights beside it.
const float skyLight = 0.45f;
const float directWithSky = 0.6f;
// The ambient light without occlusion, as the toolkit's default environment
// and material give it.
const float plainAmbient = 0.04f;
// At most so many transparent surfaces are looked through.
const int maxLayers = 16;
// The default occlusion distance as a share of the scene's bounding box diagonal.
const float occlusionShare = 0.1f;
// Rays start this share of the scene's diagonal away from the surface they
// leave, so that they do not hit it again.
const float offsetShare = 2e-5f;
// Seconds between two progress lines.
const double progressInterval = 1.0;

// One distinct shape: its triangles in its own coordinates, and the
// acceleration structure every visit of it shares.
struct Mesh {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    bool twoSided;
    bool lit;
    SbBox3f bounds;
    RTCScene scene = nullptr;
};

// One visit of a shape.
struct Instance {
    SbMatrix model;   // object to world
    SbMatrix normals; // the model matrix's inverse transpose
    uint32_t mesh;
};

struct Light {
    enum Kind { Directional, Point, Spot } kind;
    SbVec3f colour;    // colour times intensity
    SbVec3f direction; // where the light shines (directional and spot), world
    SbVec3f location;  // point and spot
    float cosCutOff;   // spot
    float exponent;    // spot
};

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

// Receives the traversal: shapes become meshes and instances, lights and the
// camera are noted.
class SceneBuilder : public ShapeSink {
public:
    SceneBuilder(RTCDevice device) : device(device), top(rtcNewScene(device)) {}
    ~SceneBuilder() {
        rtcReleaseScene(top);
        for (auto &mesh : meshes)
            rtcReleaseScene(mesh->scene);
    }

    bool addShape(const ShapeMesh &shape) override;
    static SoCallbackAction::Response lightFound(void *self, SoCallbackAction *action,
                                                 const SoNode *node);
    static SoCallbackAction::Response cameraFound(void *self, SoCallbackAction *action,
                                                  const SoNode *node);

    RTCDevice device;
    RTCScene top;
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::unordered_multimap<size_t, uint32_t> meshesByHash;
    std::vector<Instance> instances;
    std::vector<Light> lights;
    bool hasCamera = false;
    SbViewVolume view;
    SbBox3f bounds;
};

uint32_t newMesh(RTCDevice device, const ShapeMesh &shape,
                 std::vector<std::unique_ptr<Mesh>> &meshes) {
    std::unique_ptr<Mesh> mesh(new Mesh);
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
    rtcReleaseGeometry(geometry);
    rtcCommitScene(mesh->scene);
    meshes.push_back(std::move(mesh));
    return uint32_t(meshes.size() - 1);
}

bool SceneBuilder::addShape(const ShapeMesh &shape) {
    if (shape.triangles.empty())
        return true;
    size_t hash = hashOf(shape);
    uint32_t found = UINT32_MAX;
    auto range = meshesByHash.equal_range(hash);
    for (auto it = range.first; it != range.second && found == UINT32_MAX; ++it) {
        const Mesh &mesh = *meshes[it->second];
        if (mesh.twoSided == shape.twoSided && mesh.lit == shape.lit &&
            mesh.indices == shape.triangles.indices && mesh.vertices == shape.triangles.vertices)
            found = it->second;
    }
    if (found == UINT32_MAX) {
        found = newMesh(device, shape, meshes);
        meshesByHash.emplace(hash, found);
    }
    Instance instance;
    instance.model = shape.model;
    instance.normals = shape.model.inverse().transpose();
    instance.mesh = found;
    float transform[12];
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 3; column++)
            transform[3 * row + column] = shape.model[row][column];
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(geometry, meshes[found]->scene);
    rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, transform);
    rtcCommitGeometry(geometry);
    rtcAttachGeometryByID(top, geometry, unsigned(instances.size()));
    rtcReleaseGeometry(geometry);
    instances.push_back(instance);
    SbBox3f box = meshes[found]->bounds;
    box.transform(shape.model);
    bounds.extendBy(box);
    return true;
}

SoCallbackAction::Response SceneBuilder::lightFound(void *data, SoCallbackAction *action,
                                                    const SoNode *node) {
    SceneBuilder *self = static_cast<SceneBuilder *>(data);
    const SoLight *light = static_cast<const SoLight *>(node);
    if (!light->on.getValue())
        return SoCallbackAction::CONTINUE;
    const SbMatrix &model = action->getModelMatrix();
    Light l;
    l.colour = light->color.getValue() * light->intensity.getValue();
    l.cosCutOff = -1;
    l.exponent = 0;
    SbVec3f direction;
    if (node->isOfType(SoDirectionalLight::getClassTypeId())) {
        l.kind = Light::Directional;
        direction = static_cast<const SoDirectionalLight *>(node)->direction.getValue();
    } else if (node->isOfType(SoSpotLight::getClassTypeId())) {
        const SoSpotLight *spot = static_cast<const SoSpotLight *>(node);
        l.kind = Light::Spot;
        direction = spot->direction.getValue();
        model.multVecMatrix(spot->location.getValue(), l.location);
        // As OpenGL has it: a cut-off of at most a right angle, and the
        // drop-off rate as the exponent of the cosine
        l.cosCutOff = cosf(std::min(spot->cutOffAngle.getValue(), float(M_PI / 2)));
        l.exponent = spot->dropOffRate.getValue() * 128.0f;
    } else if (node->isOfType(SoPointLight::getClassTypeId())) {
        l.kind = Light::Point;
        model.multVecMatrix(static_cast<const SoPointLight *>(node)->location.getValue(),
                            l.location);
    } else {
        return SoCallbackAction::CONTINUE;
    }
    model.multDirMatrix(direction, l.direction);
    if (l.direction.length() > 0)
        l.direction.normalize();
    self->lights.push_back(l);
    return SoCallbackAction::CONTINUE;
}

SoCallbackAction::Response SceneBuilder::cameraFound(void *data, SoCallbackAction *action,
                                                     const SoNode *) {
    SceneBuilder *self = static_cast<SceneBuilder *>(data);
    if (!self->hasCamera) {
        self->view = action->getViewVolume();
        self->hasCamera = true;
    }
    return SoCallbackAction::CONTINUE;
}

// Random numbers of one pixel: the same for the same pixel and seed.
class Random {
public:
    Random(uint64_t seed, uint64_t pixel) : state(seed * 0x9E3779B97F4A7C15ull ^ (pixel + 1)) {
        next();
    }
    float uniform() { return (next() >> 40) * (1.0f / 16777216.0f); }

private:
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state;
};

SbVec3f multiply(const SbVec3f &a, const SbVec3f &b) {
    return SbVec3f(a[0] * b[0], a[1] * b[1], a[2] * b[2]);
}

// The colour of one surface point.
struct Surface {
    SbVec3f point;
    SbVec3f face;   // geometric normal, towards the viewer
    SbVec3f normal; // shading normal, towards the viewer
    SbVec3f colour;
    float alpha;
    bool lit;
};

class Tracer {
public:
    Tracer(const SceneBuilder &scene, const RayTraceSettings &settings, int width, int height);
    // The pixel's RGBA (alpha the share covered; colour not multiplied by it)
    void pixel(int x, int y, float rgba[4]) const;

private:
    // Traces one camera ray: the colour it gathers (weighted by coverage) and
    // the share of it the surfaces let through.
    void trace(const SbVec3f &origin, const SbVec3f &direction, float far, Random &random,
               SbVec3f &colour, float &through) const;
    bool surfaceAt(const RTCRayHit &hit, Surface &surface) const;
    SbVec3f shade(const Surface &surface, Random &random) const;
    float unoccluded(const Surface &surface, Random &random) const;
    bool blocked(const SbVec3f &from, const SbVec3f &direction, float distance) const;

    const SceneBuilder &scene;
    const RayTraceSettings &settings;
    int width, height;
    int occlusionSide; // occlusion rays per camera ray: its square
    float occlusionDistance;
    float offset;
};

Tracer::Tracer(const SceneBuilder &scene, const RayTraceSettings &settings, int width, int height)
    : scene(scene), settings(settings), width(width), height(height) {
    occlusionSide = std::max(2, 6 / settings.antialias);
    float diagonal = 1;
    if (!scene.bounds.isEmpty()) {
        SbVec3f low, high;
        scene.bounds.getBounds(low, high);
        diagonal = (high - low).length();
        // points far from the origin lose precision: the offset grows with them
        float extent = std::max(low.length(), high.length());
        diagonal = std::max(diagonal, extent * 0.1f);
    }
    if (!(diagonal > 0) || !std::isfinite(diagonal))
        diagonal = 1;
    occlusionDistance =
        settings.occlusionDistance > 0 ? settings.occlusionDistance : occlusionShare * diagonal;
    offset = offsetShare * diagonal;
}

void Tracer::pixel(int x, int y, float rgba[4]) const {
    int side = settings.antialias;
    Random random(settings.seed, uint64_t(y) * uint64_t(width) + uint64_t(x));
    SbVec3f sum(0, 0, 0);
    float covered = 0;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            // One sample in the middle of the pixel, else one in each cell
            // of a side x side grid, placed at random within it
            float dx = side == 1 ? 0.5f : (i + random.uniform()) / side;
            float dy = side == 1 ? 0.5f : (j + random.uniform()) / side;
            SbVec2f at((x + dx) / width, (y + dy) / height);
            SbVec3f nearPoint, farPoint;
            scene.view.projectPointToLine(at, nearPoint, farPoint);
            SbVec3f direction = farPoint - nearPoint;
            float far = direction.length();
            if (!(far > 0))
                continue;
            direction /= far;
            SbVec3f colour;
            float through;
            trace(nearPoint, direction, far, random, colour, through);
            sum += colour;
            covered += 1 - through;
            if (!settings.transparent)
                sum += SbVec3f(settings.background) * through;
        }
    float samples = float(side * side);
    if (!settings.transparent) {
        for (int c = 0; c < 3; c++)
            rgba[c] = sum[c] / samples;
        rgba[3] = 1;
    } else {
        for (int c = 0; c < 3; c++)
            rgba[c] = covered > 0 ? sum[c] / covered : settings.background[c];
        rgba[3] = covered / samples;
    }
}

void Tracer::trace(const SbVec3f &origin, const SbVec3f &direction, float far, Random &random,
                   SbVec3f &colour, float &through) const {
    colour.setValue(0, 0, 0);
    through = 1;
    float start = 0;
    for (int layer = 0; layer < maxLayers && through > 1.0f / 512; layer++) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit hit;
        hit.ray.org_x = origin[0];
        hit.ray.org_y = origin[1];
        hit.ray.org_z = origin[2];
        hit.ray.dir_x = direction[0];
        hit.ray.dir_y = direction[1];
        hit.ray.dir_z = direction[2];
        hit.ray.tnear = start;
        hit.ray.tfar = far;
        hit.ray.mask = UINT32_MAX;
        hit.ray.flags = 0;
        hit.ray.time = 0;
        hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        hit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene.top, &context, &hit);
        if (hit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            break;
        Surface surface;
        if (surfaceAt(hit, surface)) {
            colour += shade(surface, random) * (through * surface.alpha);
            through *= 1 - surface.alpha;
        }
        start = hit.ray.tfar + offset;
    }
}

bool Tracer::surfaceAt(const RTCRayHit &hit, Surface &surface) const {
    const Instance &instance = scene.instances[hit.hit.instID[0]];
    const Mesh &mesh = *scene.meshes[instance.mesh];
    const uint32_t *corner = &mesh.indices[3 * hit.hit.primID];
    const MeshVertex &a = mesh.vertices[corner[0]], &b = mesh.vertices[corner[1]],
                     &c = mesh.vertices[corner[2]];
    float u = hit.hit.u, v = hit.hit.v, w = 1 - u - v;
    SbVec3f pa(a.position), pb(b.position), pc(c.position);
    SbVec3f objectPoint = pa * w + pb * u + pc * v;
    instance.model.multVecMatrix(objectPoint, surface.point);
    SbVec3f face, normal;
    instance.normals.multDirMatrix((pb - pa).cross(pc - pa), face);
    instance.normals.multDirMatrix(
        SbVec3f(a.normal) * w + SbVec3f(b.normal) * u + SbVec3f(c.normal) * v, normal);
    if (!(face.length() > 0))
        return false;
    face.normalize();
    if (normal.length() > 0)
        normal.normalize();
    else
        normal = face;
    SbVec3f direction(hit.ray.dir_x, hit.ray.dir_y, hit.ray.dir_z);
    if (face.dot(direction) > 0) // seen from behind: lit on the side seen
        face.negate();
    if (normal.dot(face) < 0)
        normal.negate();
    surface.face = face;
    surface.normal = normal;
    surface.lit = mesh.lit;
    for (int i = 0; i < 3; i++)
        surface.colour[i] = a.colour[i] * w + b.colour[i] * u + c.colour[i] * v;
    surface.alpha =
        std::min(1.0f, std::max(0.0f, a.colour[3] * w + b.colour[3] * u + c.colour[3] * v));
    return true;
}

bool Tracer::blocked(const SbVec3f &from, const SbVec3f &direction, float distance) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    ray.org_x = from[0];
    ray.org_y = from[1];
    ray.org_z = from[2];
    ray.dir_x = direction[0];
    ray.dir_y = direction[1];
    ray.dir_z = direction[2];
    ray.tnear = 0;
    ray.tfar = distance;
    ray.mask = UINT32_MAX;
    ray.flags = 0;
    ray.time = 0;
    rtcOccluded1(scene.top, &context, &ray);
    return ray.tfar < 0;
}

// The share of the sky above the surface that nothing hides within the
// occlusion distance: rays spread as the light of an even sky falls in.
float Tracer::unoccluded(const Surface &surface, Random &random) const {
    const SbVec3f &n = surface.face;
    SbVec3f t = fabsf(n[0]) < 0.9f ? n.cross(SbVec3f(1, 0, 0)) : n.cross(SbVec3f(0, 1, 0));
    t.normalize();
    SbVec3f s = n.cross(t);
    SbVec3f from = surface.point + n * offset;
    int side = occlusionSide, free = 0;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            float u1 = (i + random.uniform()) / side, u2 = (j + random.uniform()) / side;
            float r = sqrtf(u1), phi = float(2 * M_PI) * u2;
            SbVec3f direction = t * (r * cosf(phi)) + s * (r * sinf(phi)) + n * sqrtf(1 - u1);
            if (!blocked(from, direction, occlusionDistance))
                free++;
        }
    return float(free) / float(side * side);
}

SbVec3f Tracer::shade(const Surface &surface, Random &random) const {
    if (!surface.lit) { // the base colour, darkened only by occlusion
        if (!settings.ambientOcclusion)
            return surface.colour;
        return surface.colour * (1 - skyLight + skyLight * unoccluded(surface, random));
    }
    SbVec3f direct(0, 0, 0);
    SbVec3f from = surface.point + surface.face * offset;
    for (const Light &light : scene.lights) {
        SbVec3f towards;
        float distance = HUGE_VALF, factor = 1;
        if (light.kind == Light::Directional) {
            towards = -light.direction;
        } else {
            towards = light.location - surface.point;
            distance = towards.length();
            if (!(distance > 0))
                continue;
            towards /= distance;
            if (light.kind == Light::Spot) {
                float cosine = -towards.dot(light.direction);
                if (cosine < light.cosCutOff)
                    continue;
                factor = light.exponent > 0 ? powf(std::max(cosine, 0.0f), light.exponent) : 1;
            }
        }
        float lit = surface.normal.dot(towards);
        if (lit <= 0)
            continue;
        if (settings.shadows &&
            (surface.face.dot(towards) <= 0 || blocked(from, towards, distance - offset)))
            continue;
        direct += light.colour * (lit * factor);
    }
    SbVec3f light;
    if (settings.ambientOcclusion) {
        float sky = skyLight * unoccluded(surface, random);
        light = direct * directWithSky + SbVec3f(sky, sky, sky);
    } else {
        light = direct + SbVec3f(plainAmbient, plainAmbient, plainAmbient);
    }
    SbVec3f colour = multiply(surface.colour, light);
    for (int c = 0; c < 3; c++)
        colour[c] = std::min(1.0f, colour[c]);
    return colour;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Clock::time_point lastCollectLine;

void collectProgress(long numShapes) {
    if (secondsSince(lastCollectLine) >= progressInterval) {
        Diagnostics::progress("ray tracing: %ld shapes read...\n", numShapes);
        lastCollectLine = Clock::now();
    }
}

unsigned char toByte(float value) {
    return (unsigned char)lroundf(std::min(1.0f, std::max(0.0f, value)) * 255.0f);
}

} // namespace

bool rayTraceImage(SoNode *scene, int width, int height, const RayTraceSettings &settings,
                   std::vector<unsigned char> &pixels, int &channels) {
    RTCDevice device = rtcNewDevice(NULL);
    if (device == NULL) {
        Diagnostics::error("the ray tracer cannot start (Embree error %d)",
                           int(rtcGetDeviceError(NULL)));
        return false;
    }
    bool done = false;
    try {
        SceneBuilder builder(device);
        ShapeCollector collector(&builder, true);
        collector.setViewportRegion(SbViewportRegion(short(width), short(height)));
        collector.addPostCallback(SoCamera::getClassTypeId(), SceneBuilder::cameraFound, &builder);
        collector.addPostCallback(SoLight::getClassTypeId(), SceneBuilder::lightFound, &builder);
        lastCollectLine = Clock::now();
        collector.setProgressCallback(collectProgress, 4096);
        collector.apply(scene);
        if (!builder.hasCamera) {
            Diagnostics::error("the ray tracer found no camera in the scene");
        } else {
            rtcCommitScene(builder.top);
            Tracer tracer(builder, settings, width, height);
            channels = settings.transparent ? 4 : 3;
            pixels.assign(size_t(width) * height * channels, 0);
            std::atomic<int> nextRow(0), rowsDone(0);
            auto work = [&]() {
                for (int y = nextRow++; y < height; y = nextRow++) {
                    unsigned char *row = pixels.data() + size_t(y) * width * channels;
                    for (int x = 0; x < width; x++) {
                        float rgba[4];
                        tracer.pixel(x, y, rgba);
                        for (int c = 0; c < channels; c++)
                            row[x * channels + c] = toByte(rgba[c]);
                    }
                    rowsDone++;
                }
            };
            unsigned numThreads = std::max(1u, std::thread::hardware_concurrency());
            std::vector<std::thread> threads;
            for (unsigned i = 0; i < numThreads; i++)
                threads.emplace_back(work);
            Clock::time_point lastLine = Clock::now();
            while (rowsDone.load() < height) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (secondsSince(lastLine) >= progressInterval && rowsDone.load() < height) {
                    Diagnostics::progress("ray tracing: %d of %d rows...\n", rowsDone.load(),
                                          height);
                    lastLine = Clock::now();
                }
            }
            for (std::thread &thread : threads)
                thread.join();
            done = true;
        }
    } catch (const std::bad_alloc &) {
        // the image (a poster is held whole) or the scene's instances
        Diagnostics::error("the ray tracer ran out of memory for a %d x %d image", width, height);
        done = false;
    }
    rtcReleaseDevice(device);
    return done;
}
