// Far terrain samples in vectors of 4 or 8: bilinear height, texel normal, culling, projection.
#include "render/far_lanes.h"

#include <cmath>
#include <cstring>

#include "render/pixels.h"
#include "render/vector_lanes.h"

namespace {
using lanes::absLanes, lanes::clampIndex, lanes::dotLanes, lanes::maskBits, lanes::screenLanes, lanes::sqrtLanes,
    lanes::truncWhere, lanes::Vec, lanes::Vec3Lanes;

// NaN, zero and negative values give 0, values of 4095 or more give 4095, and anything else is
// truncated; for example, 12.7 gives 12.
int32_t texelIndex(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4095.0f) return 4095;
    return static_cast<int32_t>(v);
}

// Bilinear terrain height at a far sample.
float sampleHeight(const map::Map& m, const FarAxis& ax, const FarAxis& az) {
    // The height texture has rows 4096 floats apart. The height is interpolated along x on both
    // rows, then between the two rows along z.
    const float h00 = m.height.data[az.t * 4096 + ax.t], h01 = m.height.data[az.t * 4096 + ax.t1];
    const float h10 = m.height.data[az.t1 * 4096 + ax.t], h11 = m.height.data[az.t1 * 4096 + ax.t1];
    const float top = h00 + ax.frac * (h01 - h00);
    const float bottom = h10 + ax.frac * (h11 - h10);
    return top + az.frac * (bottom - top);
}

// The lane form of FarAxis: each lane's world coordinate, fraction, and texel pair t, t1.
template <int N>
struct AxisLanes {
    typename Vec<N>::F world, frac;
    typename Vec<N>::I t, t1;
};

// farAxis per lane; texelIndex(trunc(v)) is clampIndex(v, 4095).
template <int N>
[[gnu::always_inline]] inline AxisLanes<N> axisLanes(float centre, float inv_n, const int32_t* k) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    I kv;
    std::memcpy(&kv, k, sizeof kv);
    // The k-th of n samples sits at the centre of its n-th of a 64-unit side; for example, n 4 and
    // k 0 give centre - 24. Each texel covers 2 world units, hence the halving.
    const F world = centre + (-0.5f + inv_n * (0.5f + __builtin_convertvector(kv, F))) * 64.0f;
    const F half = world / 2.0f;
    const I t = clampIndex<N>(half, 4095);
    // The fraction is measured from the clamped texel. t1 is t + 1, except that t 4095 gives t1
    // 4095, so that both reads stay in the row.
    return {world, half - __builtin_convertvector(t, F), t, (t < 4094 ? t : I{} + 4094) + 1};
}

// map::normalAt per lane, from the texel's two bytes read as one.
template <int N>
[[gnu::always_inline]] inline Vec3Lanes<N> normalLanes(const map::Map& m, const typename Vec<N>::I& texel) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    // Each texel's two bytes are read as one 16-bit value: the low byte is the x part and the high
    // byte is the z part.
    I bytes;
    for (int l = 0; l < N; ++l) {
        uint16_t pair;
        std::memcpy(&pair, m.normal.data[texel[l]], sizeof pair);
        bytes[l] = pair;
    }
    // Each byte maps from 0..255 onto about -1..1. y is what remains of 1 after both magnitudes,
    // and the three parts are then scaled to unit length.
    const F a = __builtin_convertvector(bytes & 0xFF, F) * 0.007843138f - 1.0f;
    const F c = __builtin_convertvector(bytes >> 8, F) * 0.007843138f - 1.0f;
    const F y = 1.0f - absLanes<N>(a) - absLanes<N>(c);
    const F len = sqrtLanes<N>(a * a + y * y + c * c);
    return {a / len, y / len, c / len};
}

// Texels lo .. hi of a texture row.
template <class T>
void prefetchTexels(const T* row, int32_t lo, int32_t hi) {
    // One prefetch is issued per 64-byte line. The last texel is fetched on its own in case the
    // step jumps past it.
    constexpr int32_t step = 64 / sizeof(T);
    for (int32_t c = lo; c <= hi; c += step) _mm_prefetch(reinterpret_cast<const char*>(row + c), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(row + hi), _MM_HINT_T0);
}

template <int N>
struct TwoVec {
    // A vector of 2N floats, holding the pair read for each of N lanes.
    typedef float F __attribute__((vector_size(8 * N)));
};

template <int N>
struct PairLanes {
    typename Vec<N>::F first, second;
};

// table[index] and table[index + 1] of each lane.
template <int N>
[[gnu::always_inline]] inline PairLanes<N> gatherPairs(const float* table, const typename Vec<N>::I& index) {
    typename TwoVec<N>::F both;
    // One 8-byte copy per lane brings both neighbours; the shuffles then split the even slots from
    // the odd ones.
    for (int l = 0; l < N; ++l) std::memcpy(reinterpret_cast<char*>(&both) + 8 * l, table + index[l], 8);
    if constexpr (N == 4) {
        return {__builtin_shufflevector(both, both, 0, 2, 4, 6), __builtin_shufflevector(both, both, 1, 3, 5, 7)};
    } else {
        return {__builtin_shufflevector(both, both, 0, 2, 4, 6, 8, 10, 12, 14),
                __builtin_shufflevector(both, both, 1, 3, 5, 7, 9, 11, 13, 15)};
    }
}

// Lanes lane0 .. lane0 + N - 1 of a block whose rows and columns are given; lanes past the
// count are placed too (at a valid sample) and left out of the drawn bits.
template <int N>
[[gnu::always_inline]] inline void placeGroup(const RenderContext& ctx, const FarGrid& grid, const int32_t* rows,
                                              const int32_t* cols, uint32_t lane0, FarSamples& out) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const map::Map& m = ctx.state->map;
    const AxisLanes<N> ax = axisLanes<N>(grid.center_x, grid.inv_n, cols + lane0);
    const AxisLanes<N> az = axisLanes<N>(grid.center_z, grid.inv_n, rows + lane0);
    const I row0 = az.t * 4096, row1 = az.t1 * 4096;
    // Texels t and t1 of a row are neighbours, except in the last column where both are 4095:
    // one read of the pair at t1 - 1 gives both.
    const I last_column = ax.t == 4095;
    const auto [h00_pair, h01] = gatherPairs<N>(m.height.data, row0 + ax.t1 - 1);
    const auto [h10_pair, h11] = gatherPairs<N>(m.height.data, row1 + ax.t1 - 1);
    // In the last column the pair read starts at 4094, so its second value, texel 4095, stands for
    // both corners.
    const F h00 = last_column ? h01 : h00_pair, h10 = last_column ? h11 : h10_pair;
    const F top = h00 + ax.frac * (h01 - h00);
    const F bottom = h10 + ax.frac * (h11 - h10);
    const F h = top + az.frac * (bottom - top);
    const I texel = row0 + ax.t;
    const Vec3Lanes<N> n = normalLanes<N>(m, texel);
    const Vec3 cam = ctx.camera;
    const F dx = ax.world - cam.x, dz = az.world - cam.z;
    // A positive value means the texel normal points away from the camera. The unlowered ground
    // point is used here, as in placeFarSample.
    const F facing = n.x * dx + n.y * (h - cam.y) + n.z * dz;
    const Vec3Lanes<N> dl{dx, (h + grid.e) - cam.y, dz};
    const F t = dotLanes<N>(ctx.forward, dl);
    // The masks are all-ones or zero per lane. Because the test inverts the greater-than result, a
    // NaN facing still counts as drawn, matching the one-sample path's test.
    const I drawn = ~(facing > 0.0f) & (t >= ctx.near) & (t <= ctx.far);
    const auto [x, y] = screenLanes<N>(ctx, dl, t);
    // Lanes whose projection is not usable get -1 as their pixel coordinate.
    const I px = x.ok ? truncWhere<N>(x.ok, x.rounded) : I{} - 1;
    const I py = y.ok ? truncWhere<N>(y.ok, y.rounded) : I{} - 1;
    std::memcpy(out.x + lane0, &ax.world, sizeof(F));
    std::memcpy(out.z + lane0, &az.world, sizeof(F));
    std::memcpy(out.h + lane0, &h, sizeof(F));
    std::memcpy(out.nx + lane0, &n.x, sizeof(F));
    std::memcpy(out.ny + lane0, &n.y, sizeof(F));
    std::memcpy(out.nz + lane0, &n.z, sizeof(F));
    std::memcpy(out.t + lane0, &t, sizeof(F));
    std::memcpy(out.px + lane0, &px, sizeof(I));
    std::memcpy(out.py + lane0, &py, sizeof(I));
    std::memcpy(out.texel + lane0, &texel, sizeof(I));
    // Each lane's drawn bit lands at its index within the block.
    out.drawn |= static_cast<uint64_t>(maskBits<N>(drawn)) << lane0;
}

template <int N>
[[gnu::always_inline]] inline void placeGroups(const RenderContext& ctx, const FarGrid& grid, uint32_t first,
                                               uint32_t count, FarSamples& out) {
    // Rows and columns of the block's samples, and of the unused lanes past them sample 0.
    int32_t rows[FarSamples::kCapacity], cols[FarSamples::kCapacity];
    // Walks the samples in row-major order from `first`, wrapping the column at n.
    uint32_t i = first / grid.n, j = first % grid.n;
    // The lane count is rounded up to a whole group; for example, count 10 with N 4 gives 12, and
    // lanes 10 and 11 take row 0, column 0.
    const uint32_t lanes = (count + N - 1) / N * N;
    for (uint32_t l = 0; l < lanes; ++l) {
        const bool used = l < count;
        rows[l] = used ? static_cast<int32_t>(i) : 0;
        cols[l] = used ? static_cast<int32_t>(j) : 0;
        if (++j == grid.n) j = 0, ++i;
    }
    out.drawn = 0;
    // Copies that the stores to `out` cannot touch, so the loop keeps them in registers.
    const RenderContext view = ctx;
    const FarGrid g = grid;
    // The last group can write up to N - 1 lanes past count. Since 64 is a multiple of 4 and 8,
    // these writes stay within the capacity.
    for (uint32_t lane0 = 0; lane0 < count; lane0 += N) placeGroup<N>(view, g, rows, cols, lane0, out);
    // The bits of the padding lanes are cleared. At count 64 the shift would equal the word width,
    // so the mask is skipped.
    if (count < FarSamples::kCapacity) out.drawn &= (uint64_t{1} << count) - 1;
}

void place4(const RenderContext& ctx, const FarGrid& grid, uint32_t first, uint32_t count, FarSamples& out) {
    placeGroups<4>(ctx, grid, first, count, out);
}

// Only this function is compiled for AVX2; placeFarSamples reaches it only when that level is
// supported.
__attribute__((target("avx2"))) void place8(const RenderContext& ctx, const FarGrid& grid, uint32_t first,
                                            uint32_t count, FarSamples& out) {
    placeGroups<8>(ctx, grid, first, count, out);
}

// The one-sample path, applied to each sample in turn.
void placeEach(const RenderContext& ctx, const FarGrid& grid, uint32_t first, uint32_t count, FarSamples& out) {
    out.drawn = 0;
    for (uint32_t l = 0; l < count; ++l) {
        const uint32_t k = first + l;
        const FarAxis ax = farAxis(grid.center_x, grid.inv_n, k % grid.n);
        const FarAxis az = farAxis(grid.center_z, grid.inv_n, k / grid.n);
        const FarSample s = placeFarSample(ctx, ax, az, grid.e);
        out.x[l] = s.p.x, out.h[l] = s.p.y, out.z[l] = s.p.z;
        out.nx[l] = s.normal.x, out.ny[l] = s.normal.y, out.nz[l] = s.normal.z;
        out.t[l] = s.t;
        out.px[l] = static_cast<int32_t>(s.px), out.py[l] = static_cast<int32_t>(s.py);
        out.texel[l] = s.texel;
        out.drawn |= static_cast<uint64_t>(s.drawn) << l;
    }
}
}  // namespace

// For example, centre 1000, n 4 and k 0 give world 976, half 488, t 488, t1 489 and frac 0.
FarAxis farAxis(float centre, float inv_n, uint32_t k) {
    const float world = centre + (-0.5f + inv_n * (0.5f + static_cast<float>(k))) * 64.0f;
    const float half = world / 2.0f;
    const int32_t t = texelIndex(std::trunc(half));
    return {world, t, (t < 4094 ? t : 4094) + 1, half - static_cast<float>(t)};
}

// All rows share one column span, from the first column's t to the last column's t1; each row
// fetches its height, normal, colour and shadow rows.
void prefetchFarRows(const RenderContext& ctx, const FarGrid& grid, uint32_t first_row, uint32_t last_row) {
    const map::Map& m = ctx.state->map;
    const int32_t lo = farAxis(grid.center_x, grid.inv_n, 0).t;
    const int32_t hi = farAxis(grid.center_x, grid.inv_n, grid.n - 1).t1;
    // When the span is empty there is nothing to fetch.
    if (hi < lo) return;
    for (uint32_t i = first_row; i <= last_row && i < grid.n; ++i) {
        const FarAxis az = farAxis(grid.center_z, grid.inv_n, i);
        prefetchTexels(&m.height.data[az.t * map::kSide], lo, hi);
        prefetchTexels(&m.height.data[az.t1 * map::kSide], lo, hi);
        prefetchTexels(&m.normal.data[az.t * map::kSide], lo, hi);
        prefetchTexels(&m.color.data[az.t * map::kSide], lo, hi);
        // Only the shadow row nearer to the sample, judged by its fraction, is fetched.
        prefetchTexels(&m.shadow.data[(az.frac < 0.5f ? az.t : az.t1) * map::kSide], lo, hi);
    }
}

// Back-facing is judged from the ground point, while depth and projection use the point lowered by
// e.
FarSample placeFarSample(const RenderContext& ctx, const FarAxis& ax, const FarAxis& az, float e) {
    const map::Map& m = ctx.state->map;
    const float h = sampleHeight(m, ax, az);
    const uint32_t texel = static_cast<uint32_t>(az.t) * map::kSide + static_cast<uint32_t>(ax.t);
    const Vec3 nor = map::normalAt(m, texel);
    const Vec3 p{ax.world, h, az.world};
    const Vec3 dl = Vec3{ax.world, h + e, az.world} - ctx.camera;
    const float t = dot(ctx.forward, dl);
    const Projected at = projectOffset(ctx, dl, t);
    // The test inverts the greater-than result, so a NaN facing value still counts as drawn.
    const bool drawn = !(dot(nor, p - ctx.camera) > 0.0f) && t >= ctx.near && t <= ctx.far;
    return {p, nor, t, pixelCoord(at.sx), pixelCoord(at.sy), texel, drawn};
}

void placeFarSamples(SimdLevel level, const RenderContext& ctx, const FarGrid& grid, uint32_t first,
                     uint32_t count, FarSamples& out) {
    // An unsupported level falls back to the one-sample path.
    if (!simdLevelSupported(level)) level = SimdLevel::scalar;
    switch (level) {
        case SimdLevel::scalar:
            placeEach(ctx, grid, first, count, out);
            return;
        case SimdLevel::sse2:
            place4(ctx, grid, first, count, out);
            return;
        case SimdLevel::avx2:
            place8(ctx, grid, first, count, out);
            return;
    }
}
