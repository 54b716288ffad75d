#pragma once
// A terrain chunk's far samples placed several at a time: height, texel normal, back-face and
// depth culling, projection. Each lane runs the one-sample path's operations in its order, so
// every lane equals that path bit for bit.
#include <cstdint>

#include "render/render.h"
#include "render/shade_lanes.h"

// One coordinate of a far sample (k of n along a chunk side) and its pair of height texels.
struct FarAxis {
    float world;
    int32_t t, t1;
    float frac;
};
FarAxis farAxis(float centre, float inv_n, uint32_t k);

// A chunk's n x n sample grid, lowered by e; sample k is row k / n, column k % n.
struct FarGrid {
    float center_x, center_z;
    float inv_n;
    float e;
    uint32_t n;
};

// One far sample as the one-sample path places it.
struct FarSample {
    Vec3 p;  // on the ground, before lowering
    Vec3 normal;
    float t;  // view depth of the lowered point
    int64_t px, py;
    uint32_t texel;
    bool drawn;  // facing the camera and, lowered, between the near and far planes
};
FarSample placeFarSample(const RenderContext& ctx, const FarAxis& ax, const FarAxis& az, float e);

struct FarSamples {
    static constexpr uint32_t kCapacity = 64;
    float x[kCapacity], z[kCapacity], h[kCapacity];
    float nx[kCapacity], ny[kCapacity], nz[kCapacity];
    float t[kCapacity];
    int32_t px[kCapacity], py[kCapacity];  // as pixelCoord gives them
    uint32_t texel[kCapacity];
    uint64_t drawn;  // bit l: sample first + l is drawn

    FarSample sample(uint32_t l) const {
        return {{x[l], h[l], z[l]}, {nx[l], ny[l], nz[l]}, t[l], px[l], py[l], texel[l], ((drawn >> l) & 1) != 0};
    }
};

// Asks the memory for the texels that the grid's sample rows first_row .. last_row read when
// they are placed, drawn and shaded; each chunk's texels are far apart in the big textures.
void prefetchFarRows(const RenderContext& ctx, const FarGrid& grid, uint32_t first_row, uint32_t last_row);

// Samples first .. first + count - 1 (count at most the capacity) of the grid.
void placeFarSamples(SimdLevel level, const RenderContext& ctx, const FarGrid& grid, uint32_t first,
                     uint32_t count, FarSamples& out);
