#include "render/RayTracer.h"

#include "diagnostics/Diagnostics.h"
#include "render/PathTracer.h"
#include "render/RayScene.h"
#include "render/ToneMap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <embree3/rtcore.h>
#include <new>
#include <sched.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned char toByte(float value) {
    return (unsigned char)lroundf(std::min(1.0f, std::max(0.0f, value)) * 255.0f);
}

// One pixel in display values: the scene's light through the tone curve
// where it covers the pixel, over what lies behind it, which a ground that
// catches shadows darkens. Transparent, the share covered or darkened is
// the alpha, and a darkened background is black.
void displayPixel(const PathTracer &tracer, const PathTracer::Pixel &p, int x, int y,
                  bool transparent, unsigned char *out) {
    float shown[3] = {0, 0, 0}, behind[3];
    for (int c = 0; c < 3; c++)
        if (p.covered > 0)
            shown[c] = displayOfLinear(p.light[c] / p.covered, tracer.getExposureScale());
    tracer.behind(x, y, behind);
    float covered = std::min(1.0f, p.covered), shaded = std::min(p.shaded, 1 - covered);
    if (!transparent) {
        for (int c = 0; c < 3; c++)
            out[c] = toByte(shown[c] * covered + behind[c] * (1 - covered - shaded));
        return;
    }
    float alpha = covered + shaded;
    for (int c = 0; c < 3; c++)
        out[c] = toByte(alpha > 0 ? shown[c] * covered / alpha : behind[c]);
    out[3] = toByte(alpha);
}

// The processors this process may run on (taskset and container limits
// count)
unsigned processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Traces the picture's rows on every processor it may use, with a progress
// line at most once a second
void traceRows(const PathTracer &tracer, int width, int height, bool transparent,
               std::vector<unsigned char> &pixels) {
    int channels = transparent ? 4 : 3;
    std::atomic<int> nextRow(0), rowsDone(0);
    auto work = [&]() {
        for (int y = nextRow++; y < height; y = nextRow++) {
            unsigned char *row = pixels.data() + size_t(y) * width * channels;
            for (int x = 0; x < width; x++) {
                PathTracer::Pixel pixel;
                tracer.pixel(x, y, pixel);
                displayPixel(tracer, pixel, x, y, transparent, row + x * channels);
            }
            rowsDone++;
        }
    };
    unsigned numThreads = processors();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < numThreads; i++)
        threads.emplace_back(work);
    Clock::time_point lastLine = Clock::now();
    while (rowsDone.load() < height) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (secondsSince(lastLine) >= 1.0 && rowsDone.load() < height) {
            Diagnostics::progress("ray tracing: %d of %d rows...\n", rowsDone.load(), height);
            lastLine = Clock::now();
        }
    }
    for (std::thread &thread : threads)
        thread.join();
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
        RayScene rays(device);
        if (rays.read(scene, width, height)) {
            PathTracer tracer(rays, settings, width, height);
            channels = settings.transparent ? 4 : 3;
            pixels.assign(size_t(width) * height * channels, 0);
            traceRows(tracer, width, height, settings.transparent, pixels);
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
