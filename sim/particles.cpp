/*
 * Moves the simulation's particles one tick at a time and draws them into the finished picture.
 * ageParticles applies life loss, gravity and velocity, and compacts the survivors in place.
 * drawParticles projects each particle, quantises its colour and shades it with shadeParticle:
 * either the renderer's vertex shading or shadeLit with the particle shadow ramp. It then writes
 * one pixel, or a 2 x 2 block, through the depth test. Counters are kept only while stats are
 * enabled.
 */
#include "sim/particles.h"

#include <cmath>

#include "render/pixels.h"
#include "sim/tick.h"

namespace {

// The way the sunlight travels (x kept at +0).
constexpr Vec3 kLightDir{0.0f, -kSunDirection.y, -kSunDirection.z};

Vec3 lerp3(Vec3 a, Vec3 b, float t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// The AO cell is world / 16, truncated and capped at 511; a negative or NaN input fails the test
// and gives cell 0. Example: 100 gives 6.25, so cell 6.
uint32_t aoIndex(float world) {
    const float t = world / 16.0f;
    if (!(t > 0.0f)) return 0;
    return t < 511.0f ? static_cast<uint32_t>(t) : 511;
}

// Rounds half to even, then halves: 7.5 rounds to 8, giving texel 4. The result is capped at 4095.
uint32_t shadowIndex(float world) {
    const uint32_t i = static_cast<uint32_t>(__builtin_roundevenf(world)) >> 1;
    return i < 4095 ? i : 4095;
}

// The renderer's lit surface shading, but with the particles' own shadow ramp.
Rgb shadeLit(const RenderContext& ctx, Vec3 p, Vec3 n, float z, Rgb a) {
    const map::Map& m = ctx.state->map;
    // A green-dominant albedo is replaced by a colour driven by noise at the ground position.
    if (a.g > a.r && a.g > a.b) a = hsvToRgb({0.2916f * sampleFbm(m, p.x, p.z) + 0.055f, 0.5f, 0.5f});
    const float facing = -dot(n, kLightDir);
    const float sun = particleSunVisibility(m, p) * (facing > 0.0f ? facing : 0.0f);
    const Vec3 ambient = lerp3(ctx.ground, ctx.sky, 0.5f + 0.5f * n.y);
    Rgb light{ambient.x + sun * ctx.sun.x, ambient.y + sun * ctx.sun.y, ambient.z + sun * ctx.sun.z};
    light = addPointLights(ctx, p, light);
    const float ao = m.ao.at(aoIndex(p.x), aoIndex(p.z));
    const Rgb lit{ao * a.r * light.r, ao * a.g * light.g, ao * a.b * light.b};
    // Fog weight grows with the square of depth: z 2000 gives fz 0.5 and f 0.25, a quarter of the
    // way to the fog colour.
    const float fz = z * 0.00025f;
    const float f = fz * fz;
    const Vec3 fog = lerp3(ctx.ground, ctx.sky, 0.5f + 0.5f * (p.y - ctx.camera.y) / z);
    return {lit.r + f * (fog.x - lit.r), lit.g + f * (fog.y - lit.g), lit.b + f * (fog.z - lit.b)};
}

void countParticle(State& s, bool big) {
    // A big dot counts as four pixels and goes into histogram bucket 2, a single pixel into bucket
    // 1.
    if (stats_enabled == 0.0f) return;
    s.stat_splats += 1;
    s.stat_pixels += big ? 4 : 1;
    s.splat_histogram[big ? 2 : 1] += 1;
}

void drawParticle(State& s, const RenderContext& ctx, const Particle& p) {
    const Vec3 d = p.pos - ctx.camera;
    // Points behind the look direction are dropped before projecting; then anything outside near
    // and far is dropped.
    if (dot(s.look_dir, d) < 0.0f) return;
    const float z = dot(ctx.forward, d);
    if (ctx.near > z || z > ctx.far) return;
    const Projected at = projectOffset(ctx, d, z);
    const int64_t x = particlePixelCoord(at.sx);
    const int64_t y = particlePixelCoord(at.sy);
    // Each channel is floored to 31 steps: 0.5 gives floor(15.5) = 15, so 15 / 31.
    const Rgb albedo{std::floor(31.0f * p.color.x) / 31.0f, std::floor(31.0f * p.color.y) / 31.0f,
                     std::floor(31.0f * p.color.z) / 31.0f};
    // The normal points back at the camera, so the dot faces it fully.
    const uint16_t pixel = encode555(shadeParticle(ctx, p.pos, -s.look_dir, z, albedo));
    const bool big = p.life > 1.0f;
    countParticle(s, big);
    const int64_t w = static_cast<int64_t>(ctx.width), h = static_cast<int64_t>(ctx.height);
    TileHold hold;
    auto write = [&](int64_t px, int64_t py) {
        writeIfNearer(ctx, hold, static_cast<uint64_t>(px), static_cast<uint64_t>(py), z, pixel);
    };
    if (big) {
        // The block covers x - 1 to x and y - 1 to y, so x and y must be at least 1. A block
        // reaching past an edge is dropped whole, not clipped.
        if (x < 1 || x >= w || y < 1 || y >= h) return;
        write(x - 1, y - 1);
        write(x, y - 1);
        write(x - 1, y);
        write(x, y);
    } else if (x >= 0 && x < w && y >= 0 && y < h) {
        write(x, y);
    }
}

}  // namespace

float particleSunVisibility(const map::Map& m, Vec3 p) {
    // Outside the world there are no shadow heights, so there is no sun.
    if (!(p.x >= 0.0f && p.x < map::kWorldSize && p.z >= 0.0f && p.z < map::kWorldSize)) return 0.0f;
    const float d = m.shadow.at(shadowIndex(p.x), shadowIndex(p.z)) - p.y;
    if (d <= 1.2f) return 1.0f;
    // Linear ramp between the two depths: d 2.35 gives 1 - 1.15 / 2.3 = 0.5.
    if (d <= 3.5f) return 1.0f - (d - 1.2f) / 2.3f;
    return 0.0f;
}

Rgb shadeParticle(const RenderContext& ctx, Vec3 p, Vec3 n, float z, Rgb albedo) {
    // Any of the low two mode bits selects the renderer's vertex shading.
    if ((ctx.mode & 3) != 0) return shadeVertex(ctx, p, n, z, albedo);
    return shadeLit(ctx, p, n, z, albedo);
}

int64_t particlePixelCoord(float v) {
    // NaN fails both comparisons and gives -1, which the draw bounds reject.
    if (!(v > -1.0e9f && v < 1.0e9f)) return -1;
    return static_cast<int64_t>(__builtin_roundevenf(v));
}

Vec3 randomInBall(rng::Xoshiro256& g) {
    const float u1 = rng::randomFloat(g);
    const float u2 = rng::randomFloat(g);
    const float u3 = rng::randomFloat(g);
    const float theta = 2.0f * 3.1415927f * u1;
    const float phi = std::acos(2.0f * u2 - 1.0f);
    const float sin_phi = std::sin(phi);
    return {u3 * sin_phi * std::cos(theta), u3 * sin_phi * std::sin(theta), u3 * std::cos(phi)};
}

void ageParticles(State& s) {
    // The count is clamped to the store, so a too-large count never reads past it.
    const uint64_t n = s.particle_count < kParticleCapacity ? s.particle_count : kParticleCapacity;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        Particle p = s.particles[i];
        p.life = p.life - kTickSeconds;
        // Life is spent before motion, so a particle reaching zero or NaN is dropped without
        // moving. Writes go to kept, which never passes i, so no unread particle is overwritten.
        if (!(p.life > 0.0f)) continue;
        p.vel.y = p.vel.y - 0.08166666f;
        p.pos = p.pos + p.vel * kTickSeconds;
        s.particles[kept++] = p;
    }
    s.particle_count = kept;
}

void drawParticles(State& s, const RenderContext& ctx) {
    // When the buffers do not fit the context, nothing is drawn and no stats are counted.
    if (!buffersFit(ctx)) return;
    const uint64_t n = s.particle_count < kParticleCapacity ? s.particle_count : kParticleCapacity;
    for (uint64_t i = 0; i < n; ++i) drawParticle(s, ctx, s.particles[i]);
}
