// The vector paths against the one-point paths, bit for bit, at every vector width the machine
// has: the shading of splat colours, the placing of model points and of far terrain samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "game/kinds.h"
#include "render/far_lanes.h"
#include "render/point_lanes.h"
#include "render/shade_lanes.h"
#include "tests/render/fixture.h"
#include "tests/support/render_scene.h"

namespace {
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
const float denormal = std::numeric_limits<float>::denorm_min();

// Only these widths are compared against the point path, and each is skipped where
// simdLevelSupported reports it missing.
constexpr SimdLevel kVectorLevels[] = {SimdLevel::sse2, SimdLevel::avx2};

// The same bits, or both NaN.
bool sameFloat(float a, float b) {
    // Bit equality tells 0.0 from -0.0, and the a != a test lets any NaN match any NaN whatever
    // its payload.
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
}
bool sameVec(Vec3 a, Vec3 b) { return sameFloat(a.x, b.x) && sameFloat(a.y, b.y) && sameFloat(a.z, b.z); }

// A test State and a seeded source of random inputs.
struct RandomLanes : ::testing::Test {
    State& s = resetTestState();
    // The fixed seed makes every run draw the same inputs, so a round and lane number in a failure
    // message points to one reproducible case.
    std::mt19937 rng{2112};

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // The range is inclusive, 0..n-1, so callers must pass n of at least 1.
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
};

struct ShadeLanesTest : RandomLanes {
    std::unique_ptr<LightGrid> grid = std::make_unique<LightGrid>();

    // Shadow heights, noise and occlusion around (0..1024, 0..1024), three bees as lights.
    void fillMaps() {
        // The shadow map gets heights in 0..6, the fbm noise gets -0.5..1.5 and the occlusion map
        // 0..1, over the index ranges filled here.
        for (uint32_t row = 0; row < 512; ++row)
            for (uint32_t col = 0; col < 512; ++col) s.map.shadow.at(col, row) = uniform(0.0f, 6.0f);
        for (float& v : s.map.fbm.data) v = uniform(-0.5f, 1.5f);
        for (uint32_t row = 0; row < 64; ++row)
            for (uint32_t col = 0; col < 64; ++col) s.map.ao.at(col, row) = uniform(0.0f, 1.0f);
        // The grid is cleared before the three lights are entered, so only their cells are
        // non-zero.
        std::memset(grid->cells, 0, sizeof grid->cells);
        for (uint32_t k = 0; k < 3; ++k) {
            const Vec3 at{200.0f + 20.0f * static_cast<float>(k), 3.0f, 300.0f};
            scene::spawn(s, 40000 + k, Bee, 0, at);
            // The cell index is (z>>4)*512 + (x>>4); the bees at x 200, 220 and 240 give row 18
            // and columns 12, 13 and 15, so cells 9228, 9229 and 9231, each carrying its index k
            // in the low bits.
            grid->cells[(300 >> 4) * 512 + (static_cast<uint32_t>(at.x) >> 4)] = 1u << 20 | k;
            // Slot k names the entity spawned on the line above, 40000+k.
            grid->lights[k] = 40000 + k;
        }
    }

    // A coordinate: mostly inside the filled maps, sometimes an edge or outside value.
    float coordinate() {
        static const float edges[] = {0.0f, -0.0f,    -1.0f,   -1e30f, 8191.9f, 8192.0f, 1e30f,  inf,    -inf,
                                      nan,  denormal, 0.4999f, 0.5f,   1.5f,    2.5f,    200.0f, 1023.0f};
        // One draw in eight takes an edge value: zeros of both signs, negatives, huge values,
        // infinities, NaN, a denormal and half-integer boundaries. Otherwise the value is uniform
        // over the filled area.
        if (below(8) == 0) return edges[below(std::size(edges))];
        return uniform(0.0f, 1024.0f);
    }
    float component() {
        static const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, denormal, -denormal, nan, inf, 1e20f};
        if (below(10) == 0) return edges[below(std::size(edges))];
        return uniform(-1.0f, 1.0f);
    }
    float fogValue() {
        static const float edges[] = {0.0f, -0.0f, -5.0f, 4000.0f, 1e30f, nan, inf, denormal};
        if (below(8) == 0) return edges[below(std::size(edges))];
        return uniform(0.2f, 4000.0f);
    }
    // Grass greens (the noise tint) often, any 5:5:5 colour otherwise.
    uint16_t albedo() {
        // Low field 0..9, middle field 10..31 and high field 0..9; the largest result is 9 + 32*31
        // + 1024*9 = 10217.
        if (below(3) == 0) return static_cast<uint16_t>(below(10) + 32 * (10 + below(22)) + 1024 * below(10));
        // Any 15-bit value, so the top bit of the uint16_t stays clear.
        return static_cast<uint16_t>(below(1u << 15));
    }

    ShadeLanes randomLanes(uint32_t count) {
        ShadeLanes in{};
        for (uint32_t l = 0; l < count; ++l) {
            const Vec3 p{coordinate(), uniform(-2.0f, 8.0f), coordinate()};
            const Vec3 n{component(), component(), component()};
            in.add(p, n, albedo(), fogValue(), uniform(-500.0f, 500.0f), fogValue());
        }
        return in;
    }
};

TEST_F(ShadeLanesTest, EveryVectorWidthShadesRandomPointsLikeThePointByPointPath) {
    fillMaps();
    TinyView v(s, 0, {500.0f, 120.0f, 500.0f});
    for (SimdLevel level : kVectorLevels) {
        if (!simdLevelSupported(level)) {
            std::printf("[ skipped  ] %s: not on this machine\n", simdLevelName(level));
            continue;
        }
        for (const bool lights : {false, true}) {
            // Each level runs with no light grid and with the three-bee grid, so both the lit
            // branch and the unlit branch are compared.
            v.ctx.lights = lights ? grid.get() : nullptr;
            for (int round = 0; round < 3000; ++round) {
                // The lane count cycles from 1 to kCapacity, so every partial fill is shaded, not
                // only full sets of lanes.
                const ShadeLanes in = randomLanes(1 + round % ShadeLanes::kCapacity);
                Rgb got[ShadeLanes::kCapacity];
                uint16_t got_555[ShadeLanes::kCapacity];
                // The same entry point is called with Rgb and with 5:5:5 outputs, and both must
                // agree with shadeWithFog on the same lanes.
                shadeLanesAt(level, v.ctx, in, got);
                shadeLanesAt(level, v.ctx, in, got_555);
                for (uint32_t l = 0; l < in.count; ++l) {
                    const Vec3 p{in.px[l], in.py[l], in.pz[l]}, n{in.nx[l], in.ny[l], in.nz[l]};
                    const Rgb want = shadeWithFog(v.ctx, p, n, decode555(in.albedo[l]), in.fog_t[l], in.fog_dy[l],
                                                  in.fog_t0[l]);
                    ASSERT_TRUE(sameFloat(got[l].r, want.r) && sameFloat(got[l].g, want.g) &&
                                sameFloat(got[l].b, want.b))
                        << simdLevelName(level) << " round " << round << " lane " << l << ": p " << p.x << " "
                        << p.y << " " << p.z << " n " << n.x << " " << n.y << " " << n.z << " albedo "
                        << in.albedo[l] << " got " << got[l].r << " " << got[l].g << " " << got[l].b << " want "
                        << want.r << " " << want.g << " " << want.b;
                    // The packed output must equal encode555 of the point-path colour, so any
                    // rounding in the vector packing is checked too.
                    ASSERT_EQ(got_555[l], encode555(want)) << simdLevelName(level) << " round " << round;
                }
            }
        }
    }
}

// The debug modes and the bake's context take the point-by-point path at every width.
TEST_F(ShadeLanesTest, DebugModesAndTheBakeShadePointByPoint) {
    fillMaps();
    TinyView v(s, 0, {500.0f, 120.0f, 500.0f});
    GBuffer g{};
    const ShadeLanes in = randomLanes(ShadeLanes::kCapacity);
    for (SimdLevel level : kVectorLevels) {
        if (!simdLevelSupported(level)) continue;
        // Modes 1 to 4, each with and without a GBuffer, are compared with the scalar level and
        // not with shadeWithFog.
        for (const uint8_t mode : {1, 2, 3, 4}) {
            for (GBuffer* gbuffer : {static_cast<GBuffer*>(nullptr), &g}) {
                v.ctx.mode = mode;
                v.ctx.gbuffer = gbuffer;
                uint16_t got[ShadeLanes::kCapacity], want[ShadeLanes::kCapacity];
                shadeLanesAt(level, v.ctx, in, got);
                shadeLanesAt(SimdLevel::scalar, v.ctx, in, want);
                for (uint32_t l = 0; l < in.count; ++l) EXPECT_EQ(got[l], want[l]) << int(mode) << " " << l;
            }
        }
    }
}

struct PointLanesTest : RandomLanes {
    float value(float lo, float hi) {
        static const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, denormal, -denormal,
                                      nan,  inf,   -inf, 1e30f, -1e30f};
        // One draw in twelve takes an edge value, infinities and ±1e30 included, so placement sees
        // overflowing and NaN inputs.
        if (below(12) == 0) return edges[below(std::size(edges))];
        return uniform(lo, hi);
    }
    Vec3 vec(float lo, float hi) { return {value(lo, hi), value(lo, hi), value(lo, hi)}; }
};

TEST_F(PointLanesTest, EveryVectorWidthPlacesRandomPointsLikeThePointByPointPath) {
    TinyView v(s, 0);
    constexpr uint64_t first = 1000;
    for (SimdLevel level : kVectorLevels) {
        if (!simdLevelSupported(level)) {
            std::printf("[ skipped  ] %s: not on this machine\n", simdLevelName(level));
            continue;
        }
        uint64_t drawn = 0, on_screen = 0;
        for (int round = 0; round < 4000; ++round) {
            // The count cycles from 1 to PointLanes::capacity, so tail lanes past count are never
            // compared.
            const auto count = static_cast<uint32_t>(1 + round % PointLanes::capacity);
            for (uint32_t k = 0; k < count; ++k) {
                s.vertex_pos[first + k].pos = vec(-3.0f, 3.0f);
                s.vertex_nor[first + k].nor = vec(-1.0f, 1.0f);
            }
            // The quaternion is neither normalised nor free of edge values, so the vector path
            // must match the point path even for rotations that are not unit length.
            const math::quat::Quat rot{value(-1.0f, 1.0f), value(-1.0f, 1.0f), value(-1.0f, 1.0f),
                                       value(-1.0f, 1.0f)};
            const Vec3 pos{uniform(-4.0f, 4.0f), uniform(-4.0f, 4.0f), value(-30.0f, 2.0f)};
            // One round in four moves the camera off the origin, so both the zero offset and a
            // random offset are exercised.
            v.ctx.camera = below(4) == 0 ? vec(-1.0f, 1.0f) : Vec3{0, 0, 0};
            PointLanes got, want;
            placePointLanes(level, v.ctx, pos, rot, first, count, got);
            placePointLanes(SimdLevel::scalar, v.ctx, pos, rot, first, count, want);
            for (uint32_t k = 0; k < count; ++k) {
                ASSERT_EQ(got.drawn[k], want.drawn[k])
                    << simdLevelName(level) << " round " << round << " lane " << k;
                ASSERT_TRUE(sameVec(got.p[k], want.p[k]) && sameVec(got.n[k], want.n[k]) &&
                            sameFloat(got.z[k], want.z[k]))
                    << simdLevelName(level) << " round " << round << " lane " << k;
                ASSERT_EQ(got.px[k], want.px[k]) << simdLevelName(level) << " round " << round << " lane " << k;
                ASSERT_EQ(got.py[k], want.py[k]) << simdLevelName(level) << " round " << round << " lane " << k;
                drawn += want.drawn[k] ? 1 : 0;
                // A point counts as on screen when drawn and inside pixels 0..15 on both axes.
                on_screen +=
                    want.drawn[k] && want.px[k] >= 0 && want.px[k] < 16 && want.py[k] >= 0 && want.py[k] < 16;
            }
        }
        // These totals show that the random cases both land inside that window and fall outside
        // it, so neither branch goes untested.
        EXPECT_GT(on_screen, 1000u) << "the cases reach the screen";
        EXPECT_GT(drawn, on_screen) << "and go beside it";
    }
}

struct FarLanesTest : PointLanesTest {
    // Chunk centres on the map, at its borders and off it.
    float centre() {
        static const float edges[] = {32.0f,  8160.0f, 8191.0f, 8192.0f, 8224.0f, 0.0f, -0.0f,
                                      -32.0f, 1e30f,   -1e30f,  inf,     -inf,    nan};
        if (below(6) == 0) return edges[below(std::size(edges))];
        return uniform(0.0f, 8192.0f);
    }
    uint32_t samplesPerSide() {
        static const uint32_t sides[] = {1, 2, 3, 6, 7, 8, 9, 12, 25, 64, 255, 256};
        // One draw in three takes any count in 1..256; otherwise a listed count, which includes 1
        // and 256.
        return below(3) == 0 ? 1 + below(256) : sides[below(std::size(sides))];
    }
    float height() {
        static const float edges[] = {0.0f, -0.0f, -500.0f, 3000.0f, 1e30f, -1e30f, denormal};
        if (below(40) == 0) return edges[below(std::size(edges))];
        return uniform(-20.0f, 300.0f);
    }
    // Random heights and normal bytes under every texel the grid's samples read.
    void fillTexels(const FarGrid& grid) {
        // Starting lo at 4095 and hi at 0 lets the min and max below find the texel span that the
        // samples' t and t1 touch on each axis.
        int32_t lo[2] = {4095, 4095}, hi[2] = {0, 0};
        const float centres[2] = {grid.center_x, grid.center_z};
        for (uint32_t k = 0; k < grid.n; ++k) {
            for (int a = 0; a < 2; ++a) {
                const FarAxis axis = farAxis(centres[a], grid.inv_n, k);
                lo[a] = std::min(lo[a], axis.t);
                hi[a] = std::max(hi[a], axis.t1);
            }
        }
        // Rows follow the z axis (index 1) and columns follow the x axis (index 0), matching the
        // order of centres.
        for (int32_t row = lo[1]; row <= hi[1]; ++row) {
            for (int32_t col = lo[0]; col <= hi[0]; ++col) {
                s.map.height.at(col, row) = height();
                s.map.normal.at(col, row)[0] = static_cast<uint8_t>(below(256));
                s.map.normal.at(col, row)[1] = static_cast<uint8_t>(below(256));
            }
        }
    }
    // The camera somewhere around the chunk, looking any way.
    void aim(RenderContext& ctx, const FarGrid& grid) {
        // Non-finite centres would make the camera non-finite, so those grids are viewed from a
        // fixed on-map base instead.
        const bool on_map = std::isfinite(grid.center_x) && std::isfinite(grid.center_z);
        const Vec3 base = on_map ? Vec3{grid.center_x, 100.0f, grid.center_z} : Vec3{4000.0f, 100.0f, 4000.0f};
        ctx.camera = base + vec(-400.0f, 400.0f);
        // Only forward is normalised, while right and up stay random and unrelated, so both paths
        // must agree even for a skewed basis.
        ctx.forward = normalize(vec(-1.0f, 1.0f));
        ctx.right = vec(-1.0f, 1.0f);
        ctx.up = vec(-1.0f, 1.0f);
        ctx.near = 0.22f;
        ctx.far = 4000.0f;
    }
};

// Every field is compared in each lane: floats by their bits, and pixel and texel indices by their
// values.
bool sameSample(const FarSamples& a, const FarSamples& b, uint32_t l) {
    return sameFloat(a.x[l], b.x[l]) && sameFloat(a.z[l], b.z[l]) && sameFloat(a.h[l], b.h[l]) &&
           sameFloat(a.nx[l], b.nx[l]) && sameFloat(a.ny[l], b.ny[l]) && sameFloat(a.nz[l], b.nz[l]) &&
           sameFloat(a.t[l], b.t[l]) && a.px[l] == b.px[l] && a.py[l] == b.py[l] && a.texel[l] == b.texel[l];
}

// Samples behind the camera, off screen, at the map's border and off it, and exactly at the
// near and far planes (the planes are moved onto sample depths).
TEST_F(FarLanesTest, EveryVectorWidthPlacesRandomFarSamplesLikeTheOneSamplePath) {
    TinyView v(s, 0);
    for (SimdLevel level : kVectorLevels) {
        if (!simdLevelSupported(level)) {
            std::printf("[ skipped  ] %s: not on this machine\n", simdLevelName(level));
            continue;
        }
        uint64_t drawn = 0, on_screen = 0, at_plane = 0;
        for (int round = 0; round < 3000; ++round) {
            const uint32_t n = samplesPerSide();
            static const float biases[] = {-1.0f, -2.5f, -5.0f, -10.0f, -15.0f, -20.0f, -25.0f};
            // The grid gets a centre for each axis, inv_n = 1/n, a bias from the list, and n
            // samples per side.
            const FarGrid grid{centre(), centre(), 1.0f / static_cast<float>(n), biases[below(7)], n};
            fillTexels(grid);
            aim(v.ctx, grid);
            // For example, with n = 3 there are 9 samples, so count lies in 1..min(9, kCapacity),
            // and first in 0..9-count, so first+count never passes n*n.
            const uint32_t count = 1 + below(std::min<uint32_t>(n * n, FarSamples::kCapacity));
            const uint32_t first = below(n * n - count + 1);
            FarSamples got, want;
            placeFarSamples(SimdLevel::scalar, v.ctx, grid, first, count, want);
            // In one round in three, near and far are moved onto the depths of two of the samples,
            // with far kept at least as large as near. The scalar path then runs again, so want
            // reflects the new planes.
            if (below(3) == 0) {
                v.ctx.near = want.t[below(count)];
                v.ctx.far = std::max(v.ctx.near, want.t[below(count)]);
                placeFarSamples(SimdLevel::scalar, v.ctx, grid, first, count, want);
                // Here drawn is a bitmask with one bit per lane, and only drawn samples that lie
                // exactly on a plane are counted.
                for (uint32_t l = 0; l < count; ++l)
                    at_plane += (want.t[l] == v.ctx.near || want.t[l] == v.ctx.far) && ((want.drawn >> l) & 1);
            }
            placeFarSamples(level, v.ctx, grid, first, count, got);
            // The whole drawn mask is compared at once, so a wrong bit in any lane fails before
            // the per-sample fields are checked.
            ASSERT_EQ(got.drawn, want.drawn) << simdLevelName(level) << " round " << round;
            for (uint32_t l = 0; l < count; ++l) {
                ASSERT_TRUE(sameSample(got, want, l)) << simdLevelName(level) << " round " << round << " sample "
                                                      << first + l << " of " << n << " x " << n;
                // sample(l) gathers one lane into a FarSample, whose drawn is a single flag rather
                // than the mask.
                const FarSample one = want.sample(l);
                drawn += one.drawn;
                on_screen += one.drawn && one.px >= 0 && one.px < 16 && one.py >= 0 && one.py < 16;
            }
        }
        EXPECT_GT(on_screen, 500u) << "the cases reach the screen";
        EXPECT_GT(drawn, on_screen) << "and go beside it";
        // The count must pass 100 so that the plane moves above really put samples on the near and
        // far planes.
        EXPECT_GT(at_plane, 100u) << "and lie on the near and far planes";
    }
}

}  // namespace
