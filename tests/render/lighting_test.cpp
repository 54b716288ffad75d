// The lighting model, the LOD ladder and the occlusion test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "game/kinds.h"
#include "render/render.h"
#include "tests/render/fixture.h"
#include "tests/support/render_scene.h"

namespace {
// A quiet NaN that the tests below pass in place of coordinates, hues, sizes and positions to
// check that each function still returns a defined value.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Each test starts from freshly reset shared state, with statistics switched on through the global
// stats_enabled.
struct Lighting : ::testing::Test {
    State& s = resetTestState();
    Lighting() { stats_enabled = 1.0f; }
};

// The shadow texel for world (x, z) sits at (x / 2, z / 2), so (20, 40) reads texel (10, 20).
// Visibility falls linearly from 1 to 0 as the stored value rises from 1.2 to 3.5 above the height
// y. The midpoint (1.2 + 3.5) / 2 = 2.35 gives 0.5.
TEST_F(Lighting, SunVisibilityRamp) {
    map::Map& m = s.map;
    m.shadow.at(10, 20) = 1.2f;
    EXPECT_EQ(sunVisibility(m, 20.0f, 40.0f, 0.0f), 1.0f);
    m.shadow.at(10, 20) = 3.5f;
    EXPECT_EQ(sunVisibility(m, 20.0f, 40.0f, 0.0f), 0.0f);
    m.shadow.at(10, 20) = 3.6f;
    EXPECT_EQ(sunVisibility(m, 20.0f, 40.0f, 0.0f), 0.0f);
    m.shadow.at(10, 20) = 2.35f;
    EXPECT_NEAR(sunVisibility(m, 20.0f, 40.0f, 0.0f), 0.5f, 1e-6f);
    // Rounded to the nearest texel coordinate, halves to even: 20.5 -> 20 -> column 10.
    EXPECT_NEAR(sunVisibility(m, 20.5f, 40.0f, 0.0f), 0.5f, 1e-6f);
    // Coordinates past either end of the map, and NaN, give 0.
    EXPECT_EQ(sunVisibility(m, 8192.0f, 40.0f, -100.0f), 0.0f);
    EXPECT_EQ(sunVisibility(m, -0.1f, 40.0f, -100.0f), 0.0f);
    EXPECT_EQ(sunVisibility(m, nan, 40.0f, -100.0f), 0.0f);
    // 8191.6 would round to 8192 and texel 4096, one past the last. The read is held to column
    // 4095, which shows in the result changing with y: 100 - 0 is fully shadowed and 100 - 99 = 1
    // is fully lit.
    m.shadow.at(4095, 3) = 100.0f;
    EXPECT_EQ(sunVisibility(m, 8191.6f, 6.0f, 0.0f), 0.0f);  // reads column 4095
    EXPECT_EQ(sunVisibility(m, 8191.6f, 6.0f, 99.0f), 1.0f);
}

// Noise texels are 128 world units apart, so texel 1 is at 128. 192 lies half way between texels 1
// and 2, giving (1 + 3) / 2 = 2.
TEST_F(Lighting, NoiseSampleIsBilinearAndClampedAtTheEdge) {
    map::Map& m = s.map;
    m.fbm.at(1, 1) = 1.0f;
    m.fbm.at(2, 1) = 3.0f;
    EXPECT_EQ(sampleFbm(m, 128.0f, 128.0f), 1.0f);
    EXPECT_EQ(sampleFbm(m, 192.0f, 128.0f), 2.0f);
    m.fbm.at(63, 63) = 5.0f;
    // 8192 / 128 = 64 is past the 64 x 64 grid and is held to texel 63. At 8150 (63.67) the
    // missing neighbour is replaced by texel 63 itself, so the blend stays 5.
    EXPECT_EQ(sampleFbm(m, 8192.0f, 8192.0f), 5.0f);
    EXPECT_EQ(sampleFbm(m, 8150.0f, 8150.0f), 5.0f);  // the last texel pairs with itself
    EXPECT_TRUE(std::isfinite(sampleFbm(m, -50.0f, 1e20f)));
}

// With s = v = 0.5 the smallest channel is 0.25. Hue 1.0 lands in a sector of its own, with blue
// 0.5, while hue 0.0 has blue 0.25, so 1.0 is not wrapped to 0.
TEST_F(Lighting, HsvSectors) {
    const Rgb last = hsvToRgb({1.0f, 0.5f, 0.5f});
    EXPECT_EQ(last.r, 0.5f);
    EXPECT_EQ(last.g, 0.25f);
    EXPECT_EQ(last.b, 0.5f);
    const Rgb zero = hsvToRgb({0.0f, 0.5f, 0.5f});
    EXPECT_EQ(zero.r, 0.5f);
    EXPECT_EQ(zero.b, 0.25f);
    const Rgb bad = hsvToRgb({nan, 0.5f, 0.5f});
    (void)bad;  // no sector for NaN: a defined colour, no crash
}

// One light at a given distance from the shaded point, and the expected multiple of its colour
// added to the base.
struct GainCase {
    const char* name;
    uint8_t kind;
    float timer;
    float distance;
    float gain;  // multiple of the light colour
};

// Bee gains match radius / distance - 1 clamped to [0, 2], as spelled out in the next test. At 8
// away that is 1, at 16 away 0, and at distance 0 it is held at 2. An explosion's gain also
// depends on its timer, and a spent one gives nothing.
TEST_F(Lighting, PointLightGains) {
    auto grid = std::make_unique<LightGrid>();
    TinyView v(s, 0);
    v.ctx.lights = grid.get();
    const GainCase cases[] = {
        {"bee at the point", Bee, 1.0f, 0.0f, 2.0f},
        {"bee 8 away", Bee, 1.0f, 8.0f, 1.0f},
        {"bee 16 away", Bee, 1.0f, 16.0f, 0.0f},
        {"bee 20 away", Bee, 1.0f, 20.0f, 0.0f},
        {"explosion half gone", Explosion, 0.5f, 4.0f, 1.0f},
        {"explosion spent", Explosion, 0.0f, 1.0f, 0.0f},
        {"torch bearer", Man, 1.0f, 8.0f, 1.0f},
    };
    for (const GainCase& c : cases) {
        // The same entity id is re-spawned for every case, so the grid's light list always names
        // it.
        const uint64_t a = 20000;
        scene::spawn(s, a, c.kind, 0, {1000.0f + c.distance, 50.0f, 1000.0f});
        s.res[a].timer = c.timer;
        std::memset(grid->cells, 0, sizeof grid->cells);
        // The cell index is row (z >> 4) times 512 plus column (x >> 4). The entry packs the list
        // length in the bits from 20 up and the first list index, here 7, in the low 20 bits.
        grid->cells[(1000 >> 4) * 512 + ((1000 + static_cast<uint32_t>(c.distance)) >> 4)] = 1u << 20 | 7;
        grid->lights[7] = a;
        const Rgb light = addPointLights(v.ctx, {1000.0f, 50.0f, 1000.0f}, {0.1f, 0.2f, 0.3f});
        // A kind that emits no light of its own, such as the torch bearer, is lit with the Torch
        // row's colour.
        const KindInfo& row = kindInfo(c.kind).emits_light ? kindInfo(c.kind) : kindInfo(Torch);
        EXPECT_NEAR(light.r, 0.1f + c.gain * row.light_color.x, 1e-6f) << c.name;
        EXPECT_NEAR(light.g, 0.2f + c.gain * row.light_color.y, 1e-6f) << c.name;
        EXPECT_NEAR(light.b, 0.3f + c.gain * row.light_color.z, 1e-6f) << c.name;
    }
    // Cells beyond the map's border are skipped; a list past its capacity is not read.
    grid->cells[0] = 4095u << 20 | 10000;
    const Rgb edge = addPointLights(v.ctx, {1.0f, 0.0f, 1.0f}, {0, 0, 0});
    EXPECT_TRUE(std::isfinite(edge.r));
    // A NaN position returns the base colour unchanged.
    const Rgb none = addPointLights(v.ctx, {nan, 0.0f, 1.0f}, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(none.r, 0.5f);
}

// One Bee listed alone in each of the given cells; returns the light sum at p.
struct NeighbourCase {
    const char* name;
    Vec3 p;
    struct Light {
        uint32_t col, row;
        Vec3 pos;
    } lights[9];
    // The first entries are the ones read. A light that is not read must not change the sum.
    uint32_t reached;  // how many of the lights, from the first, lie in p's 3 x 3 cells
};

// The sums are compared with EXPECT_EQ, so the lights must be added in the same order the code
// visits them. The three gains come from radius / distance - 1 at distances 0, 9 and 9√2.
TEST_F(Lighting, PointLightsComeFromTheNineCellsInTheirOrder) {
    auto grid = std::make_unique<LightGrid>();
    TinyView v(s, 0);
    v.ctx.lights = grid.get();
    // Column offset outer, row offset inner; distances 0, 9 and 12.7 give three gains.
    const NeighbourCase inner{"inside the grid",
                              {168, 0, 168},
                              {{9, 9, {159, 0, 159}},
                               {9, 10, {159, 0, 168}},
                               {9, 11, {159, 0, 177}},
                               {10, 9, {168, 0, 159}},
                               {10, 10, {168, 0, 168}},
                               {10, 11, {168, 0, 177}},
                               {11, 9, {177, 0, 159}},
                               {11, 10, {177, 0, 168}},
                               {11, 11, {177, 0, 177}}},
                              9};
    // Beyond the first and last column the cell index would wrap into the neighbouring row.
    const NeighbourCase first{"first column",
                              {5, 0, 168},
                              {{0, 9, {5, 0, 159}},
                               {0, 10, {5, 0, 168}},
                               {0, 11, {5, 0, 177}},
                               {1, 9, {14, 0, 159}},
                               {1, 10, {14, 0, 168}},
                               {1, 11, {14, 0, 177}},
                               {511, 9, {5, 0, 168}},
                               {511, 10, {5, 0, 168}},
                               {511, 11, {5, 0, 168}}},
                              6};
    const NeighbourCase last{"last column",
                             {8190, 0, 168},
                             {{510, 9, {8181, 0, 159}},
                              {510, 10, {8181, 0, 168}},
                              {510, 11, {8181, 0, 177}},
                              {511, 9, {8190, 0, 159}},
                              {511, 10, {8190, 0, 168}},
                              {511, 11, {8190, 0, 177}},
                              {0, 10, {8190, 0, 168}},
                              {0, 11, {8190, 0, 168}},
                              {0, 12, {8190, 0, 168}}},
                             6};
    for (const NeighbourCase& c : {inner, first, last}) {
        std::memset(grid->cells, 0, sizeof grid->cells);
        // Each of the nine cells lists one bee, with ids 30000 + k and list index k.
        for (uint32_t k = 0; k < 9; ++k) {
            scene::spawn(s, 30000 + k, Bee, 0, c.lights[k].pos);
            grid->cells[c.lights[k].row * 512 + c.lights[k].col] = 1u << 20 | k;
            grid->lights[k] = 30000 + k;
        }
        Rgb want{0.1f, 0.2f, 0.3f};
        const Vec3 colour = kindInfo(Bee).light_color;
        // The expected sum repeats the clamped-gain formula in the same order, so float rounding
        // matches bit for bit.
        for (uint32_t k = 0; k < c.reached; ++k) {
            float g = kindInfo(Bee).light_radius / length(c.lights[k].pos - c.p) - 1.0f;
            g = std::min(std::max(g, 0.0f), 2.0f);
            want = {want.r + g * colour.x, want.g + g * colour.y, want.b + g * colour.z};
        }
        const Rgb got = addPointLights(v.ctx, c.p, {0.1f, 0.2f, 0.3f});
        EXPECT_EQ(got.r, want.r) << c.name;
        EXPECT_EQ(got.g, want.g) << c.name;
        EXPECT_EQ(got.b, want.b) << c.name;
    }
}

// Ambient occlusion is set to 1 and the noise to 0.4 everywhere, so the tint hue is 0.2916 * 0.4 +
// 0.055. The normal points straight up, so the sky weight is 1.
TEST_F(Lighting, GrassTintOnlyInLitModeAndOnlyForGreenDominantColours) {
    for (uint32_t i = 0; i < 512 * 512; ++i) s.map.ao.data[i] = 1.0f;
    for (uint32_t i = 0; i < 64 * 64; ++i) s.map.fbm.data[i] = 0.4f;
    TinyView v(s, 0, {500, 100, 500});
    const Vec3 p{500, 10, 490}, n{0, 1, 0};
    const Rgb green = shadeVertex(v.ctx, p, n, 1.0f, decode555(31 << 5));
    const Rgb dark_green = shadeVertex(v.ctx, p, n, 1.0f, decode555(20 << 5));
    // Full green (g 31) and darker green (g 20) are both green-dominant, so both are replaced by
    // the same tint.
    EXPECT_EQ(green.r, dark_green.r);  // both replaced by the same noise colour
    EXPECT_EQ(green.g, dark_green.g);
    const Rgb tint = hsvToRgb({0.2916f * 0.4f + 0.055f, 0.5f, 0.5f});
    const float sun = 0.21693046f;
    const float light_g = v.ctx.ground.y + 1.0f * (v.ctx.sky.y - v.ctx.ground.y) + sun * v.ctx.sun.y;
    EXPECT_NEAR(green.g, tint.g * light_g, 1e-6f);
    const Rgb olive = shadeVertex(v.ctx, p, n, 1.0f, decode555(20 | 20 << 5));
    EXPECT_NEAR(olive.g, channel_levels[20] * light_g, 1e-6f);  // equal red and green: no tint
    // Mode 1 returns the decoded albedo unlit: pure green stays g 1 and r 0.
    v.ctx.mode = 1;
    const Rgb plain = shadeVertex(v.ctx, p, n, 1.0f, decode555(31 << 5));
    EXPECT_EQ(plain.g, 1.0f);
    EXPECT_EQ(plain.r, 0.0f);
}

// A point 4000 units away at the camera's height, shaded with distance 4000, comes out as pure fog
// colour in mode 0.
TEST_F(Lighting, FogAtFarAndOtherModes) {
    for (uint32_t i = 0; i < 512 * 512; ++i) s.map.ao.data[i] = 1.0f;
    TinyView v(s, 0, {500, 100, 500});
    const Vec3 p{500, 100, 500 - 4000.0f}, n{0, 1, 0};
    const Rgb far0 = shadeVertex(v.ctx, p, n, 4000.0f, decode555(0x1234));
    // Fog colour weight 0.5 at the camera's height: half way from ground to sky.
    EXPECT_NEAR(far0.r, v.ctx.ground.x + 0.5f * (v.ctx.sky.x - v.ctx.ground.x), 1e-6f);
    EXPECT_NEAR(far0.b, v.ctx.ground.z + 0.5f * (v.ctx.sky.z - v.ctx.ground.z), 1e-6f);
    // In mode 2 the far point gives the sky colour.
    v.ctx.mode = 2;
    const Rgb far2 = shadeVertex(v.ctx, p, n, 4000.0f, decode555(0x1234));
    EXPECT_NEAR(far2.r, v.ctx.sky.x, 1e-6f);
    const Rgb near2 = shadeVertex(v.ctx, p, {0, 0, -1}, 0.0f, decode555(0x1234));
    EXPECT_NEAR(near2.r, 0.5f * (0.5f * 0.97618705f + 0.5f), 1e-7f);
    // Mode 3 gives the same 555 colour (15, 31, 15) for a black albedo. Mode 7 matches it, so only
    // the mode's low two bits are used.
    v.ctx.mode = 3;
    EXPECT_EQ(encode555(shadeVertex(v.ctx, p, n, 10.0f, decode555(0))), 15 + 32 * 31 + 1024 * 15);
    v.ctx.mode = 7;  // only the low two bits count
    EXPECT_EQ(encode555(shadeVertex(v.ctx, p, n, 10.0f, decode555(0))), 15 + 32 * 31 + 1024 * 15);
}

// The shadow texel (250, 250) covers the point (500, 0, 500), and its high value puts the point in
// full shadow. Once a g-buffer is attached the same point shades brighter, so shadows are not
// applied while baking.
TEST_F(Lighting, BakeContextIgnoresShadows) {
    for (uint32_t i = 0; i < 512 * 512; ++i) s.map.ao.data[i] = 1.0f;
    s.map.shadow.at(250, 250) = 1000.0f;
    TinyView v(s, 0, {500, 100, 520});
    const Vec3 p{500, 0, 500}, n{0, 0, -1};
    const Rgb shadowed = shadeVertex(v.ctx, p, n, 20.0f, decode555(0x7FFF));
    GBuffer g{};
    v.ctx.gbuffer = &g;
    const Rgb lit = shadeVertex(v.ctx, p, n, 20.0f, decode555(0x7FFF));
    EXPECT_GT(lit.r, shadowed.r);
}

// lodS multiplies its arguments (1.5 * 5 = 7.5) but never goes below 1, and NaN gives 1.
TEST(Lod, LadderAndSplatSize) {
    const float s = lodS(1.5f, 5.0f);
    EXPECT_EQ(s, 7.5f);
    EXPECT_EQ(lodS(0.1f, 1.0f), 1.0f);
    EXPECT_EQ(lodS(nan, 1.0f), 1.0f);
    const float hh = 192.0f;
    // Each level halves the height: 192 is level 0, 96 is 1, and 3 is 6. Just under 3 (2.9) is 7,
    // and 50 falls between 48 and 96, so it is 2. NaN is 0.
    EXPECT_EQ(lodLevel(hh, s, 32), 0u);
    EXPECT_EQ(lodLevel(hh / 2, s, 32), 1u);
    EXPECT_EQ(lodLevel(hh / 64, s, 32), 6u);
    EXPECT_EQ(lodLevel(2.9f, s, 32), 7u);
    EXPECT_EQ(lodLevel(nan, s, 32), 0u);
    EXPECT_EQ(lodLevel(50.0f, s, 32), 2u);
    // A last argument of 1 adds one to the size compared with 2: 7.5 becomes 8.5 and 50 becomes
    // 51. A NaN first argument leaves just s.
    EXPECT_EQ(splatSize(0, 0, s, 2), 7.5f);
    EXPECT_EQ(splatSize(0, 0, s, 1), 8.5f);
    EXPECT_EQ(splatSize(3, 4, s, 2), 50.0f);
    EXPECT_EQ(splatSize(3, 4, s, 1), 51.0f);
    EXPECT_EQ(splatSize(nan, 0, 1.5f, 3), 1.5f);
    // splatSize(0, 0, 1.5, 1) is 2.5, and splatSide rounds halves to even, so the side is 2.
    EXPECT_EQ(splatSide(splatSize(0, 0, 1.5f, 1)), 2u);
    EXPECT_EQ(splatSide(splatSize(1.0f, 0.5f, 1.5f, 2)), 2u);
    EXPECT_EQ(splatSide(splatSize(1.0f, 0.5f, 1.5f, 1)), 3u);
}

struct OcclusionCase {
    const char* name;
    float hm, nx, ny;
    bool gbuffer;
    bool visible;
};

// InstanceView holds a screen position, an offset (nx, ny) and a size. The test asks whether the
// instance may be visible against the 16 x 16 depth buffer. A bake context, NaN size and sizes of
// 70 or more always pass.
TEST(Occlusion, Cases) {
    State& s = resetTestState();
    TinyView v(s);
    GBuffer g{};
    const OcclusionCase cases[] = {
        {"below one pixel at the centre", 0.5f, 0, 0, false, false},
        {"below one pixel at column 0", 0.5f, -1.0f, 0, false, true},
        {"block reaches the border", 69.9f, 0, 0, false, true},
        {"size 70 is not tested", 70.0f, 0, 0, false, true},
        {"bake context", 0.5f, 0, 0, true, true},
        {"block over a clear buffer", 4.0f, 0, 0, false, true},
        {"not a number", nan, 0, 0, false, true},
    };
    for (const OcclusionCase& c : cases) {
        v.ctx.gbuffer = c.gbuffer ? &g : nullptr;
        InstanceView iv{10.0f, 10.0f, c.nx, c.ny, c.hm};
        EXPECT_EQ(occlusionVisible(v.ctx, iv, 1.0f), c.visible) << c.name;
    }
    v.ctx.gbuffer = nullptr;
    // A 4 x 4 block at columns and rows 6..9, all nearer than t0 - r = 9: hidden.
    for (uint64_t y = 6; y < 10; ++y)
        for (uint64_t x = 6; x < 10; ++x) v.ctx.depth[y * 16 + x] = 2.0f;
    // With depth 2 over the whole block, no texel is farther than 9, so the instance counts as
    // hidden.
    InstanceView iv{10.0f, 10.0f, 0, 0, 4.0f};
    EXPECT_FALSE(occlusionVisible(v.ctx, iv, 1.0f));
    v.ctx.depth[9 * 16 + 9] = 9.5f;
    EXPECT_TRUE(occlusionVisible(v.ctx, iv, 1.0f));
    v.ctx.depth[9 * 16 + 9] = 9.0f;  // equal to t0 - r: not farther
    EXPECT_FALSE(occlusionVisible(v.ctx, iv, 1.0f));
}

}  // namespace
