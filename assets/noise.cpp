/*
 * Produces smooth pseudo-random values in [0, 1]. latticeValue hashes integer lattice points, and
 * valueNoise blends the eight corners around a point with smoothstep weights. fillNoiseTexture
 * sums three octaves of that noise over the z = 0 plane into a 64 × 64 texture.
 */
#include "assets/noise.h"

#include <cmath>

namespace {

constexpr uint32_t kPrimeX = 73856093u;
constexpr uint32_t kPrimeY = 83492791u;
constexpr uint32_t kPrimeZ = 19349663u;
constexpr uint32_t kMix = 0x9E3779B9u;
constexpr float kTexelSpacing = 128.0f;
constexpr float kFrequency = 0.002f;

uint32_t latticeHash(int32_t ix, int32_t iy, int32_t iz) {
    uint32_t h = (uint32_t(ix) * kPrimeX) ^ (uint32_t(iy) * kPrimeY) ^ (uint32_t(iz) * kPrimeZ);
    h ^= h >> 13;
    h *= kMix;
    h ^= h >> 16;
    return h;
}

// Computes 3t² − 2t³, which is 0 at t = 0 and 1 at t = 1 and flat at both ends, so values join
// smoothly across cells.
float smoothstep(float t) { return (t * t) * (3.0f - (t + t)); }

float lerp(float a, float b, float w) { return a + w * (b - a); }

// A floored coordinate as a lattice index; NaN and values beyond 32 bits are clamped.
int32_t latticeIndex(float floored) {
    // NaN fails this test and is not above 0, so it gives INT32_MIN, as minus infinity does.
    if (!(floored >= -2147483648.0f)) return floored > 0.0f ? INT32_MAX : INT32_MIN;
    if (floored >= 2147483648.0f) return INT32_MAX;
    return int32_t(floored);
}

}  // namespace

float latticeValue(int32_t ix, int32_t iy, int32_t iz) {
    // The hash read as a signed number, times 2^-31, lies in [-1, 1) and is then moved into [0,
    // 1); a hash of 0 gives 0.5.
    const float s = float(int32_t(latticeHash(ix, iy, iz)));
    return 0.5f + 0.5f * (s * 0x1p-31f);
}

float valueNoise(float x, float y, float z) {
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int32_t ix = latticeIndex(fx), iy = latticeIndex(fy), iz = latticeIndex(fz);
    const float wx = smoothstep(x - fx), wy = smoothstep(y - fy), wz = smoothstep(z - fz);

    // Lattice steps wrap around like the hash arithmetic.
    auto step = [](int32_t i, int32_t d) { return int32_t(uint32_t(i) + uint32_t(d)); };
    auto edgeX = [&](int32_t dy, int32_t dz) {
        const int32_t y = step(iy, dy), z = step(iz, dz);
        return lerp(latticeValue(ix, y, z), latticeValue(step(ix, 1), y, z), wx);
    };
    const float y0 = lerp(edgeX(0, 0), edgeX(0, 1), wz);
    const float y1 = lerp(edgeX(1, 0), edgeX(1, 1), wz);
    return lerp(y0, y1, wy);
}

void fillNoiseTexture(std::span<float, kNoiseSide * kNoiseSide> texels) {
    for (int r = 0; r < kNoiseSide; ++r) {
        for (int c = 0; c < kNoiseSide; ++c) {
            // Spacing times frequency is 0.256 lattice units per texel, so column 63 lies at
            // 16.128.
            const float px = (float(c) * kTexelSpacing) * kFrequency;
            const float py = (float(r) * kTexelSpacing) * kFrequency;
            const float n1 = valueNoise(px, py, 0.0f);
            const float n2 = valueNoise(px + px, py + py, 0.0f);
            const float n3 = valueNoise(px * 4.0f, py * 4.0f, 0.0f);
            float s = 0.5f * n1;
            s = s + 0.25f * n2;
            s = s + 0.125f * n3;
            // The octave weights sum to 0.875, so dividing by it keeps the texel in [0, 1].
            texels[size_t(r) * kNoiseSide + size_t(c)] = s / 0.875f;
        }
    }
}
