#include "render/PathTracer.h"

#include "export/GltfWriter.h"

#include <algorithm>
#include <cmath>

namespace {

// The share of their strength the scene's lights give (half a stop below
// it, so that a white surface facing a light of intensity 1 shows 0.7 and
// there is room above for the sky's and bounced light), and the even sky's
// light with occlusion: under both, about a third of an open surface's
// light comes from the sky.
const float lightScale = 0.7f;
const float skyLight = 0.32f;
// The ambient light without occlusion, as the toolkit's default environment
// and material give it: 0.2 x 0.2, a display value.
const float plainAmbient = 0.04f;
// How much of an unlit (base colour) surface's colour the sky's occlusion
// can take away.
const float unlitShare = 0.45f;
// Light paths per pixel, and the degrees a light spans, when not given.
const int defaultSamples = 64;
const float defaultLightSize = 3;
// At most so many transparent surfaces are looked through.
const int maxLayers = 16;
// Rays start this share of the scene's diagonal away from the surface they
// leave, so that they do not hit it again.
const float offsetShare = 2e-5f;
// The sequences of a path: the camera's place in its cell, then per depth a
// light's point (and one more per light), and the bounce's direction.
const uint32_t useCamera = 0;
uint32_t useLight(int depth, size_t light) {
    return 1 + 2 * uint32_t(depth) + 1000 * uint32_t(light);
}
uint32_t useBounce(int depth) {
    return 2 + 2 * uint32_t(depth);
}
// Past this depth the sequences give way to plain random numbers.
const int sequencedDepth = 3;
// The paths that sample the lights at a surface all paths of a pixel shade
const int directSamples = 16;

SbVec3f multiply(const SbVec3f &a, const SbVec3f &b) {
    return SbVec3f(a[0] * b[0], a[1] * b[1], a[2] * b[2]);
}

// Two unit vectors at right angles to `n` (unit)
void basis(const SbVec3f &n, SbVec3f &t, SbVec3f &s) {
    t = fabsf(n[0]) < 0.9f ? n.cross(SbVec3f(1, 0, 0)) : n.cross(SbVec3f(0, 1, 0));
    t.normalize();
    s = n.cross(t);
}

// A direction around `n` as light from an even sky falls on a surface
// facing `n` (density proportional to the cosine)
SbVec3f cosineDirection(const SbVec3f &n, float u, float v) {
    SbVec3f t, s;
    basis(n, t, s);
    float r = sqrtf(u), phi = float(2 * M_PI) * v;
    return t * (r * cosf(phi)) + s * (r * sinf(phi)) + n * sqrtf(std::max(0.0f, 1 - u));
}

// A direction within the cone of half angle acos(cosSpread) around `axis`,
// evenly over its solid angle
SbVec3f coneDirection(const SbVec3f &axis, float cosSpread, float u, float v) {
    if (cosSpread >= 1)
        return axis;
    SbVec3f t, s;
    basis(axis, t, s);
    float cosine = 1 - u * (1 - cosSpread);
    float sine = sqrtf(std::max(0.0f, 1 - cosine * cosine)), phi = float(2 * M_PI) * v;
    return t * (sine * cosf(phi)) + s * (sine * sinf(phi)) + axis * cosine;
}

float maximum(const SbVec3f &c) {
    return std::max(c[0], std::max(c[1], c[2]));
}

SbVec3f linearColour(const float display[3]) {
    return SbVec3f(linearFromSrgb(display[0]), linearFromSrgb(display[1]),
                   linearFromSrgb(display[2]));
}

} // namespace

PathTracer::PathTracer(const RayScene &scene, const RayTraceSettings &settings, int width,
                       int height)
    : scene(scene), settings(settings), width(width), height(height) {
    cells = settings.antialias * settings.antialias;
    int samples = settings.samples > 0 ? settings.samples : defaultSamples;
    pathsPerCell = std::max(1, (samples + cells - 1) / cells);
    float diagonal = 1;
    SbVec3f centre(0, 0, 0);
    if (!scene.bounds.isEmpty()) {
        SbVec3f low, high;
        scene.bounds.getBounds(low, high);
        diagonal = (high - low).length();
        centre = scene.bounds.getCenter();
        // points far from the origin lose precision: the offset grows with them
        float extent = std::max(low.length(), high.length());
        diagonal = std::max(diagonal, extent * 0.1f);
        groundLevel = low[1];
    }
    if (!(diagonal > 0) || !std::isfinite(diagonal))
        diagonal = 1;
    offset = offsetShare * diagonal;
    reach = settings.occlusionDistance > 0 ? settings.occlusionDistance : INFINITY;
    sky = settings.ambientOcclusion ? skyLight : 0;
    ambient = settings.ambientOcclusion ? 0 : linearFromSrgb(plainAmbient);
    bounces = settings.bounces >= 0 ? settings.bounces : settings.ambientOcclusion ? 1 : 0;
    exposureScale = exp2f(settings.exposure);
    bool ground = settings.ground != RayTraceSettings::NoGround && !scene.bounds.isEmpty();
    visibleGround = ground && settings.ground == RayTraceSettings::VisibleGround;
    catchingGround = ground && settings.ground == RayTraceSettings::ShadowsOnly;
    groundColour = linearColour(settings.groundColour);
    const SbViewVolume &view = scene.view.getView();
    farScale =
        view.getNearDist() != 0 ? (view.getNearDist() + view.getDepth()) / view.getNearDist() : 1;
    float size = settings.lightSize >= 0 ? settings.lightSize : defaultLightSize;
    float spread = float(M_PI / 180) * size / 2;
    for (const SceneLight &light : scene.view.getLights())
        addLight(light, lightScale, spread, centre);
}

void PathTracer::addLight(const SceneLight &light, float scale, float spread,
                          const SbVec3f &centre) {
    Light l;
    l.kind = light.kind == SceneLight::Directional ? Light::Directional
             : light.kind == SceneLight::Point     ? Light::Point
                                                   : Light::Spot;
    float colour[3] = {light.colour[0], light.colour[1], light.colour[2]};
    l.colour = linearColour(colour) * (light.intensity * scale);
    l.direction = light.direction;
    l.location = light.location;
    // As OpenGL has it: the drop-off rate as the exponent of the cosine
    l.cosCutOff = light.kind == SceneLight::Spot ? cosf(light.cutOffAngle) : -1;
    l.exponent = light.dropOffRate * 128.0f;
    l.cosSpread = cosf(spread);
    l.radius = (light.location - centre).length() * tanf(spread);
    lights.push_back(l);
}

// The camera ray through (x, y) of the picture, from the near plane to the
// far one, as the view volume projects it
bool PathTracer::cameraRay(float x, float y, SbVec3f &origin, SbVec3f &direction,
                           float &far) const {
    const SbViewVolume &view = scene.view.getView();
    origin = view.llf + (view.lrf - view.llf) * (x / width) + (view.ulf - view.llf) * (y / height);
    SbVec3f farPoint;
    if (view.getProjectionType() == SbViewVolume::PERSPECTIVE)
        farPoint = view.getProjectionPoint() + (origin - view.getProjectionPoint()) * farScale;
    else
        farPoint = origin + view.getProjectionDirection() * view.getDepth();
    direction = farPoint - origin;
    far = direction.length();
    if (!(far > 0))
        return false;
    direction /= far;
    return true;
}

void PathTracer::pixel(int x, int y, Pixel &out) const {
    RaySamples samples{uint32_t(x), uint32_t(y)};
    int side = settings.antialias;
    SbVec3f sum(0, 0, 0);
    float covered = 0, shaded = 0;
    Layers layers;
    std::vector<SbVec3f> lit; // with one camera ray: each surface's light from the lights
    for (int cell = 0; cell < cells; cell++)
        for (int k = 0; k < pathsPerCell; k++) {
            // The pixel's middle, traced once; else each path at its own
            // place in its cell
            uint32_t index = uint32_t(cell + cells * k);
            if (side > 1 || k == 0) {
                float dx = 0.5f, dy = 0.5f;
                if (side > 1) {
                    samples.point(index, useCamera, dx, dy);
                    dx = (cell % side + dx) / side;
                    dy = (cell / side + dy) / side;
                }
                SbVec3f origin, direction;
                float far;
                layers.surfaces.clear();
                layers.through = 1;
                layers.catcher = false;
                if (cameraRay(x + dx, y + dy, origin, direction, far))
                    trace(origin, direction, far, layers);
                if (side == 1)
                    lightsOnce(layers, samples, lit);
            }
            for (size_t i = 0; i < layers.surfaces.size(); i++)
                sum += shade(layers.surfaces[i], samples, index, 0, side == 1 ? &lit[i] : NULL) *
                       layers.weights[i];
            covered += 1 - layers.through;
            if (layers.catcher)
                shaded += layers.through * catcherShade(layers.catcherPoint, samples, index);
        }
    float paths = float(cells * pathsPerCell);
    for (int c = 0; c < 3; c++)
        out.light[c] = sum[c] / paths;
    out.covered = covered / paths;
    out.shaded = shaded / paths;
}

void PathTracer::behind(int x, int y, float rgb[3]) const {
    if (!settings.sky) {
        std::copy(settings.background, settings.background + 3, rgb);
        return;
    }
    // A pale horizon under a deeper blue overhead, and a grey below the
    // horizon, by the height of the pixel's ray above the horizon
    static const float zenith[3] = {0.33f, 0.52f, 0.78f}, horizon[3] = {0.86f, 0.9f, 0.94f},
                       below[3] = {0.52f, 0.55f, 0.58f};
    SbVec3f origin, direction;
    float far, elevation = 0;
    if (cameraRay(x + 0.5f, y + 0.5f, origin, direction, far))
        elevation = asinf(std::max(-1.0f, std::min(1.0f, direction[1])));
    const float *to = elevation >= 0 ? zenith : below;
    float t = std::min(1.0f, fabsf(elevation) / float(elevation >= 0 ? M_PI / 3 : M_PI / 12));
    t = t * t * (3 - 2 * t);
    for (int c = 0; c < 3; c++)
        rgb[c] = horizon[c] + (to[c] - horizon[c]) * t;
}

// The light of the scene's lights on each surface one camera ray meets,
// from the first `directSamples` of the paths' points on the lights: every
// path of the pixel shades the same points, and the lights' light varies
// only along a shadow's edge, so the paths share it and spend their rays on
// the sky and the bounces
void PathTracer::lightsOnce(const Layers &layers, const RaySamples &samples,
                            std::vector<SbVec3f> &lit) const {
    uint32_t count = uint32_t(std::min(pathsPerCell, directSamples));
    lit.assign(layers.surfaces.size(), SbVec3f(0, 0, 0));
    for (size_t i = 0; i < layers.surfaces.size(); i++) {
        for (uint32_t index = 0; index < count; index++)
            lit[i] += direct(layers.surfaces[i], samples, index, 0);
        lit[i] /= float(count);
    }
}

// The surfaces the camera ray meets, nearest first, until an opaque one or
// the ground
void PathTracer::trace(const SbVec3f &origin, const SbVec3f &direction, float far,
                       Layers &layers) const {
    layers.surfaces.clear();
    layers.weights.clear();
    layers.through = 1;
    layers.catcher = false;
    float ground = groundDistance(origin, direction), start = 0;
    for (int layer = 0; layer < maxLayers && layers.through > 1.0f / 512; layer++) {
        Surface surface;
        float distance;
        if (!hitModel(origin, direction, start, std::min(far, ground), surface, distance)) {
            if (ground < INFINITY && visibleGround) {
                layers.surfaces.push_back(groundAt(origin + direction * ground, direction));
                layers.weights.push_back(layers.through);
                layers.through = 0;
            } else if (ground < INFINITY && catchingGround) {
                layers.catcher = true;
                layers.catcherPoint = origin + direction * ground;
            }
            return;
        }
        if (surface.alpha > 0) {
            layers.surfaces.push_back(surface);
            layers.weights.push_back(layers.through * surface.alpha);
            layers.through *= 1 - surface.alpha;
        }
        start = distance + offset;
    }
}

bool PathTracer::hitModel(const SbVec3f &origin, const SbVec3f &direction, float near, float far,
                          Surface &surface, float &distance) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit hit;
    hit.ray.org_x = origin[0];
    hit.ray.org_y = origin[1];
    hit.ray.org_z = origin[2];
    hit.ray.dir_x = direction[0];
    hit.ray.dir_y = direction[1];
    hit.ray.dir_z = direction[2];
    hit.ray.tnear = near;
    hit.ray.tfar = far;
    hit.ray.mask = UINT32_MAX;
    hit.ray.flags = 0;
    hit.ray.time = 0;
    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    hit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene.top, &context, &hit);
    if (hit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    distance = hit.ray.tfar;
    const RayInstance &instance = scene.instances[hit.hit.instID[0]];
    const RayMesh &mesh = *scene.meshes[instance.mesh];
    const uint32_t *corner = &mesh.indices[3 * hit.hit.primID];
    const MeshVertex &a = mesh.vertices[corner[0]], &b = mesh.vertices[corner[1]],
                     &c = mesh.vertices[corner[2]];
    float u = hit.hit.u, v = hit.hit.v, w = 1 - u - v;
    SbVec3f pa(a.position), pb(b.position), pc(c.position);
    instance.model.multVecMatrix(pa * w + pb * u + pc * v, surface.point);
    SbVec3f face, normal;
    instance.normals.multDirMatrix((pb - pa).cross(pc - pa), face);
    instance.normals.multDirMatrix(
        SbVec3f(a.normal) * w + SbVec3f(b.normal) * u + SbVec3f(c.normal) * v, normal);
    if (!(face.length() > 0)) { // a degenerate triangle: nothing to see
        surface.alpha = 0;
        return true;
    }
    face.normalize();
    if (normal.length() > 0)
        normal.normalize();
    else
        normal = face;
    if (face.dot(direction) > 0) // seen from behind: lit on the side seen
        face.negate();
    if (normal.dot(face) < 0)
        normal.negate();
    surface.face = face;
    surface.normal = normal;
    surface.lit = mesh.lit;
    float colour[3];
    for (int i = 0; i < 3; i++)
        colour[i] = a.colour[i] * w + b.colour[i] * u + c.colour[i] * v;
    surface.colour = linearColour(colour);
    surface.alpha =
        std::min(1.0f, std::max(0.0f, a.colour[3] * w + b.colour[3] * u + c.colour[3] * v));
    return true;
}

// How far along the ray the ground lies; infinite when there is none or
// the ray does not reach it
float PathTracer::groundDistance(const SbVec3f &origin, const SbVec3f &direction) const {
    if ((!visibleGround && !catchingGround) || !(direction[1] < 0) || !(origin[1] > groundLevel))
        return INFINITY;
    return (groundLevel - origin[1]) / direction[1];
}

PathTracer::Surface PathTracer::groundAt(const SbVec3f &point, const SbVec3f &) const {
    Surface ground;
    ground.point = point;
    ground.point[1] = groundLevel;
    ground.face = ground.normal = SbVec3f(0, 1, 0);
    ground.colour = groundColour;
    ground.alpha = 1;
    ground.lit = true;
    return ground;
}

// Whether anything (the model, a visible ground) lies within `distance`
// along the ray
bool PathTracer::blocked(const SbVec3f &from, const SbVec3f &direction, float distance) const {
    if (visibleGround && groundDistance(from, direction) < distance)
        return true;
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

void PathTracer::point(const RaySamples &samples, uint32_t index, uint32_t use, int depth, float &u,
                       float &v) const {
    if (depth < sequencedDepth) {
        samples.point(index, use, u, v);
    } else {
        u = samples.random(index, 2 * use);
        v = samples.random(index, 2 * use + 1);
    }
}

// The light a surface sends back along the ray that met it, linear
SbVec3f PathTracer::shade(const Surface &surface, const RaySamples &samples, uint32_t index,
                          int depth, const SbVec3f *lit) const {
    if (!surface.lit) { // the base colour, darkened only by occlusion
        if (!settings.ambientOcclusion)
            return surface.colour;
        float u, v;
        point(samples, index, useBounce(depth), depth, u, v);
        SbVec3f direction = cosineDirection(surface.face, u, v);
        bool hidden = blocked(surface.point + surface.face * offset, direction, reach);
        return surface.colour * (1 - (hidden ? unlitShare : 0));
    }
    SbVec3f light = (lit != NULL ? *lit : direct(surface, samples, index, depth)) +
                    gathered(surface, samples, index, depth);
    return multiply(surface.colour, light);
}

// The light of the scene's lights falling on the surface (with `shadows`
// false, as if nothing stood in its way)
SbVec3f PathTracer::direct(const Surface &surface, const RaySamples &samples, uint32_t index,
                           int depth, bool shadows) const {
    SbVec3f sum(0, 0, 0);
    SbVec3f from = surface.point + surface.face * offset;
    for (size_t i = 0; i < lights.size(); i++) {
        const Light &light = lights[i];
        float u, v;
        point(samples, index, useLight(depth, i), depth, u, v);
        SbVec3f towards;
        float distance = INFINITY, factor = 1;
        if (light.kind == Light::Directional) {
            towards = coneDirection(-light.direction, light.cosSpread, u, v);
        } else {
            SbVec3f centre = light.location - surface.point;
            distance = centre.length();
            if (!(distance > 0))
                continue;
            centre /= distance;
            if (light.kind == Light::Spot) {
                float cosine = -centre.dot(light.direction);
                if (cosine < light.cosCutOff)
                    continue;
                factor = light.exponent > 0 ? powf(std::max(cosine, 0.0f), light.exponent) : 1;
            }
            // the sphere seen from the surface: a cone, when the surface is outside it
            float cosSpread = distance > light.radius
                                  ? sqrtf(1 - (light.radius / distance) * (light.radius / distance))
                                  : 1;
            towards = coneDirection(centre, cosSpread, u, v);
            distance -= light.radius;
        }
        float cosine = surface.normal.dot(towards);
        if (cosine <= 0)
            continue;
        if (shadows && settings.shadows &&
            (surface.face.dot(towards) <= 0 || blocked(from, towards, distance - offset)))
            continue;
        sum += light.colour * (cosine * factor);
    }
    return sum;
}

// The light of the sky and of other surfaces falling on the surface: one
// ray drawn as light from an even sky falls in; the sky where it reaches
// past the occlusion distance, the light of what it meets while bounces are
// left
SbVec3f PathTracer::gathered(const Surface &surface, const RaySamples &samples, uint32_t index,
                             int depth) const {
    if (!settings.ambientOcclusion && depth >= bounces)
        return SbVec3f(ambient, ambient, ambient);
    float u, v;
    point(samples, index, useBounce(depth), depth, u, v);
    SbVec3f direction = cosineDirection(surface.normal, u, v);
    SbVec3f base(ambient, ambient, ambient);
    if (direction.dot(surface.face) <= 0) // into the surface: no light
        return base;
    SbVec3f from = surface.point + surface.face * offset;
    if (depth >= bounces)
        return blocked(from, direction, reach) ? base : base + SbVec3f(sky, sky, sky);
    Surface next;
    float distance;
    float ground = groundDistance(from, direction);
    bool model = hitModel(from, direction, 0, std::min(reach, ground), next, distance);
    if (!model && ground < reach && visibleGround) {
        next = groundAt(from + direction * ground, direction);
        model = true;
    }
    if (!model)
        return base + SbVec3f(sky, sky, sky);
    if (next.alpha <= 0) // a degenerate triangle
        return base;
    // Past the first bounce, a path goes on with the chance of the surface's
    // reflectance, and counts for its share
    float keep = 1;
    if (depth >= 1) {
        keep = std::min(1.0f, maximum(surface.colour));
        if (!(keep > 0) || samples.random(index, 0x52525252u + uint32_t(depth)) >= keep)
            return base;
    }
    return base + shade(next, samples, index, depth + 1) / keep;
}

// The share of the light that the model takes from a shadow-catching
// ground at `at`: 1 - (the light it gets) / (the light it would get without
// the model), both from the same samples, so that open ground is not
// darkened at all
float PathTracer::catcherShade(const SbVec3f &at, const RaySamples &samples, uint32_t index) const {
    Surface ground = groundAt(at, SbVec3f(0, -1, 0));
    ground.colour.setValue(1, 1, 1);
    SbVec3f got = shade(ground, samples, index, 0);
    SbVec3f open = direct(ground, samples, index, 0, false) +
                   SbVec3f(ambient + sky, ambient + sky, ambient + sky);
    float without = open[0] + open[1] + open[2];
    if (!(without > 0))
        return 0;
    return std::max(0.0f, 1 - (got[0] + got[1] + got[2]) / without);
}
