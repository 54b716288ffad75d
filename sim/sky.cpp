#include "sim/sky.h"

#include <emmintrin.h>

#include <array>
#include <cmath>

#include "game/worker_pool.h"
#include "render/pixels.h"
#include "render/render.h"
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

// floor(t) of four lanes: below 2^23 in size through the truncated integer, above it (and for
// not a number) t itself, as floor gives.
__m128 floor4(__m128 t) {
    const __m128 size = _mm_and_ps(t, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 small = _mm_cmplt_ps(size, _mm_set1_ps(8388608.0f));
    const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(t));
    const __m128 down = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, t), _mm_set1_ps(1.0f)));
    return _mm_or_ps(_mm_and_ps(small, down), _mm_andnot_ps(small, t));
}

// Mirrored repeat of four cloud-plane coordinates over the 64 noise texels.
__m128i cloudTexels(__m128 h) {
    // Scaling by 2^-13 rounds exactly as dividing by 8192 does.
    const __m128 s = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.35f), h), _mm_set1_ps(1.0f / 8192.0f));
    const __m128 off = _mm_sub_ps(s, floor4(_mm_add_ps(s, _mm_set1_ps(0.5f))));
    const __m128 k =
        _mm_mul_ps(_mm_set1_ps(128.0f), _mm_and_ps(off, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))));
    const __m128i inside = _mm_castps_si128(_mm_cmplt_ps(k, _mm_set1_ps(63.0f)));
    return _mm_or_si128(_mm_and_si128(inside, _mm_cvttps_epi32(k)), _mm_andnot_si128(inside, _mm_set1_epi32(63)));
}

// The column's share of the view ray: forward plus its step along right.
Vec3 columnRay(const RenderContext& ctx, uint64_t x) {
    const float sx = (2.0f * static_cast<float>(x) / static_cast<float>(ctx.width) - 1.0f) * ctx.tan_half_x;
    return ctx.forward + sx * ctx.right;
}

// Four lanes of a colour.
struct Lanes3 {
    __m128 x, y, z;
};

__m128 splat(float v) { return _mm_set1_ps(v); }
__m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
Lanes3 pick(__m128 mask, Lanes3 a, Lanes3 b) {
    return {pick(mask, a.x, b.x), pick(mask, a.y, b.y), pick(mask, a.z, b.z)};
}
__m128 mix(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(b, a))); }
Lanes3 mix(Lanes3 a, Lanes3 b, __m128 t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)}; }
Lanes3 splat(Vec3 v) { return {splat(v.x), splat(v.y), splat(v.z)}; }

__m128 dot4(__m128 x, __m128 y, __m128 z, Vec3 b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, splat(b.x)), _mm_mul_ps(y, splat(b.y))), _mm_mul_ps(z, splat(b.z)));
}

// c plus its dither step, clamped to [0, 1] (not a number counts as 1), on 31 levels.
__m128i ditheredLevels(__m128 c, __m128 step) {
    __m128 v = _mm_add_ps(c, step);
    v = pick(_mm_cmpunord_ps(v, v), splat(1.0f), v);
    v = pick(_mm_cmplt_ps(v, splat(0.0f)), splat(0.0f), pick(_mm_cmpgt_ps(v, splat(1.0f)), splat(1.0f), v));
    return _mm_cvttps_epi32(_mm_mul_ps(splat(31.0f), v));
}

// The sky colour of four neighbouring pixels. Every lane takes each step of the single-pixel
// rule, in its order, and the branches become lane selections: the view ray normalised, the
// ground-to-sky gradient, a star under it, the sun and its glow, the moon disc, the clouds.
// `depth` and `color` are the pixels' values before the pass; the results go to the out arrays.
void shadeSky4(const RenderContext& ctx, const SkyFrame& f, const float* ax, const float* ay, const float* az,
               Vec3 up_part, const float* depth, const uint16_t* color, const float* steps, uint16_t* color_out,
               float* depth_out) {
    const __m128 x = _mm_add_ps(_mm_loadu_ps(ax), splat(up_part.x));
    const __m128 y = _mm_add_ps(_mm_loadu_ps(ay), splat(up_part.y));
    const __m128 z = _mm_add_ps(_mm_loadu_ps(az), splat(up_part.z));
    const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    const __m128 rx = _mm_div_ps(x, len), ry = _mm_div_ps(y, len), rz = _mm_div_ps(z, len);
    const Lanes3 ones = splat(Vec3{1.0f, 1.0f, 1.0f});

    const Lanes3 g = mix(splat(ctx.ground), splat(ctx.sky), _mm_add_ps(splat(0.5f), _mm_mul_ps(splat(0.5f), ry)));
    Lanes3 col = g;
    const __m128 starred = _mm_cmpeq_ps(_mm_loadu_ps(depth), splat(f.star_mark));
    if (_mm_movemask_ps(starred) != 0) {
        const __m128i star_level = _mm_setr_epi32(color[0], color[1], color[2], color[3]);
        const __m128 star = _mm_div_ps(_mm_cvtepi32_ps(star_level), splat(255.0f));
        col = pick(starred, mix(g, ones, star), g);
    }

    const __m128 d = dot4(rx, ry, rz, kSunDirection);
    const __m128 in_sun = _mm_cmpgt_ps(d, splat(0.998f));
    const __m128 near_sun = _mm_cmpgt_ps(d, splat(f.lo));
    if (_mm_movemask_ps(_mm_or_ps(in_sun, near_sun)) != 0) {
        const __m128 q = _mm_div_ps(_mm_sub_ps(d, splat(f.lo)), splat(f.span));
        const Lanes3 glow = mix(col, ones, _mm_mul_ps(splat(0.7f), _mm_mul_ps(q, q)));
        col = pick(in_sun, ones, pick(near_sun, glow, col));
    }

    const __m128 disc = _mm_cmpgt_ps(dot4(rx, ry, rz, f.disc), splat(0.93f));
    col = pick(disc, g, col);
    __m128 out_depth = pick(disc, splat(f.disc_depth), splat(ctx.far));

    const __m128 dist = _mm_div_ps(splat(f.cloud_height - ctx.camera.y), _mm_add_ps(ry, splat(0.001f)));
    const __m128 looks_up =
        f.camera_above_clouds_limit ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_cmpgt_ps(ry, splat(0.05f));
    const __m128 meets_plane = _mm_and_ps(looks_up, _mm_cmpgt_ps(dist, splat(0.0f)));
    if (_mm_movemask_ps(meets_plane) != 0) {
        const __m128 hx = _mm_add_ps(_mm_add_ps(splat(ctx.camera.x), _mm_mul_ps(rx, dist)), splat(f.drift_x));
        const __m128 hz = _mm_add_ps(_mm_add_ps(splat(ctx.camera.z), _mm_mul_ps(rz, dist)), splat(f.drift_z));
        alignas(16) uint32_t texel[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(texel),
                        _mm_or_si128(_mm_slli_epi32(cloudTexels(hz), 6), cloudTexels(hx)));
        const float* fbm = ctx.state->map.fbm.data;
        const __m128 v = _mm_setr_ps(fbm[texel[0]], fbm[texel[1]], fbm[texel[2]], fbm[texel[3]]);
        const __m128 cloudy = _mm_and_ps(meets_plane, _mm_cmpgt_ps(v, splat(0.55f)));
        const __m128 ry_size = _mm_and_ps(ry, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        const __m128 alpha =
            _mm_mul_ps(_mm_min_ps(_mm_mul_ps(_mm_sub_ps(v, splat(0.55f)), splat(15.0f)), splat(0.99f)),
                       _mm_min_ps(_mm_mul_ps(splat(3.0f), ry_size), splat(1.0f)));
        const __m128 g1 = _mm_add_ps(splat(0.5f), _mm_mul_ps(splat(0.5f), d));
        const __m128 g2 = _mm_mul_ps(g1, g1);
        const __m128 gl = _mm_mul_ps(splat(0.5f), _mm_mul_ps(g2, g2));
        const float a = f.a;
        const Lanes3 cloud{_mm_add_ps(splat(0.3f + 0.7f * a), _mm_mul_ps(gl, splat(0.7f - 0.7f * a))),
                           _mm_add_ps(splat(0.1f + 0.9f * a), _mm_mul_ps(gl, splat(0.9f - 0.9f * a))),
                           _mm_add_ps(splat(a), _mm_mul_ps(gl, splat(1.0f - a)))};
        col = pick(cloudy, mix(col, cloud, alpha), col);
        out_depth = pick(cloudy, splat(f.cloud_depth), out_depth);
    }

    const __m128 step = _mm_loadu_ps(steps);
    const __m128i level =
        _mm_add_epi32(_mm_add_epi32(ditheredLevels(col.x, step), _mm_slli_epi32(ditheredLevels(col.y, step), 5)),
                      _mm_slli_epi32(ditheredLevels(col.z, step), 10));
    alignas(16) uint32_t levels[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(levels), level);
    for (int k = 0; k < 4; ++k) color_out[k] = static_cast<uint16_t>(levels[k]);
    _mm_storeu_ps(depth_out, out_depth);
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

// Rows y0 to y1 - 1 of the sky pass; every pixel depends on its own values only.
void drawSkyRows(const RenderContext& ctx, const SkyFrame& f, uint64_t y0, uint64_t y1) {
    constexpr uint64_t kBlock = kFrameWidth;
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
            const float* steps = kDitherSteps[y & 3].data();  // x0 and k0 are multiples of four
            const uint64_t row = y * ctx.stride + x0;
            for (uint64_t k0 = 0; k0 < n; k0 += 4) {
                const uint64_t lanes = n - k0 < 4 ? n - k0 : 4;
                float depth[4] = {};
                uint16_t color[4] = {};
                bool any = false;
                for (uint64_t k = 0; k < lanes; ++k) {
                    depth[k] = ctx.depth[row + k0 + k];
                    color[k] = ctx.color[row + k0 + k];
                    any |= depth[k] >= ctx.far;
                }
                if (!any) continue;
                uint16_t color_out[4];
                float depth_out[4];
                shadeSky4(ctx, f, ax + k0, ay + k0, az + k0, up_part, depth, color, steps, color_out, depth_out);
                for (uint64_t k = 0; k < lanes; ++k) {
                    if (depth[k] < ctx.far) continue;
                    ctx.color[row + k0 + k] = color_out[k];
                    ctx.depth[row + k0 + k] = depth_out[k];
                }
            }
        }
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
