#include "sim/sky.h"

#include <emmintrin.h>

#include <array>
#include <cmath>

#include "render/pixels.h"
#include "render/render.h"
#include "world/random.h"

namespace {

constexpr Vec3 kSunDir{0.0f, 0.21693046f, -0.97618705f};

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

Vec3 mix(Vec3 a, Vec3 b, float t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}; }

// Turn of the star sphere by time / 500 radians about (1, 1, 1).
math::quat::Quat starRotation(float t) {
    const float h = 0.5f * t * 0.002f;
    const float s = 0.5773503f * std::sin(h);
    math::quat::Quat q{std::cos(h), s, s, s};
    const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (len == 0.0f) return math::quat::kIdentity;
    return {q.w / len, q.x / len, q.y / len, q.z / len};
}

void drawStar(const RenderContext& ctx, Vec3 v, float b) {
    const Vec3 p = (0.1f * ctx.far) * v;
    const float z = dot(ctx.forward, p);
    const float nx = ctx.ndc_scale_x * dot(ctx.right, p) / z;
    const float ny = ctx.ndc_scale_y * dot(ctx.up, p) / z;
    if (nx >= 1.0f) return;
    const float sx = ctx.center_x + ctx.center_x * nx;
    if (!(sx > 0.0f)) return;
    const float sy = ctx.center_y - ctx.center_y * ny;
    if (!(sy > 0.0f)) return;
    if (ny >= 1.0f || z <= ctx.near) return;
    if (!(sx < 1.0e9f) || !(sy < 1.0e9f)) return;
    const uint64_t i = static_cast<uint64_t>(sy) * ctx.stride + static_cast<uint64_t>(sx);
    if (i >= kFramePixels || i >= ctx.depth.size() || ctx.depth[i] < ctx.far) return;
    ctx.color[i] = static_cast<uint16_t>(255.0f * b);
    ctx.depth[i] = 1.1f * ctx.far;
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
    const __m128 s = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(0.35f), h), _mm_set1_ps(8192.0f));
    const __m128 off = _mm_sub_ps(s, floor4(_mm_add_ps(s, _mm_set1_ps(0.5f))));
    const __m128 k = _mm_mul_ps(_mm_set1_ps(128.0f), _mm_and_ps(off, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))));
    const __m128i inside = _mm_castps_si128(_mm_cmplt_ps(k, _mm_set1_ps(63.0f)));
    return _mm_or_si128(_mm_and_si128(inside, _mm_cvttps_epi32(k)), _mm_andnot_si128(inside, _mm_set1_epi32(63)));
}

// Cloud cover along the ray; returns false where there is none.
bool cloudAlong(const RenderContext& ctx, const SkyFrame& f, Vec3 r, float d, float dist, uint32_t texel, Vec3& col) {
    if (!(dist > 0.0f)) return false;
    const float v = ctx.state->map.fbm.data[texel];
    if (!(v > 0.55f)) return false;
    const float alpha = std::fmin((v - 0.55f) * 15.0f, 0.99f) * std::fmin(3.0f * std::fabs(r.y), 1.0f);
    const float g1 = 0.5f + 0.5f * d;
    const float g2 = g1 * g1;
    const float gl = 0.5f * (g2 * g2);
    const float a = f.a;
    const Vec3 cloud{0.3f + 0.7f * a + gl * (0.7f - 0.7f * a), 0.1f + 0.9f * a + gl * (0.9f - 0.9f * a),
                     a + gl * (1.0f - a)};
    col = mix(col, cloud, alpha);
    return true;
}

// c plus its dither step, clamped to [0, 1] (not a number counts as 1), on 31 levels.
uint32_t ditheredLevel(float c, float step) {
    float v = c + step;
    if (!(v == v)) v = 1.0f;
    return static_cast<uint32_t>(31.0f * clamp01(v));
}

// The column's share of the view ray: forward plus its step along right.
Vec3 columnRay(const RenderContext& ctx, uint64_t x) {
    const float sx = (2.0f * static_cast<float>(x) / static_cast<float>(ctx.width) - 1.0f) * ctx.tan_half_x;
    return ctx.forward + sx * ctx.right;
}

// The view rays of four neighbouring pixels with what the shading asks of them: the ray, its
// cosine to the sun and to the moon disc, and its distance to the cloud plane.
struct SkyRays {
    alignas(16) float x[4];
    alignas(16) float y[4];
    alignas(16) float z[4];
    alignas(16) float sun[4];
    alignas(16) float disc[4];
    alignas(16) float cloud_dist[4];
    alignas(16) uint32_t cloud_texel[4];  // where the ray meets the cloud plane
};

__m128 dot4(__m128 x, __m128 y, __m128 z, Vec3 b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(b.x)), _mm_mul_ps(y, _mm_set1_ps(b.y))),
                      _mm_mul_ps(z, _mm_set1_ps(b.z)));
}

// The same operations, in the same order, as normalize(across + up_part) and the dot products,
// four lanes at a time.
void skyRays(const RenderContext& ctx, const SkyFrame& f, const float* ax, const float* ay, const float* az,
             Vec3 up_part, SkyRays& out) {
    const __m128 x = _mm_add_ps(_mm_loadu_ps(ax), _mm_set1_ps(up_part.x));
    const __m128 y = _mm_add_ps(_mm_loadu_ps(ay), _mm_set1_ps(up_part.y));
    const __m128 z = _mm_add_ps(_mm_loadu_ps(az), _mm_set1_ps(up_part.z));
    const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    const __m128 rx = _mm_div_ps(x, len), ry = _mm_div_ps(y, len), rz = _mm_div_ps(z, len);
    _mm_store_ps(out.x, rx);
    _mm_store_ps(out.y, ry);
    _mm_store_ps(out.z, rz);
    _mm_store_ps(out.sun, dot4(rx, ry, rz, kSunDir));
    _mm_store_ps(out.disc, dot4(rx, ry, rz, f.disc));
    const __m128 above = _mm_set1_ps(f.cloud_height - ctx.camera.y);
    const __m128 dist = _mm_div_ps(above, _mm_add_ps(ry, _mm_set1_ps(0.001f)));
    _mm_store_ps(out.cloud_dist, dist);
    const __m128 hx = _mm_add_ps(_mm_add_ps(_mm_set1_ps(ctx.camera.x), _mm_mul_ps(rx, dist)), _mm_set1_ps(f.drift_x));
    const __m128 hz = _mm_add_ps(_mm_add_ps(_mm_set1_ps(ctx.camera.z), _mm_mul_ps(rz, dist)), _mm_set1_ps(f.drift_z));
    const __m128i row = _mm_slli_epi32(cloudTexels(hz), 6);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.cloud_texel), _mm_or_si128(row, cloudTexels(hx)));
}

// Pixel i, lane k of its four rays, with its dither step.
void shadeSkyPixel(const RenderContext& ctx, const SkyFrame& f, const SkyRays& rays, int k, uint64_t i, float step) {
    const Vec3 r{rays.x[k], rays.y[k], rays.z[k]};
    const Vec3 g = mix(ctx.ground, ctx.sky, 0.5f + 0.5f * r.y);
    Vec3 col = g;
    if (ctx.depth[i] == f.star_mark) col = mix(g, Vec3{1.0f, 1.0f, 1.0f}, static_cast<float>(ctx.color[i]) / 255.0f);
    const float d = rays.sun[k];
    if (d > 0.998f) {
        col = {1.0f, 1.0f, 1.0f};
    } else if (d > f.lo) {
        const float q = (d - f.lo) / f.span;
        col = mix(col, Vec3{1.0f, 1.0f, 1.0f}, 0.7f * (q * q));
    }
    float depth = ctx.far;
    if (rays.disc[k] > 0.93f) {
        col = g;
        depth = f.disc_depth;
    }
    if ((r.y > 0.05f || f.camera_above_clouds_limit) && cloudAlong(ctx, f, r, d, rays.cloud_dist[k], rays.cloud_texel[k], col))
        depth = f.cloud_depth;
    ctx.color[i] = static_cast<uint16_t>(ditheredLevel(col.x, step) + 32 * ditheredLevel(col.y, step) +
                                         1024 * ditheredLevel(col.z, step));
    ctx.depth[i] = depth;
}

}  // namespace

float daylightAmount(float time) {
    return 0.5f + 0.5f * std::sin(2.0f * 3.1415927f * (time * 0.002f) + 3.141592f);
}

void drawStars(const RenderContext& ctx) {
    if (!buffersFit(ctx)) return;
    const float a = daylightAmount(ctx.time);
    const float na = 1.0f - a;
    const float night = std::pow(na, 3.0f);
    const math::quat::Quat q = starRotation(ctx.time);
    Sfc64 gen = kStarSeed;
    for (uint32_t n = 0; n < kStarCount; ++n) {
        const float u1 = rng::randomFloat(gen);
        const float u2 = rng::randomFloat(gen);
        const float phi = 2.0f * 3.1415927f * u1;
        const float theta = std::acos(2.0f * u2 - 1.0f);
        const Vec3 v{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        const Vec3 vr = math::quat::rotate(q, v);
        const float u3 = rng::randomFloat(gen);
        const float b = clamp01((0.2f + vr.y) / 0.2f) * night * (0.2f + 0.8f * u3);
        if (b < 0.01f) continue;
        drawStar(ctx, vr, b);
    }
}

void drawSky(const RenderContext& ctx) {
    if (!buffersFit(ctx)) return;
    const SkyFrame f = skyFrame(ctx);
    constexpr uint64_t kBlock = frame_width;
    float ax[kBlock], ay[kBlock], az[kBlock];
    for (uint64_t x0 = 0; x0 < ctx.width; x0 += kBlock) {
        const uint64_t n = ctx.width - x0 < kBlock ? ctx.width - x0 : kBlock;
        for (uint64_t k = 0; k < kBlock; ++k) {
            const Vec3 across = k < n ? columnRay(ctx, x0 + k) : ctx.forward;
            ax[k] = across.x;
            ay[k] = across.y;
            az[k] = across.z;
        }
        for (uint64_t y = 0; y < ctx.height; ++y) {
            const float sy = (1.0f - 2.0f * static_cast<float>(y) / static_cast<float>(ctx.height)) * ctx.tan_half_y;
            const Vec3 up_part = sy * ctx.up;
            const float* steps = kDitherSteps[y & 3].data();
            const uint64_t row = y * ctx.stride + x0;
            const float* depth = ctx.depth.data() + row;
            for (uint64_t k0 = 0; k0 < n; k0 += 4) {
                const uint64_t lanes = n - k0 < 4 ? n - k0 : 4;
                bool any = false;
                for (uint64_t k = 0; k < lanes; ++k) any |= depth[k0 + k] >= ctx.far;
                if (!any) continue;
                SkyRays rays;
                skyRays(ctx, f, ax + k0, ay + k0, az + k0, up_part, rays);
                for (uint64_t k = 0; k < lanes; ++k) {
                    if (depth[k0 + k] >= ctx.far)
                        shadeSkyPixel(ctx, f, rays, static_cast<int>(k), row + k0 + k, steps[(x0 + k0 + k) & 3]);
                }
            }
        }
    }
}
