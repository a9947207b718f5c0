#ifndef TESSVANE_RAY_SAMPLES_H
#define TESSVANE_RAY_SAMPLES_H

// The numbers the ray tracer draws its samples with: for each pixel a
// sequence of points in the unit square, one sequence per use (the camera's
// place in the pixel, the point on a light, the direction of a bounce...).
//
// Each sequence is the first two dimensions of the Sobol sequence, whose
// first 2^k points fall one into each of 2^k equal strips of the square in
// every direction, so that N samples of a smooth light converge much faster
// than N random ones. Every pixel and every use gets the sequence scrambled
// and shuffled in an order of its own (nested uniform scrambling by a hash
// of the pixel and the use), so that neighbouring pixels do not share a
// pattern and one use does not follow another. The scrambling depends on the
// pixel and the use only: the same pixel gets the same numbers in every
// picture of a turntable, and on any thread.

#include <cstdint>

class RaySamples {
public:
    RaySamples(uint32_t x, uint32_t y) : pixel(hash(x * 0x9E3779B9u ^ hash(y + 0x632BE5ABu))) {}

    // Sample `index` of the sequence for `use`, each coordinate in [0, 1)
    void point(uint32_t index, uint32_t use, float &u, float &v) const {
        uint32_t seed = hash(pixel ^ (use * 0x85EBCA6Bu));
        uint32_t shuffled = scramble(index, seed);
        u = toUnit(scramble(reverseBits(shuffled), hash(seed + 1)));
        v = toUnit(scramble(sobolSecond(shuffled), hash(seed + 2)));
    }

    // A number in [0, 1) for uses past the sequences (deep bounces)
    float random(uint32_t index, uint32_t use) const {
        return toUnit(hash(pixel ^ hash(index * 0x27D4EB2Fu ^ (use * 0x165667B1u))));
    }

    static uint32_t hash(uint32_t x) {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        return x;
    }

private:
    static uint32_t reverseBits(uint32_t x) {
        x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
        x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
        x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
        x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
        return (x >> 16) | (x << 16);
    }
    // The Sobol sequence's second dimension (its generator is Pascal's
    // triangle modulo 2), bits reversed as the first dimension's are
    static uint32_t sobolSecond(uint32_t index) {
        uint32_t value = 0;
        for (uint32_t bits = 1u << 31; index != 0; index >>= 1, bits ^= bits >> 1)
            if (index & 1)
                value ^= bits;
        return value;
    }
    // Owen's nested uniform scrambling of the bits, from the high bit down:
    // a hash that only carries upwards, applied to the reversed bits
    static uint32_t scramble(uint32_t x, uint32_t seed) {
        x = reverseBits(x);
        x += seed;
        x ^= x * 0x6C50B47Cu;
        x ^= x * 0xB82F1E52u;
        x ^= x * 0xC7AFE638u;
        x ^= x * 0x8D22F6E6u;
        return reverseBits(x);
    }
    static float toUnit(uint32_t bits) { return float(bits >> 8) * (1.0f / 16777216.0f); }

    uint32_t pixel;
};

#endif
