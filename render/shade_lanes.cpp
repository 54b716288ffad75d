// The lit shading of several points at once, in vectors of 4 or 8 floats (16 measured slower
// than 8 on the machines we have). Every lane does
// the scalar path's operations in its order: no reciprocal or square root estimates, no fused
// multiply-add, conversions only of values the scalar path converts (truncation, in range),
// and selections where it branches, so NaN and signed zeros come out the same.
#include "render/shade_lanes.h"

#include <cstring>
#include <type_traits>

#include "render/vector_lanes.h"

namespace {
using lanes::clampIndex, lanes::Vec, lanes::broadcast, lanes::gather, lanes::loadLanes, lanes::quantizeLanes,
    lanes::truncWhere;

// std::floor: integers (and NaN, infinities, zeros) stay, others truncate and step down when
// negative.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F floorLanes(const typename Vec<N>::F& x) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    // Clearing the sign bit lets one signed compare test the size: NaN and the infinities have
    // larger bit patterns than 2^23, so they fail the test below and pass through unchanged.
    const I magnitude = reinterpret_cast<I>(x) & 0x7FFFFFFF;
    const I fractional = (magnitude < 0x4B000000) & (x != 0.0f);  // |x| < 2^23, not zero
    // Lanes outside `fractional` are replaced by x in the final select, so their conversion result
    // is never used.
    const F t = __builtin_convertvector(truncWhere<N>(fractional, x), F);
    // Truncation moves toward zero, so only negative non-integers land above x. For example, -2.5
    // truncates to -2, which is above x, so the result is -3; 2.5 truncates to 2 and stays 2.
    const F down = t > x ? t - 1.0f : t;
    // Returning x itself for zero lanes keeps -0.0 negative, which a round trip through an integer
    // would turn into +0.0.
    return fractional ? down : x;
}

// One point per lane: lane l of r, g and b together is one point's colour.
template <int N>
struct RgbLanes {
    typename Vec<N>::F r, g, b;
};

// Reads N packed colours (red in the low five bits, then green, then blue) and looks up each 5-bit
// field in channel_levels. For example, 0x0421 = 1 + 32 + 1024 gives level 1 in every channel. All
// N entries are read even past the count.
template <int N>
[[gnu::always_inline]] inline RgbLanes<N> decodeLanes(const uint16_t* c) {
    typename Vec<N>::F r, g, b;
    for (int l = 0; l < N; ++l) {
        r[l] = channel_levels[c[l] & 31];
        g[l] = channel_levels[(c[l] >> 5) & 31];
        b[l] = channel_levels[(c[l] >> 10) & 31];
    }
    return {r, g, b};
}

// hsvToRgb with the sector chosen per lane.
template <int N>
[[gnu::always_inline]] inline RgbLanes<N> hsvLanes(const typename Vec<N>::F& h, float s, float v) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F h6 = 6.0f * h;
    // Example: h = 0.5 gives h6 = 3, fl = 3 and f = 0, so k = 3, which yields r = p, g = q = v and
    // b = v.
    const F fl = floorLanes<N>(h6);
    const F f = h6 - fl;
    // NaN and out-of-range hues fail both comparisons and are given sector 5 instead of being
    // converted.
    const I in_range = (fl >= 0.0f) & (fl <= 6.0f);
    const I k = in_range ? truncWhere<N>(in_range, fl) : I{} + 5;
    const F vv = broadcast<N>(v);
    // p does not depend on the hue, so it is computed once as a scalar and broadcast.
    const F p = broadcast<N>(v * (1.0f - s));
    const F q = v * (1.0f - s * f);
    const F t = v * (1.0f - s * (1.0f - f));
    const I k0 = k == 0, k1 = k == 1, k2 = k == 2, k3 = k == 3, k4 = k == 4;
    // The chained selects take the first sector that matches, so k = 5 and k = 6 (an fl of exactly
    // 6) both fall to the last arm of each channel.
    const F r = k0 ? vv : k1 ? q : (k2 | k3) ? p : k4 ? t : vv;
    const F g = k0 ? t : (k1 | k2) ? vv : k3 ? q : p;
    const F b = (k0 | k1) ? p : k2 ? t : (k3 | k4) ? vv : q;
    return {r, g, b};
}

// sunVisibility: 0 off the map, else by the shadow height's distance above the point.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F sunLanes(const map::Map& m, const typename Vec<N>::F& x,
                                                          const typename Vec<N>::F& z,
                                                          const typename Vec<N>::F& height) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    // Each comparison is false for NaN, so a NaN coordinate counts as off the map and gets
    // visibility 0.
    const I inside = (x >= 0.0f) & (x < map::kWorldSize) & (z >= 0.0f) & (z < map::kWorldSize);
    constexpr float kBig = 8388608.0f;  // roundHalfEven of a value below 2^23
    const I last = I{} + static_cast<int32_t>(map::kSide - 1);
    // Adding and subtracting 2^23 rounds to the nearest integer. For example, x = 5.6 rounds to 6,
    // and the shift halves it to column 3, so each shadow texel spans two world units.
    I col = truncWhere<N>(inside, (x + kBig) - kBig) >> 1;
    I row = truncWhere<N>(inside, (z + kBig) - kBig) >> 1;
    // Clamping to kSide - 1 keeps a coordinate that rounds up at the far edge inside the table's
    // last column and row.
    col = col > last ? last : col;
    row = row > last ? last : row;
    const F d = gather<N>(m.shadow.data, row * static_cast<int32_t>(map::kSide) + col) - height;
    const F ramp = 1.0f - (d - 1.2f) * 0.43478262f;
    // The constant is 1 / (3.5 - 1.2), so the ramp falls from 1 at d = 1.2 to 0 at d = 3.5; d =
    // 2.35 gives 0.5. A NaN d fails both tests and gets full visibility.
    const F vis = d > 3.5f ? F{} : d > 1.2f ? ramp : F{} + 1.0f;
    return inside ? vis : F{};
}

// sampleFbm: the bilinear noise sample at (x, z).
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F fbmLanes(const map::Map& m, const typename Vec<N>::F& x,
                                                          const typename Vec<N>::F& z) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    // Multiplying by 1/128 is exact, so each fbm cell spans 128 world units of the 64-column table
    // indexed as j * 64 + i.
    const F u = x * 0.0078125f, v = z * 0.0078125f;
    const I i = clampIndex<N>(u, 63), j = clampIndex<N>(v, 63);
    const F fu = u - __builtin_convertvector(i, F), fv = v - __builtin_convertvector(j, F);
    // The neighbour index stops at 63: at the last column, i = 63 gives i1 = 63, so the edge
    // repeats its own texel rather than reading past the row.
    const I i1 = (i < 62 ? i : I{} + 62) + 1, j1 = (j < 62 ? j : I{} + 62) + 1;
    const F t00 = gather<N>(m.fbm.data, j * 64 + i), t01 = gather<N>(m.fbm.data, j * 64 + i1);
    const F t10 = gather<N>(m.fbm.data, j1 * 64 + i), t11 = gather<N>(m.fbm.data, j1 * 64 + i1);
    // The code blends along u first and then along v, each time in the form t0 + f * (t1 - t0).
    const F a = t00 + fu * (t01 - t00);
    const F b = t10 + fu * (t11 - t10);
    return a + fv * (b - a);
}

// shadeLit of lanes first .. first + N - 1, encoded (Out = uint16_t) or as shaded (Out = Rgb).
template <int N, class Out>
[[gnu::always_inline]] inline void shadeLitLanes(const RenderContext& ctx, const ShadeLanes& in, uint32_t first,
                                                 Out* out) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const map::Map& m = ctx.state->map;
    // Each load reads N whole floats from `first`; the lanes past `count` carry stale inputs, and
    // their results are dropped at the end.
    const F px = loadLanes<N>(in.px + first), py = loadLanes<N>(in.py + first), pz = loadLanes<N>(in.pz + first);
    const F nx = loadLanes<N>(in.nx + first), ny = loadLanes<N>(in.ny + first), nz = loadLanes<N>(in.nz + first);

    RgbLanes<N> albedo = decodeLanes<N>(in.albedo + first);
    // Grass means green is strictly above both red and blue after decoding; only those lanes take
    // the hue tint driven by fbm.
    const I grass = (albedo.g > albedo.r) & (albedo.g > albedo.b);
    const RgbLanes<N> tint = hsvLanes<N>(0.2916f * fbmLanes<N>(m, px, pz) + 0.055f, 0.5f, 0.5f);
    albedo = {grass ? tint.r : albedo.r, grass ? tint.g : albedo.g, grass ? tint.b : albedo.b};

    const F nl = nx * kSunTravel.x + ny * kSunTravel.y + nz * kSunTravel.z;
    // Light comes only from the side facing against the sun's travel direction; a NaN dot product
    // also yields 0.
    const F sun = -nl > 0.0f ? -nl : F{};
    const F vis = sunLanes<N>(m, px, pz, py);
    // Hemisphere blend: ny = 1 gives the sky colour, ny = -1 gives the ground colour, and ny = 0
    // gives halfway between them.
    const F h = 0.5f + 0.5f * ny;
    const F vs = vis * sun;
    F lr = ctx.ground.x + h * (ctx.sky.x - ctx.ground.x) + vs * ctx.sun.x;
    F lg = ctx.ground.y + h * (ctx.sky.y - ctx.ground.y) + vs * ctx.sun.y;
    F lb = ctx.ground.z + h * (ctx.sky.z - ctx.ground.z) + vs * ctx.sun.z;
    // Point lights are added lane by lane through the scalar addPointLights, and only for lanes
    // below `count`.
    if (ctx.lights != nullptr) {
        const uint32_t lanes = in.count - first < N ? in.count - first : N;
        for (uint32_t l = 0; l < lanes; ++l) {
            const Rgb lit = addPointLights(ctx, {px[l], py[l], pz[l]}, {lr[l], lg[l], lb[l]});
            lr[l] = lit.r, lg[l] = lit.g, lb[l] = lit.b;
        }
    }

    // The occlusion table has 512 × 512 texels of 16 world units each (1/16 is exact).
    const F ao = gather<N>(m.ao.data, clampIndex<N>(pz * 0.0625f, 511) * 512 + clampIndex<N>(px * 0.0625f, 511));
    const F cr = ao * albedo.r * lr, cg = ao * albedo.g * lg, cb = ao * albedo.b * lb;
    const F fog_t = loadLanes<N>(in.fog_t + first);
    const F fd = fog_t * 0.00025f;
    // Fog grows with the square of distance: fog_t = 2000 gives fd = 0.5 and f = 0.25.
    const F f = fd * fd;
    // The fog colour uses the same ground-to-sky blend as the lighting, weighted by fog_dy /
    // fog_t0.
    const F b = 0.5f + 0.5f * loadLanes<N>(in.fog_dy + first) / loadLanes<N>(in.fog_t0 + first);
    const F fr = ctx.ground.x + b * (ctx.sky.x - ctx.ground.x);
    const F fg = ctx.ground.y + b * (ctx.sky.y - ctx.ground.y);
    const F fb = ctx.ground.z + b * (ctx.sky.z - ctx.ground.z);
    const F rr = cr + f * (fr - cr), rg = cg + f * (fg - cg), rb = cb + f * (fb - cb);
    // Only the lanes below `count` are written, so `out` needs just `count` entries.
    const uint32_t lanes = in.count - first < N ? in.count - first : N;
    if constexpr (std::is_same_v<Out, Rgb>) {
        for (uint32_t l = 0; l < lanes; ++l) out[first + l] = {rr[l], rg[l], rb[l]};
    } else {
        // Packs the channels in the same 5:5:5 layout that decodeLanes unpacks.
        const I q = quantizeLanes<N>(rr) + 32 * quantizeLanes<N>(rg) + 1024 * quantizeLanes<N>(rb);
        for (uint32_t l = 0; l < lanes; ++l) out[first + l] = static_cast<uint16_t>(q[l]);
    }
}

template <int N, class Out>
[[gnu::always_inline]] inline void shadeLitGroups(const RenderContext& ctx, const ShadeLanes& in, Out* out) {
    // The last group may be partial; it is still computed in full, and shadeLitLanes writes only
    // its valid lanes.
    for (uint32_t first = 0; first < in.count; first += N) shadeLitLanes<N>(ctx, in, first, out);
}

template <class Out>
void shadeLit4(const RenderContext& ctx, const ShadeLanes& in, Out* out) {
    shadeLitGroups<4>(ctx, in, out);
}

template <class Out>
__attribute__((target("avx2"))) void shadeLit8(const RenderContext& ctx, const ShadeLanes& in, Out* out) {
    shadeLitGroups<8>(ctx, in, out);
}

// The one-point reference: the same inputs go through shadeWithFog, which the vector widths must
// match bit for bit.
Rgb shadeOneLane(const RenderContext& ctx, const ShadeLanes& in, uint32_t l) {
    return shadeWithFog(ctx, {in.px[l], in.py[l], in.pz[l]}, {in.nx[l], in.ny[l], in.nz[l]},
                        decode555(in.albedo[l]), in.fog_t[l], in.fog_dy[l], in.fog_t0[l]);
}
void shadeEachLane(const RenderContext& ctx, const ShadeLanes& in, uint16_t* out) {
    for (uint32_t l = 0; l < in.count; ++l) out[l] = encode555(shadeOneLane(ctx, in, l));
}
void shadeEachLane(const RenderContext& ctx, const ShadeLanes& in, Rgb* out) {
    for (uint32_t l = 0; l < in.count; ++l) out[l] = shadeOneLane(ctx, in, l);
}

template <class Out>
void shadeAt(SimdLevel level, const RenderContext& ctx, const ShadeLanes& in, Out* out) {
    // The vector paths cover the lit mode of the frame; the bake (a G-buffer) and the debug
    // modes shade point by point.
    if ((ctx.mode & 3) != 0 || ctx.gbuffer != nullptr || !simdLevelSupported(level)) level = SimdLevel::scalar;
    switch (level) {
        case SimdLevel::scalar:
            shadeEachLane(ctx, in, out);
            return;
        case SimdLevel::sse2:
            shadeLit4(ctx, in, out);
            return;
        case SimdLevel::avx2:
            shadeLit8(ctx, in, out);
            return;
    }
}

SimdLevel bestSupported() {
    // __builtin_cpu_init fills the CPU data that __builtin_cpu_supports reads. The result is avx2
    // or sse2, never scalar.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
    return SimdLevel::sse2;
}

SimdLevel& forcedLevel() {
    // Initialised on the first call; the reference return lets forceSimdLevel overwrite it.
    static SimdLevel level = bestSupported();
    return level;
}

}  // namespace

// With 16 lanes, groups start at multiples of 4 or 8, so every vector load ends inside the arrays.
static_assert(ShadeLanes::kCapacity % 8 == 0, "every vector width reads whole groups of the arrays");

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::scalar:
            return "scalar";
        case SimdLevel::sse2:
            return "sse2";
        case SimdLevel::avx2:
            return "avx2";
    }
    // Values outside the enum get "?".
    return "?";
}

bool simdLevelSupported(SimdLevel level) {
    static const SimdLevel best = bestSupported();
    // Relies on the enum order scalar < sse2 < avx2, so scalar is always supported and any level
    // up to the best is allowed.
    return static_cast<uint8_t>(level) <= static_cast<uint8_t>(best);
}

// Returns the machine's best level until forceSimdLevel changes it.
SimdLevel simdLevel() { return forcedLevel(); }

void forceSimdLevel(SimdLevel level) {
    // A request for an unsupported level is ignored and leaves the current level as it was.
    if (simdLevelSupported(level)) forcedLevel() = level;
}

void shadeLanesAt(SimdLevel level, const RenderContext& ctx, const ShadeLanes& in, uint16_t* out) {
    shadeAt(level, ctx, in, out);
}
void shadeLanesAt(SimdLevel level, const RenderContext& ctx, const ShadeLanes& in, Rgb* out) {
    shadeAt(level, ctx, in, out);
}

// The entry point for the encoded colours only, at whichever level is current.
void shadeLanes(const RenderContext& ctx, const ShadeLanes& in, uint16_t* out) {
    shadeLanesAt(simdLevel(), ctx, in, out);
}
