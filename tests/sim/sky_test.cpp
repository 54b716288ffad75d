#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "render/render.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/visibility.h"
#include "tests/sim/tiny_frame.h"
#include "tests/support/test_state.h"
#include "world/random.h"

namespace {

struct ScriptedGen {
    const uint64_t* outputs;
    int at = 0;
    uint64_t next() { return outputs[at++]; }
};

TEST(Stars, UniformFloatBitsFollowTheLeadingZeros) {
    const uint64_t a[] = {0x1000000000ABCDEFull};
    ScriptedGen g{a};
    EXPECT_EQ(std::bit_cast<uint32_t>(rng::randomFloat(g)), ((126u - 3u) << 23) | 0x2BCDEFu);
    const uint64_t b[] = {0x1ull, 0x8000000000000000ull};  // 63 zeros: a second draw decides
    ScriptedGen h{b};
    EXPECT_EQ(std::bit_cast<uint32_t>(rng::randomFloat(h)), ((126u - 41u) << 23) | 1u);
    EXPECT_EQ(h.at, 2);
}

// The first outputs of the star generator from its fixed state, and the first star's floats.
TEST(Stars, GeneratorOutputsAndFloatBits) {
    Sfc64 g = kStarSeed;
    for (uint64_t want :
         {0x8523E80B9315250Full, 0x6EED2E597DC42594ull, 0x69A1DD05569574BEull, 0x9A1855D54732C668ull})
        EXPECT_EQ(g.next(), want);
    Sfc64 h = kStarSeed;
    for (uint32_t want : {0x3F15250Fu, 0x3EC42594u, 0x3E9574BEu, 0x3F32C668u, 0x3E62341Bu, 0x3F7657F2u})
        EXPECT_EQ(std::bit_cast<uint32_t>(rng::randomFloat(h)), want);
}

TEST(Stars, NoStarsByDayAndTheSameFieldEveryNight) {
    State& s = resetTestState();
    TinyFrame day(s, 375.0f);
    drawStars(day.ctx);
    for (float d : day.depth) EXPECT_EQ(d, day.ctx.far);
    // A night view looking up, where stars show.
    std::vector<uint16_t> first;
    for (int round = 0; round < 2; ++round) {
        TinyFrame night(s, 625.0f);
        night.ctx.forward = {0.0f, 1.0f, 0.0f};
        night.ctx.up = {0.0f, 0.0f, 1.0f};
        drawStars(night.ctx);
        std::vector<uint16_t> now(night.color, night.color + 128);
        if (round == 0)
            first = now;
        else
            EXPECT_EQ(now, first);
    }
}

TEST(Sky, GeometryEverywhereDrawsNothing) {
    State& s = resetTestState();
    TinyFrame f(s);
    for (float& d : f.depth) d = 100.0f;
    drawSky(f.ctx);
    for (uint16_t c : f.color) EXPECT_EQ(c, 0x1234);
}

// At full night the sky is black: half the ground colour (0.3, 0.05, 0.05) at the horizon, the
// full ground colour straight down and black straight up, then dithered onto 31 levels.
TEST(Sky, NightGradientFromGroundToBlack) {
    struct Case {
        const char* name;
        Vec3 forward, up;
        uint64_t x, y;
        uint32_t r, g, b;
    } cases[] = {
        {"horizon, step -0.47", {0, 0, 1}, {0, 1, 0}, 8, 4, 4, 0, 0},
        {"horizon, step +0.03", {0, 0, 1}, {0, 1, 0}, 9, 4, 4, 0, 0},
        {"straight down, step -0.47", {0, -1, 0}, {0, 0, -1}, 8, 4, 8, 1, 1},
        {"straight down, step +0.03", {0, -1, 0}, {0, 0, -1}, 9, 4, 9, 1, 1},
        {"straight up", {0, 1, 0}, {0, 0, 1}, 8, 4, 0, 0, 0},
    };
    State& s = resetTestState();
    for (const Case& c : cases) {
        TinyFrame f(s, 625.0f);
        f.ctx.forward = c.forward;
        f.ctx.up = c.up;
        drawSky(f.ctx);
        const uint16_t px = f.color[c.y * 16 + c.x];
        EXPECT_EQ(px & 31, c.r) << c.name;
        EXPECT_EQ((px >> 5) & 31, c.g) << c.name;
        EXPECT_EQ((px >> 10) & 31, c.b) << c.name;
        EXPECT_EQ(f.depth[c.y * 16 + c.x], f.ctx.far) << c.name;
    }
}

TEST(Sky, SunCentreIsWhiteUpToTheDither) {
    State& s = resetTestState();
    // Look straight at the sun: its direction runs through the centre pixel of the frame.
    for (uint64_t width : {16u, 18u}) {
        TinyFrame f(s, 375.0f, width);
        f.ctx.forward = normalize(Vec3{0.0f, 0.21693046f, -0.97618705f});
        f.ctx.up = normalize(cross(f.ctx.right, f.ctx.forward));
        drawSky(f.ctx);
        const uint64_t x = width / 2;  // dither entry (0, 0) is negative, (0, 1) positive
        const uint16_t c = f.color[4 * width + x];
        const uint32_t level = x % 4 == 0 ? 30 : 31;
        EXPECT_EQ(c & 31, level);
        EXPECT_EQ((c >> 5) & 31, level);
        EXPECT_EQ((c >> 10) & 31, level);
    }
}

TEST(Sky, StarInsideTheDiscIsHidden) {
    State& s = resetTestState();
    TinyFrame f(s, 625.0f);  // night: the disc stands about 23 degrees up toward -z
    const float a = daylightAmount(625.0f);
    const float my = 0.41693046f + 0.5f * a, mz = 0.97618705f;
    const float len = std::sqrt(my * my + mz * mz);
    f.ctx.forward = {0.0f, my / len, -mz / len};
    f.ctx.up = normalize(cross(f.ctx.right, f.ctx.forward));
    const uint64_t centre = 4 * 16 + 8;
    f.color[centre] = 255;
    f.depth[centre] = 1.1f * f.ctx.far;
    drawSky(f.ctx);
    EXPECT_EQ(f.depth[centre], 2.0f * f.ctx.far);
    // Without the star the same pixel gets the same colour.
    TinyFrame g(s, 625.0f);
    g.ctx.forward = f.ctx.forward;
    g.ctx.up = f.ctx.up;
    drawSky(g.ctx);
    EXPECT_EQ(f.color[centre], g.color[centre]);
}

TEST(Sky, CloudsOnlyAboveTheHorizon) {
    State& s = resetTestState();
    for (float& v : s.map.fbm.data) v = 1.0f;  // cloud everywhere
    TinyFrame f(s);
    f.ctx.forward = normalize(Vec3{0.0f, -1.0f, -1.0f});  // every ray points down
    f.ctx.up = normalize(cross(f.ctx.right, f.ctx.forward));
    drawSky(f.ctx);
    for (float d : f.depth) EXPECT_NE(d, 0.9f * f.ctx.far);
    TinyFrame up(s);
    up.ctx.forward = normalize(Vec3{0.0f, 1.0f, -0.2f});
    up.ctx.up = normalize(cross(up.ctx.right, up.ctx.forward));
    drawSky(up.ctx);
    EXPECT_EQ(up.depth[4 * 16 + 8], 0.9f * up.ctx.far);
}

}  // namespace
