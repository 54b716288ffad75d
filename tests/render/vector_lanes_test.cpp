// The vector paths against the one-point paths, bit for bit, at every vector width the machine
// has: the shading of splat colours, and the placing of model points.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "game/kinds.h"
#include "render/point_lanes.h"
#include "render/shade_lanes.h"
#include "tests/render/fixture.h"
#include "tests/support/render_scene.h"

namespace {
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
const float denormal = std::numeric_limits<float>::denorm_min();

constexpr SimdLevel kVectorLevels[] = {SimdLevel::sse2, SimdLevel::avx2};

// The same bits, or both NaN.
bool sameFloat(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
}
bool sameVec(Vec3 a, Vec3 b) { return sameFloat(a.x, b.x) && sameFloat(a.y, b.y) && sameFloat(a.z, b.z); }

// A test State and a seeded source of random inputs.
struct RandomLanes : ::testing::Test {
    State& s = resetTestState();
    std::mt19937 rng{2112};

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
};

struct ShadeLanesTest : RandomLanes {
    std::unique_ptr<LightGrid> grid = std::make_unique<LightGrid>();

    // Shadow heights, noise and occlusion around (0..1024, 0..1024), three bees as lights.
    void fillMaps() {
        for (uint32_t row = 0; row < 512; ++row)
            for (uint32_t col = 0; col < 512; ++col) s.map.shadow.at(col, row) = uniform(0.0f, 6.0f);
        for (float& v : s.map.fbm.data) v = uniform(-0.5f, 1.5f);
        for (uint32_t row = 0; row < 64; ++row)
            for (uint32_t col = 0; col < 64; ++col) s.map.ao.at(col, row) = uniform(0.0f, 1.0f);
        std::memset(grid->cells, 0, sizeof grid->cells);
        for (uint32_t k = 0; k < 3; ++k) {
            const Vec3 at{200.0f + 20.0f * static_cast<float>(k), 3.0f, 300.0f};
            scene::spawn(s, 40000 + k, Bee, 0, at);
            grid->cells[(300 >> 4) * 512 + (static_cast<uint32_t>(at.x) >> 4)] = 1u << 20 | k;
            grid->lights[k] = 40000 + k;
        }
    }

    // A coordinate: mostly inside the filled maps, sometimes an edge or outside value.
    float coordinate() {
        static const float edges[] = {0.0f, -0.0f,    -1.0f,   -1e30f, 8191.9f, 8192.0f, 1e30f,  inf,    -inf,
                                      nan,  denormal, 0.4999f, 0.5f,   1.5f,    2.5f,    200.0f, 1023.0f};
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
        if (below(3) == 0) return static_cast<uint16_t>(below(10) + 32 * (10 + below(22)) + 1024 * below(10));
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
            v.ctx.lights = lights ? grid.get() : nullptr;
            for (int round = 0; round < 3000; ++round) {
                const ShadeLanes in = randomLanes(1 + round % ShadeLanes::kCapacity);
                Rgb got[ShadeLanes::kCapacity];
                uint16_t got_555[ShadeLanes::kCapacity];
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
            const auto count = static_cast<uint32_t>(1 + round % PointLanes::capacity);
            for (uint32_t k = 0; k < count; ++k) {
                s.vertex_pos[first + k].pos = vec(-3.0f, 3.0f);
                s.vertex_nor[first + k].nor = vec(-1.0f, 1.0f);
            }
            const math::quat::Quat rot{value(-1.0f, 1.0f), value(-1.0f, 1.0f), value(-1.0f, 1.0f),
                                       value(-1.0f, 1.0f)};
            const Vec3 pos{uniform(-4.0f, 4.0f), uniform(-4.0f, 4.0f), value(-30.0f, 2.0f)};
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
                on_screen +=
                    want.drawn[k] && want.px[k] >= 0 && want.px[k] < 16 && want.py[k] >= 0 && want.py[k] < 16;
            }
        }
        EXPECT_GT(on_screen, 1000u) << "the cases reach the screen";
        EXPECT_GT(drawn, on_screen) << "and go beside it";
    }
}

}  // namespace
