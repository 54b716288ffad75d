/*
 * Derives the terrain's per-texel and per-chunk data from the raw heights in the State, and
 * answers bilinear height queries on them. deriveTerrain runs the passes in a fixed order:
 * measureAndNormalize rewrites the heights in place, and computeNormals, computeShadow and
 * computeChunks then all read those rewritten heights. Normals are packed as two bytes per texel,
 * shadow as one float per texel swept along z, and each chunk as a centre, radius and detail
 * value. The normal pass has an SSE2 path built to give the same bytes as its scalar one; chunk
 * ranges and radii are computed only with SSE2.
 */
#include "world/terrain.h"

#include <cfloat>
#include <cmath>

#include <emmintrin.h>

#include "game/log.h"
#include "game/state.h"
#include "world/report.h"

namespace terrain {
namespace {

constexpr uint64_t kTexels = uint64_t{kSide} * kSide;
constexpr float kShadowDrop = -4.0f / 9.0f;  // the sun's drop over the two units between rows

float* heightData(State& s) { return s.map.height.data; }
const float* heightData(const State& s) { return s.map.height.data; }

// Maps a component in [-1, 1] to a rounded byte: -1 gives 0, 0 gives 128 (127.5 + 0.5 truncated),
// and 1 gives 255. NaN gives 255, and anything else is clamped first, so the cast never sees an
// out-of-range value.
uint8_t normalByte(float p) {
    float v = 0.5f * p + 0.5f;
    if (std::isnan(v)) v = 1.0f;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Normal of texel x of a row, its neighbours clamped at the map's edges.
void normalTexel(const float* up, const float* row, const float* down, uint8_t (*out)[2], uint32_t x) {
    const float l = row[x > 0 ? x - 1 : 0];
    const float r = row[x < kSide - 1 ? x + 1 : kSide - 1];
    const float dx = r - l;
    const float dz = down[x] - up[x];
    // The normal is (-dx, 4, -dz) scaled to length one. On flat ground dx = dz = 0, which gives
    // len 4 and the normal (0, 1, 0).
    const float len = std::sqrt(dx * dx + 16.0f + dz * dz);
    const float nx = -dx / len;
    const float ny = 4.0f / len;
    const float nz = -dz / len;
    // Dividing by the sum of absolute components projects the normal onto |x|+|y|+|z| = 1. Because
    // ny is always positive, only x and z are stored, and y = 1 - |x| - |z| recovers it. Flat
    // ground stores (128, 128).
    const float inv = 1.0f / (std::fabs(nx) + std::fabs(ny) + std::fabs(nz));
    out[x][0] = normalByte(nx * inv);
    out[x][1] = normalByte(nz * inv);
}

// Vector normalByte without the final cast: it returns v * 255 + 0.5 as floats, and the caller's
// truncating conversion does the scalar cast's part.
__m128 normalByteQuad(__m128 p) {
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 v = _mm_add_ps(_mm_mul_ps(half, p), half);
    const __m128 nan = _mm_cmpunord_ps(v, v);
    v = _mm_or_ps(_mm_and_ps(nan, _mm_set1_ps(1.0f)), _mm_andnot_ps(nan, v));
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), half);
}

// Normals of the inner texels x .. x + 3 (1 <= x, x + 3 <= 4094) with SSE2, which every
// x86-64 processor has.
void normalQuad(const float* up, const float* row, const float* down, uint8_t (*out)[2], uint32_t x) {
    // -0.0 has only the sign bit set, so xor with it negates and andnot with it gives the absolute
    // value, just as the scalar negation and fabs do.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(row + x + 1), _mm_loadu_ps(row + x - 1));
    const __m128 dz = _mm_sub_ps(_mm_loadu_ps(down + x), _mm_loadu_ps(up + x));
    // Summed in the scalar order, (dx*dx + 16) + dz*dz. Square root and division are correctly
    // rounded on both paths, which keeps the bytes equal.
    const __m128 len =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_set1_ps(16.0f)), _mm_mul_ps(dz, dz)));
    const __m128 nx = _mm_div_ps(_mm_xor_ps(dx, sign), len);
    const __m128 ny = _mm_div_ps(_mm_set1_ps(4.0f), len);
    const __m128 nz = _mm_div_ps(_mm_xor_ps(dz, sign), len);
    const __m128 sum =
        _mm_add_ps(_mm_add_ps(_mm_andnot_ps(sign, nx), _mm_andnot_ps(sign, ny)), _mm_andnot_ps(sign, nz));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), sum);
    alignas(16) int32_t bx[4];
    alignas(16) int32_t bz[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bx), _mm_cvttps_epi32(normalByteQuad(_mm_mul_ps(nx, inv))));
    _mm_store_si128(reinterpret_cast<__m128i*>(bz), _mm_cvttps_epi32(normalByteQuad(_mm_mul_ps(nz, inv))));
    for (uint32_t i = 0; i < 4; ++i) {
        out[x + i][0] = static_cast<uint8_t>(bx[i]);
        out[x + i][1] = static_cast<uint8_t>(bz[i]);
    }
}

struct HeightRange {
    float lowest;
    float highest;
};

// Folds lanes 2 and 3 onto 0 and 1, then lane 1 onto lane 0, leaving the minimum of all four in
// lane 0.
float lowestLane(__m128 v) {
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
}

float highestLane(__m128 v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// Lowest and highest height over a chunk's texels, NaN skipped: the vector minimum and maximum
// return their second operand, the running value, when the texel is NaN. Which of two equal
// zeros is kept does not matter: highest is never zero, and only their sum and difference are
// used.
HeightRange chunkRange(const float* corner) {
    __m128 lo = _mm_set1_ps(FLT_MAX);
    __m128 hi = _mm_set1_ps(FLT_MIN);
    for (uint32_t z = 0; z < kChunkTexels; ++z) {
        const float* row = corner + uint64_t{z} * kSide;
        // Steps four texels at a time, so a chunk row's texel count must be a multiple of four.
        for (uint32_t x = 0; x < kChunkTexels; x += 4) {
            const __m128 v = _mm_loadu_ps(row + x);
            lo = _mm_min_ps(v, lo);
            hi = _mm_max_ps(v, hi);
        }
    }
    return {lowestLane(lo), highestLane(hi)};
}

// The largest distance from the centre to a texel point of the chunk. The square root is
// monotonic, so it is taken once, of the largest squared distance; a NaN sum is skipped as the
// NaN distance would be.
float chunkRadius(const float* corner, uint32_t cx, uint32_t cz, Vec3 center) {
    // The squared x distance depends only on the column, so it is computed once per group of four
    // columns and reused for every row. Texel i lies at world coordinate 2 × i.
    __m128 dx2[kChunkTexels / 4];
    for (uint32_t x = 0; x < kChunkTexels; x += 4) {
        const float x0 = static_cast<float>(2 * (cx * kChunkTexels + x));
        const __m128 wx = _mm_add_ps(_mm_set1_ps(x0), _mm_setr_ps(0.0f, 2.0f, 4.0f, 6.0f));
        const __m128 ddx = _mm_sub_ps(wx, _mm_set1_ps(center.x));
        dx2[x / 4] = _mm_mul_ps(ddx, ddx);
    }
    const __m128 cy = _mm_set1_ps(center.y);
    // If every sum is NaN, best stays zero and the radius comes out 0.
    __m128 best = _mm_setzero_ps();
    for (uint32_t z = 0; z < kChunkTexels; ++z) {
        const float ddz = static_cast<float>(2 * (cz * kChunkTexels + z)) - center.z;
        const __m128 dz2 = _mm_set1_ps(ddz * ddz);
        const float* row = corner + uint64_t{z} * kSide;
        for (uint32_t x = 0; x < kChunkTexels; x += 4) {
            const __m128 ddy = _mm_sub_ps(_mm_loadu_ps(row + x), cy);
            const __m128 sum = _mm_add_ps(dz2, _mm_add_ps(dx2[x / 4], _mm_mul_ps(ddy, ddy)));
            best = _mm_max_ps(sum, best);
        }
    }
    return std::sqrt(highestLane(best));
}

}  // namespace

// !(t >= 0) is also true for NaN. Examples: 3.7 gives 3, -1 gives 0, and 1e6 gives kSide - 1.
uint32_t texelIndex(float t) {
    if (!(t >= 0.0f)) return 0;
    if (t >= static_cast<float>(kSide - 1)) return kSide - 1;
    return static_cast<uint32_t>(t);
}

float heightAt(const float* h, float wx, float wz) {
    const float tx = wx * 0.5f;
    const float tz = wz * 0.5f;
    const uint32_t x0 = texelIndex(tx);
    const uint32_t z0 = texelIndex(tz);
    // The second sample is clamped into the map. At the last texel, x1 equals x0, so the result is
    // that texel's own height. Example: wx = 5 gives tx 2.5, x0 2, x1 3 and fx 0.5.
    const uint32_t x1 = (x0 < kSide - 2 ? x0 : kSide - 2) + 1;
    const uint32_t z1 = (z0 < kSide - 2 ? z0 : kSide - 2) + 1;
    const float fx = tx - static_cast<float>(x0);
    const float fz = tz - static_cast<float>(z0);
    const float* r0 = h + uint64_t{z0} * kSide;
    const float* r1 = h + uint64_t{z1} * kSide;
    const float top = r0[x0] + (r0[x1] - r0[x0]) * fx;
    const float bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
    return top + (bottom - top) * fz;
}

float heightAt(const State& s, float wx, float wz) { return heightAt(heightData(s), wx, wz); }

void measureAndNormalize(State& s) {
    float* h = heightData(s);
    gameLog.info("| Measuring and normalizing height map...\n");
    // Any number replaces a NaN running value, so NaN texels never set the range; lo and hi stay
    // NaN only if every texel is NaN.
    float lo = h[0];
    float hi = h[0];
    gameLog.info("| min ", lo, "\n");
    // The scan runs in blocks of kMeasureLogStep texels only so that a progress line is logged
    // before each block.
    for (uint64_t from = 0; from < kTexels; from += kMeasureLogStep) {
        gameLog.info("| min i ", from, "\n");
        const uint64_t to = from + kMeasureLogStep < kTexels ? from + kMeasureLogStep : kTexels;
        for (uint64_t i = from; i < to; ++i) {
            const float v = h[i];
            if (std::isnan(v)) continue;
            if (std::isnan(lo) || v < lo) lo = v;
            if (std::isnan(hi) || v > hi) hi = v;
        }
    }
    gameLog.info("| map measure: min ", lo, " max ", hi, ", diff ", hi - lo, "\n");
    // Shifts the lowest height to 0 and scales by 0.1 (2/20). With lo 50, a height of 150 becomes
    // 10. NaN texels stay NaN.
    for (uint64_t i = 0; i < kTexels; ++i) h[i] = 2.0f * (h[i] - lo) / 20.0f;
}

void normalsOfRow(const float* up, const float* row, const float* down, uint8_t (*out)[2], bool vector_path) {
    uint32_t x = 0;
    if (vector_path) {
        // Four inner texels at a time; every operation is the scalar one, so the bytes match.
        normalTexel(up, row, down, out, 0);
        // Quads start at 1 and stop short of the last texel, so both edge texels, whose neighbours
        // are clamped, go through normalTexel, as does the tail after the last full quad.
        for (x = 1; x + 4 <= kSide - 1; x += 4) normalQuad(up, row, down, out, x);
    }
    for (; x < kSide; ++x) normalTexel(up, row, down, out, x);
}

void computeNormals(State& s) {
    const float* h = heightData(s);
    uint8_t(*out)[2] = s.map.normal.data;
    for (uint32_t z = 0; z < kSide; ++z) {
        const float* row = h + uint64_t{z} * kSide;
        // Rows beyond the first and last are clamped to the edge row, as normalTexel clamps
        // columns.
        const float* up = h + uint64_t{z > 0 ? z - 1 : 0} * kSide;
        const float* down = h + uint64_t{z < kSide - 1 ? z + 1 : kSide - 1} * kSide;
        normalsOfRow(up, row, down, out + uint64_t{z} * kSide, true);
    }
}

void computeShadow(State& s) {
    const float* h = heightData(s);
    float* shadow = s.map.shadow.data;
    // At a texel point the bilinear height is the texel's own height, so it is read directly.
    for (uint32_t x = 0; x < kSide; ++x) shadow[x] = h[x];
    // Each texel's shadow height is the higher of its own ground and the previous row's shadow
    // lowered by kShadowDrop. Example: a previous shadow of 10 over ground 8 gives 9.56, so that
    // texel lies in shadow.
    for (uint32_t z = 1; z < kSide; ++z) {
        const float* prev = shadow + uint64_t{z - 1} * kSide;
        const float* row = h + uint64_t{z} * kSide;
        float* cur = shadow + uint64_t{z} * kSide;
        for (uint32_t x = 0; x < kSide; ++x) {
            const float ground = row[x];
            const float cast = prev[x] + kShadowDrop;
            // If one side is NaN the other is taken; NaN carries down the column only when both
            // are NaN.
            if (std::isnan(ground))
                cur[x] = cast;
            else if (std::isnan(cast))
                cur[x] = ground;
            else
                cur[x] = cast > ground ? cast : ground;
        }
    }
}

void computeChunks(State& s) {
    const float* h = heightData(s);
    auto* chunks = s.map.chunks.data;
    for (uint32_t cz = 0; cz < kChunkSide; ++cz) {
        for (uint32_t cx = 0; cx < kChunkSide; ++cx) {
            const float* corner = h + uint64_t{cz} * kChunkTexels * kSide + cx * kChunkTexels;
            const HeightRange range = chunkRange(corner);
            auto& c = chunks[cz * kChunkSide + cx];
            // On x and z the centre sits in the middle of the chunk's 64-unit span, so cx = 1
            // gives 96. On y it sits halfway between the lowest and highest heights.
            c.center_x = static_cast<float>(64 * cx + 32);
            c.center_y = (range.lowest + range.highest) * 0.5f;
            c.center_z = static_cast<float>(64 * cz + 32);
            // Detail grows with the height spread: a spread of 128 gives 128 × 0.25 / 64 + 1 =
            // 1.5, and a flat chunk gives 1.
            c.detail = (range.highest - range.lowest) * 0.25f * 0.015625f + 1.0f;
            c.radius = chunkRadius(corner, cx, cz, Vec3{c.center_x, c.center_y, c.center_z});
        }
    }
}

void deriveTerrain(State& s) {
    logStep5Line();
    measureAndNormalize(s);
    logStep5Line();
    computeNormals(s);
    computeShadow(s);
    computeChunks(s);
    gameLog.info("| Step 5: Normals and shadow computed\n");
}

}  // namespace terrain
