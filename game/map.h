#pragma once
// The terrain map: its textures of 4096 x 4096 texels over 8192 x 8192 world units, and the
// chunk records.
#include <cstddef>
#include <cstdint>

#include "game/math.h"

namespace map {

inline constexpr uint32_t kSide = 4096;       // texels per map side
inline constexpr float kWorldSize = 8192.0f;  // world units per map side: a texel spans two
inline constexpr uint32_t kChunkTexels = 32;  // texels per chunk side
inline constexpr uint32_t kChunkSide = 128;   // chunks per map side
inline constexpr uint32_t kChunkCount = kChunkSide * kChunkSide;

// N x N elements, row-major: column c (along x), row r (along z) is element r * N + c.
template <uint64_t N, class T>
struct Texture {
    static constexpr uint64_t kSide = N;
    T data[N * N];

    T& at(uint64_t c, uint64_t r) { return data[r * N + c]; }
    const T& at(uint64_t c, uint64_t r) const { return data[r * N + c]; }
};

struct ChunkMeta {
    float center_x;
    float center_y;
    float center_z;
    float detail;
    float radius;
};
static_assert(sizeof(ChunkMeta) == 20 && alignof(ChunkMeta) == 4);

using Octahedral = uint8_t[2];  // normal: x byte, then z byte

struct Map {
    Texture<kSide, float> height;
    Texture<kSide, Octahedral> normal;
    Texture<kSide, uint16_t> color;
    Texture<kSide, float> shadow;
    Texture<kSide, uint8_t> grass;
    Texture<64, float> fbm;
    Texture<512, float> ao;
    Texture<kChunkSide, ChunkMeta> chunks;
};
static_assert(sizeof(Map) == 219496448 && alignof(Map) == 4);
static_assert(offsetof(Map, normal) == 0x4000000 && offsetof(Map, color) == 0x6000000);
static_assert(offsetof(Map, shadow) == 0x8000000 && offsetof(Map, grass) == 0xC000000);
static_assert(offsetof(Map, fbm) == 0xD000000 && offsetof(Map, ao) == 0xD004000);
static_assert(offsetof(Map, chunks) == 0xD104000);

// The unit normal of a texel (row-major index): x from its first byte, z from its second, y derived.
inline Vec3 normalAt(const Map& m, uint64_t texel) {
    const float a = static_cast<float>(m.normal.data[texel][0]) * 0.007843138f - 1.0f;
    const float c = static_cast<float>(m.normal.data[texel][1]) * 0.007843138f - 1.0f;
    const Vec3 n{a, 1.0f - __builtin_fabsf(a) - __builtin_fabsf(c), c};
    const float len = __builtin_sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
    return {n.x / len, n.y / len, n.z / len};
}

}  // namespace map
