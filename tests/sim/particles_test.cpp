/*
 * Checks particle splatting into a 16-column TinyFrame, particle sun visibility, particle shading
 * against surface shading, and the particle store's append, ageing and random-in-ball draws.
 * Drawing tests place particles with onScreen so they project onto a chosen pixel, use mode 1 so
 * the pixel takes the particle's own colour, and read 0x1234 wherever nothing was written. Shading
 * tests compare float bit patterns, so any rounding difference fails.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "render/render.h"
#include "sim/particles.h"
#include "tests/sim/tiny_frame.h"
#include "tests/support/test_state.h"

namespace {

// World point ten units ahead that projects onto screen position (px, py) of a TinyFrame.
Vec3 onScreen(const TinyFrame& f, float px, float py) {
    // Inverts the pinhole projection about (4096, 10, 4096) looking along -z: a screen offset px -
    // center_x becomes a world offset scaled by z / focal_x, and y takes a minus because screen
    // rows grow downward.
    const float z = 10.0f;
    return {4096.0f + (px - f.ctx.center_x) * z / f.ctx.focal_x, 10.0f - (py - f.ctx.center_y) * z / f.ctx.focal_y,
            4096.0f - z};
}

State& particleWorld() {
    State& s = resetTestState();
    s.look_dir = {0.0f, 0.0f, -1.0f};
    return s;
}

TEST(Particles, SideByLifeBordersDepthAndCounters) {
    State& s = particleWorld();
    // stats_enabled is a global; the test sets it back to 0 at the end so other tests count
    // nothing.
    stats_enabled = 1.0f;
    TinyFrame f(s);
    f.ctx.mode = 1;  // albedo: the pixel shows the particle's own colour
    s.particle_count = 4;
    s.particles[0] = Particle{2.0f, onScreen(f, 5, 5), {}, {1.0f, 0.0f, 0.0f}, 1};  // 2 x 2 block ending at (5, 5)
    s.particles[1] = Particle{0.5f, onScreen(f, 10, 2), {}, {0.0f, 1.0f, 0.0f}, 1};  // one pixel
    s.particles[2] = Particle{2.0f, onScreen(f, 0, 3), {}, {1.0f, 1.0f, 1.0f}, 1};   // block would reach column -1
    s.particles[3] = Particle{0.5f, {4096.0f, 10.0f, 4200.0f}, {}, {1.0f, 1.0f, 1.0f}, 1};  // behind
    f.depth[2 * 16 + 10] = 5.0f;  // nearer geometry hides the single pixel
    drawParticles(s, f.ctx);
    for (int y : {4, 5})
        for (int x : {4, 5}) EXPECT_EQ(f.color[y * 16 + x], 31) << x << "," << y;
    EXPECT_EQ(f.color[2 * 16 + 10], 0x1234);
    // The block at column 0 would reach column -1, so it is dropped whole rather than clipped, and
    // (0, 3) keeps 0x1234.
    EXPECT_EQ(f.color[3 * 16 + 0], 0x1234);
    // The counters include the hidden pixel and the dropped block; only the particle behind the
    // camera is left out, giving 3 splats, 4 + 1 + 4 pixels, two of side 2 and one of side 1.
    EXPECT_EQ(s.stat_splats, 3u);
    EXPECT_EQ(s.stat_pixels, 4u + 1u + 4u);
    EXPECT_EQ(s.splat_histogram[2], 2u);
    EXPECT_EQ(s.splat_histogram[1], 1u);
    stats_enabled = 0.0f;
}

// A single pixel goes to the nearest column, halves to even, whatever side of zero it is on.
TEST(Particles, SinglePixelTakesTheNearestColumn) {
    // -0.45 still lands on column 0, while -0.55 rounds to -1 and 15.55 to 16, both outside the 16
    // columns, so those draw nothing.
    struct Case {
        float screen_x;
        int column;  // -1: not drawn
    } cases[] = {{-0.45f, 0}, {-0.3f, 0}, {-0.55f, -1}, {0.45f, 0}, {1.55f, 2}, {15.45f, 15}, {15.55f, -1}};
    for (const Case& c : cases) {
        State& s = particleWorld();
        TinyFrame f(s);
        f.ctx.mode = 1;
        s.particle_count = 1;
        s.particles[0] = Particle{0.5f, onScreen(f, c.screen_x, 3.0f), {}, {1.0f, 0.0f, 0.0f}, 1};
        drawParticles(s, f.ctx);
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(f.color[3 * 16 + x], x == c.column ? 31 : 0x1234) << c.screen_x << " column " << x;
        }
    }
}

TEST(Particles, NearestDepthIsDrawnAndNearerIsNot) {
    // Exactly kFrameLens.near is drawn and the next float toward zero is not, so the near limit
    // includes its bound.
    for (float z : {kFrameLens.near, std::nextafter(kFrameLens.near, 0.0f)}) {
        State& s = particleWorld();
        TinyFrame f(s);
        f.ctx.mode = 1;
        f.ctx.camera = {0.0f, 0.0f, 0.0f};
        s.particle_count = 1;
        s.particles[0] = Particle{0.5f, {0.0f, 0.0f, -z}, {}, {1.0f, 0.0f, 0.0f}, 1};
        drawParticles(s, f.ctx);
        EXPECT_EQ(f.color[4 * 16 + 8], z == kFrameLens.near ? 31 : 0x1234) << z;
    }
}

TEST(Particles, EqualDepthDoesNotOverwrite) {
    State& s = particleWorld();
    TinyFrame f(s);
    f.ctx.mode = 1;
    s.particle_count = 1;
    s.particles[0] = Particle{0.5f, onScreen(f, 6, 3), {}, {1.0f, 0.0f, 0.0f}, 1};
    // onScreen places the particle ten units ahead, so a depth of exactly 10 already stored keeps
    // the pixel; only a strictly nearer particle draws.
    f.depth[3 * 16 + 6] = 10.0f;
    drawParticles(s, f.ctx);
    EXPECT_EQ(f.color[3 * 16 + 6], 0x1234);
}

// With y = 0 the ramp runs from 1 at a shadow value of 1.2 down to 0 at 3.5 (1.2 + 2.3), and
// points off the map get 0.
TEST(ParticleShading, ShadowRampDividesByItsWidth) {
    State& s = resetTestState();
    struct Case {
        float shadow;
        Vec3 p;
        float visibility;
    } cases[] = {
        {1.2f, {100.0f, 0.0f, 100.0f}, 1.0f},
        {0.5f, {100.0f, 0.0f, 100.0f}, 1.0f},
        // 1 - (D - 1.2) / 2.3; multiplying by 0.43478262 instead would give 0.984373808.
        {1.23594022f, {100.0f, 0.0f, 100.0f}, 0.984373868f},
        {3.5f, {100.0f, 0.0f, 100.0f}, 0.0f},
        {3.6f, {100.0f, 0.0f, 100.0f}, 0.0f},
        {0.0f, {-1.0f, 0.0f, 100.0f}, 0.0f},    // off the map
        {0.0f, {100.0f, 0.0f, 8192.0f}, 0.0f},  // off the map
    };
    for (const Case& c : cases) {
        // Texel (50, 50) lies under (100, 100), since texels are two units apart; the same texel
        // is overwritten for each case.
        s.map.shadow.at(50, 50) = c.shadow;
        EXPECT_EQ(std::bit_cast<uint32_t>(particleSunVisibility(s.map, c.p)),
                  std::bit_cast<uint32_t>(c.visibility))
            << c.shadow;
    }
    // The nearest texel, halves to even: x = 8191.6 reads the last column.
    s.map.shadow.at(4095, 10) = 10.0f;
    EXPECT_EQ(particleSunVisibility(s.map, {8191.6f, 0.0f, 20.0f}), 0.0f);
    // z = 21 is texel 10.5, which rounds to the even 10 and so still sees the raised shadow.
    EXPECT_EQ(particleSunVisibility(s.map, {8190.9f, 0.0f, 21.0f}), 0.0f);
    // x = 8189 is texel 4094.5, which rounds to 4094 and so misses the raised texel.
    EXPECT_EQ(particleSunVisibility(s.map, {8189.0f, 0.0f, 20.0f}), 1.0f);
}

// Where the surface and particle rules agree (full sun, or off the map), a particle is shaded
// exactly like a surface point: grass tint, point lights, occlusion and fog included.
TEST(ParticleShading, MatchesSurfaceShadingInFullSun) {
    State& s = resetTestState();
    // Constant noise and occlusion give both shaders the same values whichever texel they read.
    for (float& v : s.map.fbm.data) v = 0.37f;
    for (float& v : s.map.ao.data) v = 0.8f;
    // A Bee in slot 20000 near the first point, listed by fillLightGrid, so whatever point-light
    // term the grid yields reaches both shaders alike.
    s.meta[20000] = game::Meta::make(game::Meta::kInUse, Bee);
    s.pos[20000] = {4100.0f, 12.0f, 4090.0f};
    static LightGrid grid;
    fillLightGrid(s, grid);
    const Rgb albedos[] = {{0.2f, 0.9f, 0.1f}, {0.9f, 0.3f, 0.3f}, {0.5f, 0.5f, 0.5f}};
    // The third point, at x = 9000, is off the map, the other case where the particle and surface
    // rules agree.
    const Vec3 points[] = {{4096.0f, 10.0f, 4090.0f}, {4104.3f, 3.0f, 4070.0f}, {9000.0f, 50.0f, 10.0f}};
    for (float time : {375.0f, 625.0f}) {
        TinyFrame f(s, time);
        f.ctx.lights = &grid;
        for (uint8_t mode = 0; mode < 4; ++mode) {
            f.ctx.mode = mode;
            for (const Vec3& p : points) {
                for (const Rgb& a : albedos) {
                    const Vec3 n = normalize(Vec3{0.3f, -0.2f, 0.9f});
                    const float z = dot(f.ctx.forward, p - f.ctx.camera);
                    const Rgb got = shadeParticle(f.ctx, p, n, z, a);
                    const Rgb want = shadeVertex(f.ctx, p, n, z, a);
                    EXPECT_EQ(std::bit_cast<uint32_t>(got.r), std::bit_cast<uint32_t>(want.r)) << int(mode);
                    EXPECT_EQ(std::bit_cast<uint32_t>(got.g), std::bit_cast<uint32_t>(want.g)) << int(mode);
                    EXPECT_EQ(std::bit_cast<uint32_t>(got.b), std::bit_cast<uint32_t>(want.b)) << int(mode);
                }
            }
        }
    }
}

}  // namespace

namespace {

// The maker is called only while there is room: from capacity - 2, two of five appends build a
// particle and the count stops at capacity.
TEST(Particles, AppendDrawsNothingOnceTheStoreIsFull) {
    State& s = resetTestState();
    s.particle_count = kParticleCapacity - 2;
    int made = 0;
    for (int i = 0; i < 5; ++i)
        appendParticle(s, [&] {
            ++made;
            return Particle{1.0f, {}, {}, {1.0f, 1.0f, 1.0f}, 2};
        });
    EXPECT_EQ(made, 2);
    EXPECT_EQ(s.particle_count, kParticleCapacity);
}

TEST(Particles, AgeingDropsTheSpentAndKeepsTheOrder) {
    State& s = resetTestState();
    s.particle_count = 4;
    s.particles[0] = Particle{1.0f, {1.0f, 2.0f, 3.0f}, {6.0f, 0.0f, -6.0f}, {1.0f, 1.0f, 1.0f}, 2};
    s.particles[1] = Particle{0.01f, {5.0f, 5.0f, 5.0f}, {9.0f, 9.0f, 9.0f}, {1.0f, 1.0f, 1.0f}, 1};
    s.particles[2] = Particle{2.0f, {7.0f, 7.0f, 7.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 1};
    s.particles[3] = Particle{0.016666666f, {}, {}, {1.0f, 1.0f, 1.0f}, 2};  // reaches exactly 0
    ageParticles(s);
    // Particles 1 and 3 are dropped: 0.01 falls below zero and 0.016666666 reaches exactly 0, so a
    // life at or under 0 after the step counts as spent.
    ASSERT_EQ(s.particle_count, 2u);
    EXPECT_EQ(s.particles[0].life, 1.0f - 0.016666666f);
    // The velocity changes first and the position then moves by the new velocity: y = 2 +
    // (-0.08166666)(0.016666666).
    EXPECT_EQ(s.particles[0].vel.y, -0.08166666f);
    EXPECT_EQ(s.particles[0].pos.x, 1.0f + 6.0f * 0.016666666f);
    EXPECT_EQ(s.particles[0].pos.y, 2.0f + -0.08166666f * 0.016666666f);
    EXPECT_EQ(s.particles[0].type, 2);
    EXPECT_EQ(s.particles[1].pos.x, 7.0f);  // the third moved up, the second was dropped unmoved
    EXPECT_EQ(s.particles[1].type, 1);
}

TEST(Particles, RandomInBallTakesThreeDrawsAndStaysInside) {
    // same replays the generator by hand, so the final next() check shows each call consumed
    // exactly three draws.
    rng::Xoshiro256 g = rng::kWorldSeed, same = rng::kWorldSeed;
    for (int i = 0; i < 1000; ++i) {
        const Vec3 b = randomInBall(g);
        const float u1 = rng::randomFloat(same), u2 = rng::randomFloat(same), u3 = rng::randomFloat(same);
        EXPECT_LT(dot(b, b), 1.0f);
        // z is u3 times (2u2 - 1), and the azimuth is 2πu1, folded by std::remainder into atan2's
        // range of -π to π.
        EXPECT_NEAR(b.z, u3 * (2.0f * u2 - 1.0f), 1e-6f);
        EXPECT_NEAR(std::atan2(b.y, b.x), std::remainder(2.0f * 3.1415927f * u1, 2.0f * 3.1415927f), 1e-3f)
            << "u1 " << u1;
    }
    EXPECT_EQ(g.next(), same.next());
}

}  // namespace
