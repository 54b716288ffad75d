// Seeded 2D gradient noise with analytic derivatives, and the integer hashes behind it.
#pragma once

#include <cstdint>

struct Noise2 {
    double v, dx, dy;  // value in about [-0.7, 0.7] and its partial derivatives
};

inline uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline uint32_t hash2i(int32_t x, int32_t y, uint32_t seed) {
    return hash32((uint32_t)x * 0x8da6b343U ^ hash32((uint32_t)y * 0xd8163841U ^ seed));
}

inline double hashUnit(int32_t x, int32_t y, uint32_t seed) {  // [0, 1)
    return (hash2i(x, y, seed) >> 8) * (1.0 / 16777216.0);
}

Noise2 gradNoise(double x, double y, uint32_t seed);

// Sum of octaves, each at twice the frequency and `gain` times the amplitude of the last.
double fbm(double x, double y, uint32_t seed, int octaves, double gain = 0.5);

// Small, fast, seedable generator for synthesis (sounds, model jitter).
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
};
