#include "sim/sky.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>

#include "game/worker_pool.h"
#include "render/pixels.h"
#include "render/render.h"
#include "render/shade_lanes.h"
#include "render/vector_lanes.h"
#include "world/random.h"

namespace {

constexpr float kDither[4][4] = {
    {-0.46875f, 0.03125f, -0.34375f, 0.15625f},
    {0.28125f, -0.21875f, 0.40625f, -0.09375f},
    {-0.28125f, 0.21875f, -0.40625f, 0.09375f},
    {0.46875f, -0.03125f, 0.34375f, -0.15625f},
};

// The dither offsets as steps of one 5-bit level.
constexpr auto kDitherSteps = [] {
    std::array<std::array<float, 4>, 4> t{};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) t[y][x] = kDither[y][x] / 31.0f;
    return t;
}();

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Turn of the star sphere by time / 500 radians about (1, 1, 1).
math::quat::Quat starRotation(float t) {
    const float h = 0.5f * t * 0.002f;
    const float s = 0.5773503f * std::sin(h);
    math::quat::Quat q{std::cos(h), s, s, s};
    const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (len == 0.0f) return math::quat::kIdentity;
    return {q.w / len, q.x / len, q.y / len, q.z / len};
}

// Where the star of direction v and brightness b lands: true with its pixel index and value,
// false where no star is drawn.
bool starPixel(const RenderContext& ctx, Vec3 v, float b, uint64_t& i, uint16_t& value) {
    const Vec3 p = (0.1f * ctx.far) * v;
    const float z = dot(ctx.forward, p);
    const float nx = ctx.ndc_scale_x * dot(ctx.right, p) / z;
    const float ny = ctx.ndc_scale_y * dot(ctx.up, p) / z;
    if (nx >= 1.0f) return false;
    const float sx = ctx.center_x + ctx.center_x * nx;
    if (!(sx > 0.0f)) return false;
    const float sy = ctx.center_y - ctx.center_y * ny;
    if (!(sy > 0.0f)) return false;
    if (ny >= 1.0f || z <= ctx.near) return false;
    if (!(sx < 1.0e9f) || !(sy < 1.0e9f)) return false;
    i = static_cast<uint64_t>(sy) * ctx.stride + static_cast<uint64_t>(sx);
    if (i >= kFramePixels || i >= ctx.depth.size() || ctx.depth[i] < ctx.far) return false;
    value = static_cast<uint16_t>(255.0f * b);
    return true;
}

void markStar(const RenderContext& ctx, uint64_t i, uint16_t value) {
    ctx.color[i] = value;
    ctx.depth[i] = 1.1f * ctx.far;
}

// What the stars of a frame share: the night's brightness and the turn of the sphere.
struct StarFrame {
    float night;
    math::quat::Quat q;
};

StarFrame starFrame(const RenderContext& ctx) {
    const float a = daylightAmount(ctx.time);
    const float na = 1.0f - a;
    return {std::pow(na, 3.0f), starRotation(ctx.time)};
}

// The star of the generator's three draws u1, u2, u3.
bool starFromDraws(const RenderContext& ctx, const StarFrame& f, float u1, float u2, float u3, uint64_t& i,
                   uint16_t& value) {
    const float phi = 2.0f * 3.1415927f * u1;
    const float theta = std::acos(2.0f * u2 - 1.0f);
    const Vec3 v{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    const Vec3 vr = math::quat::rotate(f.q, v);
    const float b = clamp01((0.2f + vr.y) / 0.2f) * f.night * (0.2f + 0.8f * u3);
    if (b < 0.01f) return false;
    return starPixel(ctx, vr, b, i, value);
}

// Values of the sky pass that stay the same for every pixel of the frame.
struct SkyFrame {
    float a;
    float lo;
    float span;
    Vec3 disc;
    float cloud_height;
    bool camera_above_clouds_limit;
    float drift_x;
    float drift_z;
    float star_mark;
    float disc_depth;
    float cloud_depth;
};

SkyFrame skyFrame(const RenderContext& ctx) {
    SkyFrame f;
    f.a = daylightAmount(ctx.time);
    f.lo = 0.9f + 0.05f * f.a;
    f.span = 0.998f - f.lo;
    const float my = 0.41693046f + 0.5f * f.a, mz = 0.97618705f;
    const float len = std::sqrt(my * my + mz * mz);
    f.disc = {0.0f, my / len, -(mz / len)};
    f.cloud_height = 0.81f * ctx.far;
    f.camera_above_clouds_limit = ctx.camera.y > 0.27f * ctx.far;
    f.drift_x = 200.0f * ctx.time;
    f.drift_z = 80.0f * ctx.time;
    f.star_mark = 1.1f * ctx.far;
    f.disc_depth = 2.0f * ctx.far;
    f.cloud_depth = 0.9f * ctx.far;
    return f;
}

using lanes::absLanes;
using lanes::dotLanes;
using lanes::sqrtLanes;
using lanes::Vec;

// floor(t) of N lanes: below 2^23 in size through the truncated integer, above it (and for not a
// number) t itself, as floor gives.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F floorLanes(const typename Vec<N>::F& t) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const I small = (t < 8388608.0f) & (t > -8388608.0f);
    const F whole = __builtin_convertvector(lanes::truncWhere<N>(small, t), F);
    const F down = whole - (whole > t ? F{} + 1.0f : F{});
    return small ? down : t;
}

// Mirrored repeat of N cloud-plane coordinates over the 64 noise texels.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I cloudTexels(const typename Vec<N>::F& h) {
    using F = typename Vec<N>::F;
    // Scaling by 2^-13 rounds exactly as dividing by 8192 does.
    const F s = (0.35f * h) * (1.0f / 8192.0f);
    const F off = s - floorLanes<N>(s + 0.5f);
    const F k = 128.0f * absLanes<N>(off);
    const typename Vec<N>::I inside = k < 63.0f;
    return inside ? lanes::truncWhere<N>(inside, k) : typename Vec<N>::I{} + 63;
}

// The column's share of the view ray: forward plus its step along right.
Vec3 columnRay(const RenderContext& ctx, uint64_t x) {
    const float sx = (2.0f * static_cast<float>(x) / static_cast<float>(ctx.width) - 1.0f) * ctx.tan_half_x;
    return ctx.forward + sx * ctx.right;
}

// N lanes of a colour or a direction.
template <int N>
using Lanes3 = lanes::Vec3Lanes<N>;

template <int N>
[[gnu::always_inline]] inline Lanes3<N> pick(const typename Vec<N>::I& mask, const Lanes3<N>& a,
                                             const Lanes3<N>& b) {
    return {mask ? a.x : b.x, mask ? a.y : b.y, mask ? a.z : b.z};
}

template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F mix(const typename Vec<N>::F& a, const typename Vec<N>::F& b,
                                                     const typename Vec<N>::F& t) {
    return a + t * (b - a);
}

template <int N>
[[gnu::always_inline]] inline Lanes3<N> mix(const Lanes3<N>& a, const Lanes3<N>& b, const typename Vec<N>::F& t) {
    return {mix<N>(a.x, b.x, t), mix<N>(a.y, b.y, t), mix<N>(a.z, b.z, t)};
}

template <int N>
[[gnu::always_inline]] inline Lanes3<N> splat3(Vec3 v) {
    return {lanes::broadcast<N>(v.x), lanes::broadcast<N>(v.y), lanes::broadcast<N>(v.z)};
}

// c plus its dither step, clamped to [0, 1] (not a number counts as 1), on 31 levels.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::I ditheredLevels(const typename Vec<N>::F& c,
                                                                const typename Vec<N>::F& step) {
    using F = typename Vec<N>::F;
    F v = c + step;
    v = v != v ? F{} + 1.0f : v;
    v = v < 0.0f ? F{} : (v > 1.0f ? F{} + 1.0f : v);
    return __builtin_convertvector(31.0f * v, typename Vec<N>::I);
}

// The sky colour of N neighbouring pixels. Every lane takes each step of the single-pixel rule,
// in its order, and the branches become lane selections: the view ray normalised, the
// ground-to-sky gradient, a star under it, the sun and its glow, the moon disc, the clouds.
// `depth` and `color` are the pixels' values before the pass; the results go to the out arrays.
template <int N>
[[gnu::always_inline]] inline void shadeSkyLanes(const RenderContext& ctx, const SkyFrame& f, const float* ax,
                                                 const float* ay, const float* az, Vec3 up_part,
                                                 const float* depth, const uint16_t* color, const float* steps,
                                                 uint16_t* color_out, float* depth_out) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F x = lanes::loadLanes<N>(ax) + up_part.x;
    const F y = lanes::loadLanes<N>(ay) + up_part.y;
    const F z = lanes::loadLanes<N>(az) + up_part.z;
    const F len = sqrtLanes<N>(x * x + y * y + z * z);
    const Lanes3<N> r{x / len, y / len, z / len};
    const Lanes3<N> ones = splat3<N>(Vec3{1.0f, 1.0f, 1.0f});

    const Lanes3<N> g = mix<N>(splat3<N>(ctx.ground), splat3<N>(ctx.sky), 0.5f + 0.5f * r.y);
    Lanes3<N> col = g;
    const I starred = lanes::loadLanes<N>(depth) == f.star_mark;
    if (lanes::maskBits<N>(starred) != 0) {
        I star_level{};
        for (int l = 0; l < N; ++l) star_level[l] = color[l];
        const F star = __builtin_convertvector(star_level, F) / 255.0f;
        col = pick<N>(starred, mix<N>(g, ones, star), g);
    }

    const F d = dotLanes<N>(kSunDirection, r);
    const I in_sun = d > 0.998f;
    const I near_sun = d > f.lo;
    if (lanes::maskBits<N>(in_sun | near_sun) != 0) {
        const F q = (d - f.lo) / f.span;
        const Lanes3<N> glow = mix<N>(col, ones, 0.7f * (q * q));
        col = pick<N>(in_sun, ones, pick<N>(near_sun, glow, col));
    }

    const I disc = dotLanes<N>(f.disc, r) > 0.93f;
    col = pick<N>(disc, g, col);
    F out_depth = disc ? F{} + f.disc_depth : F{} + ctx.far;

    const F dist = (f.cloud_height - ctx.camera.y) / (r.y + 0.001f);
    const I looks_up = f.camera_above_clouds_limit ? I{} - 1 : (r.y > 0.05f);
    const I meets_plane = looks_up & (dist > 0.0f);
    if (lanes::maskBits<N>(meets_plane) != 0) {
        const F hx = (ctx.camera.x + r.x * dist) + f.drift_x;
        const F hz = (ctx.camera.z + r.z * dist) + f.drift_z;
        const I texel = (cloudTexels<N>(hz) << 6) | cloudTexels<N>(hx);
        const F v = lanes::gather<N>(ctx.state->map.fbm.data, texel);
        const I cloudy = meets_plane & (v > 0.55f);
        const F ry_size = absLanes<N>(r.y);
        const F thick = (v - 0.55f) * 15.0f;
        const F steep = 3.0f * ry_size;
        const F alpha = (thick < 0.99f ? thick : F{} + 0.99f) * (steep < 1.0f ? steep : F{} + 1.0f);
        const F g1 = 0.5f + 0.5f * d;
        const F g2 = g1 * g1;
        const F gl = 0.5f * (g2 * g2);
        const float a = f.a;
        const Lanes3<N> cloud{(0.3f + 0.7f * a) + gl * (0.7f - 0.7f * a),
                              (0.1f + 0.9f * a) + gl * (0.9f - 0.9f * a), a + gl * (1.0f - a)};
        col = pick<N>(cloudy, mix<N>(col, cloud, alpha), col);
        out_depth = cloudy ? F{} + f.cloud_depth : out_depth;
    }

    const F step = lanes::loadLanes<N>(steps);
    const I level = (ditheredLevels<N>(col.x, step) + (ditheredLevels<N>(col.y, step) << 5)) +
                    (ditheredLevels<N>(col.z, step) << 10);
    for (int l = 0; l < N; ++l) color_out[l] = static_cast<uint16_t>(level[l]);
    std::memcpy(depth_out, &out_depth, sizeof out_depth);
}

}  // namespace

float daylightAmount(float time) {
    return 0.5f + 0.5f * std::sin(2.0f * 3.1415927f * (time * 0.002f) + 3.141592f);
}

void drawStars(const RenderContext& ctx) {
    if (!buffersFit(ctx)) return;
    const StarFrame f = starFrame(ctx);
    Sfc64 gen = kStarSeed;
    for (uint32_t n = 0; n < kStarCount; ++n) {
        const float u1 = rng::randomFloat(gen);
        const float u2 = rng::randomFloat(gen);
        const float u3 = rng::randomFloat(gen);
        uint64_t i;
        uint16_t value;
        if (starFromDraws(ctx, f, u1, u2, u3, i, value)) markStar(ctx, i, value);
    }
}

namespace {

constexpr uint64_t kNoStar = ~uint64_t{0};

struct StarTask {
    const RenderContext* ctx;
    const StarFrame* frame;
    const float* draws;  // three per star
    uint64_t* pixels;    // kNoStar where the star is not drawn
    uint16_t* values;
    uint32_t parts;
};

void placeStars(void* arg, uint64_t k) {
    const StarTask& t = *static_cast<const StarTask*>(arg);
    const uint64_t from = kStarCount * k / t.parts, to = kStarCount * (k + 1) / t.parts;
    for (uint64_t n = from; n < to; ++n) {
        const float* u = t.draws + 3 * n;
        if (!starFromDraws(*t.ctx, *t.frame, u[0], u[1], u[2], t.pixels[n], t.values[n])) t.pixels[n] = kNoStar;
    }
}

}  // namespace

void drawStarsSplit(const RenderContext& ctx, WorkerPool* pool, uint32_t parts) {
    if (!buffersFit(ctx)) return;
    const StarFrame f = starFrame(ctx);
    // No brightness reaches past the night's own (every other factor is at most 1), so by day
    // no star is drawn.
    if (f.night < 0.01f) return;
    // Where a star's mark is not nearer than far, a star never hides a later one, so where each
    // star lands depends on the picture before the stars alone (the later of two on one pixel
    // wins). Otherwise the stars go one after the other.
    if (!(1.1f * ctx.far >= ctx.far)) {
        drawStars(ctx);
        return;
    }
    parts = parts < 1 ? 1 : (parts > kStarCount ? kStarCount : parts);
    float draws[3 * kStarCount];
    uint64_t pixels[kStarCount];
    uint16_t values[kStarCount];
    Sfc64 gen = kStarSeed;
    for (float& u : draws) u = rng::randomFloat(gen);
    StarTask task{&ctx, &f, draws, pixels, values, parts};
    runPoolTask(pool, PoolTask{placeStars, &task}, parts);
    for (uint32_t n = 0; n < kStarCount; ++n)
        if (pixels[n] != kNoStar) markStar(ctx, pixels[n], values[n]);
}

namespace {

// Rows y0 to y1 - 1 of the sky pass, N pixels at a time; every pixel depends on its own values
// only.
template <int N>
[[gnu::always_inline]] inline void drawSkyRowsIn(const RenderContext& ctx, const SkyFrame& f, uint64_t y0,
                                                 uint64_t y1) {
    constexpr uint64_t kBlock = kFrameWidth;
    static_assert(kBlock % N == 0);
    float ax[kBlock], ay[kBlock], az[kBlock];
    for (uint64_t x0 = 0; x0 < ctx.width; x0 += kBlock) {
        const uint64_t n = ctx.width - x0 < kBlock ? ctx.width - x0 : kBlock;
        for (uint64_t k = 0; k < kBlock; ++k) {
            const Vec3 across = k < n ? columnRay(ctx, x0 + k) : ctx.forward;
            ax[k] = across.x;
            ay[k] = across.y;
            az[k] = across.z;
        }
        for (uint64_t y = y0; y < y1; ++y) {
            const float sy =
                (1.0f - 2.0f * static_cast<float>(y) / static_cast<float>(ctx.height)) * ctx.tan_half_y;
            const Vec3 up_part = sy * ctx.up;
            float steps[N];  // x0 and k0 are multiples of four
            for (int l = 0; l < N; ++l) steps[l] = kDitherSteps[y & 3][l & 3];
            const uint64_t row = y * ctx.stride + x0;
            for (uint64_t k0 = 0; k0 < n; k0 += N) {
                const uint64_t lanes = n - k0 < N ? n - k0 : N;
                float depth[N] = {};
                uint16_t color[N] = {};
                bool any = false;
                for (uint64_t k = 0; k < lanes; ++k) {
                    depth[k] = ctx.depth[row + k0 + k];
                    color[k] = ctx.color[row + k0 + k];
                    any |= depth[k] >= ctx.far;
                }
                if (!any) continue;
                uint16_t color_out[N];
                float depth_out[N];
                shadeSkyLanes<N>(ctx, f, ax + k0, ay + k0, az + k0, up_part, depth, color, steps, color_out,
                                 depth_out);
                for (uint64_t k = 0; k < lanes; ++k) {
                    if (depth[k] < ctx.far) continue;
                    ctx.color[row + k0 + k] = color_out[k];
                    ctx.depth[row + k0 + k] = depth_out[k];
                }
            }
        }
    }
}

void drawSkyRows4(const RenderContext& ctx, const SkyFrame& f, uint64_t y0, uint64_t y1) {
    drawSkyRowsIn<4>(ctx, f, y0, y1);
}

__attribute__((target("avx2"))) void drawSkyRows8(const RenderContext& ctx, const SkyFrame& f, uint64_t y0,
                                                  uint64_t y1) {
    drawSkyRowsIn<8>(ctx, f, y0, y1);
}

void drawSkyRows(const RenderContext& ctx, const SkyFrame& f, uint64_t y0, uint64_t y1) {
    if (simdLevel() == SimdLevel::avx2) {
        drawSkyRows8(ctx, f, y0, y1);
    } else {
        drawSkyRows4(ctx, f, y0, y1);
    }
}

constexpr uint64_t kSkyRowsPerItem = 8;

struct SkyTask {
    const RenderContext* ctx;
    const SkyFrame* frame;
};

void skyItem(void* arg, uint64_t item) {
    const SkyTask& t = *static_cast<const SkyTask*>(arg);
    const uint64_t y0 = item * kSkyRowsPerItem;
    const uint64_t y1 = y0 + kSkyRowsPerItem < t.ctx->height ? y0 + kSkyRowsPerItem : t.ctx->height;
    drawSkyRows(*t.ctx, *t.frame, y0, y1);
}

}  // namespace

void drawSky(const RenderContext& ctx, WorkerPool* pool) {
    if (!buffersFit(ctx)) return;
    const SkyFrame f = skyFrame(ctx);
    if (pool == nullptr) {
        drawSkyRows(ctx, f, 0, ctx.height);
        return;
    }
    SkyTask task{&ctx, &f};
    pool->runTask(PoolTask{skyItem, &task}, (ctx.height + kSkyRowsPerItem - 1) / kSkyRowsPerItem);
}
