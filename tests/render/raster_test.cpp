// Pixel rules of the triangle and splat rasterisers on a 16 x 16 view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/pixels.h"
#include "render/render.h"
#include "render/shade_lanes.h"
#include "render/triangle.h"
#include "tests/render/fixture.h"

namespace {
// 555 colours: red in bits 0 to 4, green in bits 5 to 9, blue in bits 10 to 14.
constexpr uint16_t kWhite = 0x7FFF, kRed = 0x001F, kBlue = 0x7C00;

// Counters are reset so the stat_* totals below come from this test's draws only.
struct Raster : ::testing::Test {
    State& s = resetTestState();
    Raster() {
        stats_enabled = 1.0f;
        resetCounters(s);
    }
    // Places a corner at screen pixel (sx, sy) at view depth d, with its normal toward the camera.
    RasterVertex vertex(const TinyView& v, float sx, float sy, uint16_t albedo, float d = 1.0f) {
        return {v.at(sx, sy, d), {0, 0, 1}, albedo};
    }
    // The counters add to s.stat_* only when flushed, so each draw here flushes at once.
    void draw(TinyView& v, RasterVertex a, RasterVertex b, RasterVertex c) {
        RenderCounters counters(&s);
        drawTriangle(v.ctx, a, b, c, counters);
        counters.flush();
    }
};

// channel_levels[v] is v / 31 exactly, and quantising it gives v back. Other values are clamped to
// 0..31 and cut down: 0.999 * 31 = 30.97 becomes 30. NaN becomes 0.
TEST_F(Raster, ChannelLevelsRoundTrip) {
    for (uint32_t v = 0; v < 32; ++v) {
        EXPECT_EQ(channel_levels[v], static_cast<float>(v) / 31.0f);
        EXPECT_EQ(quantizeChannel(channel_levels[v]), v);
    }
    EXPECT_EQ(quantizeChannel(1.2f), 31u);
    EXPECT_EQ(quantizeChannel(-0.3f), 0u);
    EXPECT_EQ(quantizeChannel(0.999f), 30u);
    EXPECT_EQ(quantizeChannel(std::numeric_limits<float>::quiet_NaN()), 0u);
}

// Pixels are sampled at integer corners and the edges count as inside. Row y covers x from 0 to
// min(9, 10 - y): 10 + 10 + 9 + 8 + ... + 2 = 64.
TEST_F(Raster, RightTriangleOwnsSixtyFourPixels) {
    TinyView v(s);
    draw(v, vertex(v, 0, 0, kWhite), vertex(v, 0, 10, kWhite), vertex(v, 10, 0, kWhite));
    EXPECT_EQ(v.written(), 64u);
    EXPECT_EQ(s.stat_pixels, 64u);
    EXPECT_EQ(s.stat_triangles, 1u);
    // S is 50 at every pixel and 1/50 rounds down, so the three weights of a pixel may sum to
    // one step below 1 (at (2, 0): 0x1.999998p-1 + 0x1.999998p-3 = 0x1.fffffep-1). There
    // ('g') the white channels quantise to 30 and the depth is one step above 1.
    const char* const weights_sum_below_one[10] = {
        "WWgWgWgWgW", "WWggWWgWgW", "gWgWgWgWg.", "WWgggWgW..", "gWgggWg...",
        "WWgWWW....", "gWggg.....", "WWgW......", "gWg.......", "WW........",
    };
    const uint16_t grey30 = 30 + 32 * 30 + 1024 * 30;
    for (uint64_t y = 0; y < 16; ++y)
        for (uint64_t x = 0; x < 16; ++x) {
            // Column and row 10 lie on the right end of the bounding box, which the scan excludes.
            const bool inside = x <= 9 && y <= 9 && x + y <= 10;
            if (!inside) {
                EXPECT_EQ(v.color(x, y), 0) << x << "," << y;
                continue;
            }
            const bool below = weights_sum_below_one[y][x] == 'g';
            EXPECT_EQ(v.color(x, y), below ? grey30 : kWhite) << x << "," << y;
            EXPECT_EQ(v.depth(x, y), below ? 0x1.000002p+0f : 1.0f) << x << "," << y;
        }
}

// The corners run clockwise on screen, so the triangle is counted but culled before any pixel.
TEST_F(Raster, ClockwiseTriangleIsCountedButDrawsNothing) {
    TinyView v(s);
    draw(v, vertex(v, 0, 0, kWhite), vertex(v, 10, 0, kWhite), vertex(v, 0, 10, kWhite));
    EXPECT_EQ(v.written(), 0u);
    EXPECT_EQ(s.stat_triangles, 1u);
    EXPECT_EQ(s.stat_pixels, 0u);
}

// Both triangles include the diagonal x + y = 12. The second has equal depth there, and a depth
// test that needs strictly nearer keeps red. stat_pixels counts only real writes, 64 in all for
// the 8 x 8 square.
TEST_F(Raster, SharedEdgeBelongsToTheFirstTriangleAtEqualDepth) {
    TinyView v(s);
    draw(v, vertex(v, 2, 2, kRed), vertex(v, 2, 10, kRed), vertex(v, 10, 2, kRed));
    draw(v, vertex(v, 2, 10, kBlue), vertex(v, 10, 10, kBlue), vertex(v, 10, 2, kBlue));
    for (uint64_t y = 2; y < 10; ++y)
        for (uint64_t x = 2; x < 10; ++x) EXPECT_EQ(v.color(x, y), x + y <= 12 ? kRed : kBlue) << x << "," << y;
    EXPECT_EQ(v.written(), 64u);
    // The second triangle writes its pixels off the diagonal only.
    EXPECT_EQ(s.stat_pixels, 64u);

    // Nearer, the second triangle takes the diagonal too.
    TinyView w(s);
    draw(w, vertex(w, 2, 2, kRed), vertex(w, 2, 10, kRed), vertex(w, 10, 2, kRed));
    draw(w, vertex(w, 2, 10, kBlue, 0.5f), vertex(w, 10, 10, kBlue, 0.5f), vertex(w, 10, 2, kBlue, 0.5f));
    EXPECT_EQ(w.color(6, 6), kBlue);
}

// The first triangle covers no integer pixel position. The second has zero area. Both are still
// counted as triangles.
TEST_F(Raster, SubPixelAndCollinearTrianglesWriteNothing) {
    TinyView v(s);
    draw(v, vertex(v, 3.2f, 3.2f, kWhite), vertex(v, 3.2f, 3.8f, kWhite), vertex(v, 3.8f, 3.2f, kWhite));
    draw(v, vertex(v, 2, 2, kWhite), vertex(v, 5, 5, kWhite), vertex(v, 8, 8, kWhite));
    EXPECT_EQ(v.written(), 0u);
    EXPECT_EQ(s.stat_triangles, 2u);
}

// The triangle covers all 256 pixels. guardsIntact checks that nothing was written outside the
// buffer.
TEST_F(Raster, ScreenBoundsClampTheScan) {
    TinyView v(s);
    draw(v, vertex(v, -5.5f, -5.5f, kWhite), vertex(v, -5.5f, 40, kWhite), vertex(v, 40, -5.5f, kWhite));
    EXPECT_EQ(v.written(), 256u);
    EXPECT_TRUE(v.guardsIntact());
    // Wholly off screen: not counted.
    draw(v, vertex(v, 17, 0, kWhite), vertex(v, 17, 5, kWhite), vertex(v, 20, 0, kWhite));
    EXPECT_EQ(s.stat_triangles, 1u);
}

TEST_F(Raster, InterpolatesColourAcrossTheTriangle) {
    TinyView v(s);
    draw(v, vertex(v, 0, 0, kRed), vertex(v, 0, 16, kRed), vertex(v, 16, 0, 0x03E0));
    // At (8, 0) the weights are one half each of red and green: 31 * 0.5 = 15.5 -> 15.
    EXPECT_EQ(v.color(8, 0), 15 + 32 * 15);
    EXPECT_EQ(v.color(0, 0), kRed);
}

TEST_F(Raster, DepthIsInterpolatedThroughItsReciprocal) {
    TinyView v(s);
    // Same screen triangle, corners at depths 1, 1 and 3: the depth at the midpoint of the
    // edge between depth 1 and 3 is 1 / ((1 + 1/3) / 2) = 1.5.
    draw(v, vertex(v, 0, 0, kWhite, 1), vertex(v, 0, 16, kWhite, 1), vertex(v, 16, 0, kWhite, 3));
    EXPECT_FLOAT_EQ(v.depth(8, 0), 1.5f);
}

// Corner depths and how many triangles reach the rasteriser after clipping.
struct NearCase {
    const char* name;
    float d0, d1, d2;
    uint64_t triangles;
};

// The near plane is at 0.22. A corner exactly on it is not clipped. One corner behind leaves a
// quad, drawn as two triangles. Two behind leave one triangle, and all three behind leave none.
TEST_F(Raster, NearPlaneClipping) {
    const NearCase cases[] = {
        {"all behind", 0.1f, 0.2f, 0.05f, 0},
        {"none behind", 1.0f, 1.0f, 1.0f, 1},
        {"corner exactly at near", 0.22f, 1.0f, 1.0f, 1},
        {"one behind", 0.1f, 1.0f, 1.0f, 2},
        {"two behind", 0.1f, 0.1f, 1.0f, 1},
    };
    for (const NearCase& c : cases) {
        resetCounters(s);
        TinyView v(s);
        // Corners in view-space x/y so that every output triangle lands on screen.
        const RasterVertex a{{-0.05f, 0.05f, -c.d0}, {0, 0, 1}, kWhite};
        const RasterVertex b{{-0.05f, -0.05f, -c.d1}, {0, 0, 1}, kWhite};
        const RasterVertex d{{0.05f, 0.05f, -c.d2}, {0, 0, 1}, kWhite};
        RenderCounters counters(&s);
        drawTriangle(v.ctx, a, b, d, counters);
        counters.flush();
        EXPECT_EQ(s.stat_triangles, c.triangles) << c.name;
        if (c.triangles == 0) {
            EXPECT_EQ(v.written(), 0u) << c.name;
        }
        EXPECT_TRUE(v.guardsIntact()) << c.name;
    }
}

// Corner x is at depth 0 and corner y at 0.44, so the near plane at 0.22 cuts the edge half way.
// The albedo channel is interpolated and cut down, and the depth is set to the plane.
TEST_F(Raster, ClipPointIsReQuantisedAndRecomputesItsDepth) {
    TinyView v(s);
    ScreenCorner x{}, y{};
    x.position = {0, 0, 0.0f};
    x.normal = {0, 0, 1};
    x.albedo = 0;
    y.position = {0, 0, -0.44f};
    y.normal = {0, 0, 1};
    y.albedo = 31;
    prepareCorner(v.ctx, x);
    prepareCorner(v.ctx, y);
    const ScreenCorner p = clipPoint(v.ctx, x, y);
    EXPECT_EQ(p.albedo, 15);  // floor(31 * 0.5)
    EXPECT_FLOAT_EQ(p.d, 0.22f);
    EXPECT_FLOAT_EQ(p.normal.z, 1.0f);
}

// With statistics off, the same 64 pixels are drawn and the totals stay 0.
TEST_F(Raster, StatsDisabledStillDraws) {
    stats_enabled = 0.0f;
    TinyView v(s);
    draw(v, vertex(v, 0, 0, kWhite), vertex(v, 0, 10, kWhite), vertex(v, 10, 0, kWhite));
    EXPECT_EQ(v.written(), 64u);
    EXPECT_EQ(s.stat_triangles, 0u);
    EXPECT_EQ(s.stat_pixels, 0u);
}

// Pairs of a good corner with a NaN, infinite or huge corner, or with NaN normals and albedo
// 0xFFFF, are drawn in every mode. They must not write past the buffer. No pixel may get the top
// bit that only 0xFFFF carries.
TEST_F(Raster, BadCornersTouchNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    TinyView v(s);
    const RasterVertex good{v.at(0, 0), {0, 0, 1}, kWhite};
    const RasterVertex bad[] = {{{nan, 0, -1}, {0, 0, 1}, kWhite},
                                {{0, inf, -1}, {0, 0, 1}, kWhite},
                                {{1e30f, -1e30f, -1}, {0, 0, 1}, kWhite},
                                {{0, 0, -1}, {nan, nan, nan}, 0xFFFF}};
    for (uint8_t mode : {0, 1, 2, 3}) {
        v.ctx.mode = mode;
        for (const RasterVertex& b : bad) {
            draw(v, good, b, vertex(v, 10, 0, kWhite));
            draw(v, b, vertex(v, 0, 10, kWhite), vertex(v, 10, 0, kWhite));
        }
    }
    EXPECT_TRUE(v.guardsIntact());
    for (uint64_t y = 0; y < 16; ++y)
        for (uint64_t x = 0; x < 16; ++x) EXPECT_EQ(v.color(x, y) & 0x8000, 0);
}

TEST_F(Raster, TriangleFillsTheGBuffer) {
    TinyView v(s);
    // Static arrays keep the four 256-entry g-buffer planes off the stack.
    static Vec3 pos[256], nor[256], alb[256];
    static uint64_t tag[256];
    GBufferArray<Vec3> ap{pos, 256, 256}, an{nor, 256, 256}, aa{alb, 256, 256};
    GBufferArray<uint64_t> at{tag, 256, 256};
    GBuffer g{&ap, &an, &aa, &at};
    v.ctx.gbuffer = &g;
    v.ctx.tag = 4;
    draw(v, vertex(v, 0, 0, kRed), vertex(v, 0, 10, kRed), vertex(v, 10, 0, kRed));
    // Pixel 0 takes the context's tag, red decoded to (1, 0, 0), and view z -1 for depth 1. Pixel
    // 255 is outside the triangle and keeps 0.
    EXPECT_EQ(tag[0], 4u);
    EXPECT_EQ(alb[0].x, 1.0f);
    EXPECT_EQ(alb[0].y, 0.0f);
    EXPECT_FLOAT_EQ(nor[3 * 16 + 3].z, 1.0f);
    EXPECT_FLOAT_EQ(pos[0].z, -1.0f);
    EXPECT_EQ(tag[15 * 16 + 15], 0u);  // not covered
}

// Splat centre, side, and the expected written pixels with their inclusive bounding box.
struct SplatCase {
    const char* name;
    int64_t px, py;
    uint64_t side;
    uint64_t pixels;         // pixels written
    int64_t x0, y0, x1, y1;  // their bounding box, inclusive
};

// An odd side n covers px - (n-1)/2 to px + (n-1)/2, and an even side covers px - n/2 to px + n/2
// - 1. Sides up to 4 are dropped unless wholly on screen. Larger sides are clipped if the centre
// pixel is on screen: side 5 at px 0 keeps columns 0..2 of rows 6..10, 15 pixels. Every splat
// still adds side² to stat_pixels and one to its histogram bin.
TEST_F(Raster, SplatSidesAndBorders) {
    const SplatCase cases[] = {
        {"side 1 inside", 5, 6, 1, 1, 5, 6, 5, 6},           {"side 1 at width", 16, 3, 1, 0, 0, 0, 0, 0},
        {"side 1 off screen", -1, 3, 1, 0, 0, 0, 0, 0},      {"side 2 at px 0", 0, 5, 2, 0, 0, 0, 0, 0},
        {"side 2 inside", 1, 1, 2, 4, 0, 0, 1, 1},           {"side 3 at (1,1)", 1, 1, 3, 9, 0, 0, 2, 2},
        {"side 3 at right border", 15, 5, 3, 0, 0, 0, 0, 0}, {"side 4 at width-1", 15, 8, 4, 0, 0, 0, 0, 0},
        {"side 4 at width-2", 14, 8, 4, 16, 12, 6, 15, 9},   {"side 5 at px 0", 0, 8, 5, 15, 0, 6, 2, 10},
        {"side 8 centred", 8, 8, 8, 64, 4, 4, 11, 11},       {"side 9 at corner", 15, 15, 9, 25, 11, 11, 15, 15},
        {"side 5 off screen", -1, 8, 5, 0, 0, 0, 0, 0},
    };
    for (const SplatCase& c : cases) {
        resetCounters(s);
        TinyView v(s);
        RenderCounters counters(&s);
        drawSplat(v.ctx, c.px, c.py, 2.0f, kRed, c.side, 1.0f, counters);
        counters.flush();
        EXPECT_EQ(v.written(), c.pixels) << c.name;
        EXPECT_EQ(s.stat_splats, 1u) << c.name;
        EXPECT_EQ(s.stat_pixels, c.side * c.side) << c.name;
        EXPECT_EQ(s.splat_histogram[c.side], 1u) << c.name;
        EXPECT_TRUE(v.guardsIntact()) << c.name;
        if (c.pixels == 0) continue;
        // The starting values are beyond every pixel, so the first written pixel sets all four
        // bounds.
        int64_t x0 = 99, y0 = 99, x1 = -1, y1 = -1;
        for (int64_t y = 0; y < 16; ++y)
            for (int64_t x = 0; x < 16; ++x)
                if (v.depth(x, y) != 4000.0f) {
                    EXPECT_EQ(v.color(x, y), kRed);
                    EXPECT_EQ(v.depth(x, y), 2.0f);
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        EXPECT_EQ(x0, c.x0) << c.name;
        EXPECT_EQ(y0, c.y0) << c.name;
        EXPECT_EQ(x1, c.x1) << c.name;
        EXPECT_EQ(y1, c.y1) << c.name;
    }
}

// A splat at equal depth does not replace the stored one. Weight 0.5 of white over red gives red
// 31, green 15 and blue 15. A side-2 splat writes its colour at full weight.
TEST_F(Raster, SplatDepthTestAndCoverageBlend) {
    TinyView v(s);
    RenderCounters counters(&s);
    drawSplat(v.ctx, 4, 4, 2.0f, kRed, 1, 1.0f, counters);
    drawSplat(v.ctx, 4, 4, 2.0f, kBlue, 1, 1.0f, counters);  // equal depth loses
    EXPECT_EQ(v.color(4, 4), kRed);
    drawSplat(v.ctx, 4, 4, 1.0f, 0x7FFF, 1, 0.5f, counters);  // half over kRed
    EXPECT_EQ(v.color(4, 4), 31 + 32 * 15 + 1024 * 15);
    drawSplat(v.ctx, 6, 6, 1.0f, 0x7FFF, 2, 0.5f, counters);  // side 2 ignores the weight
    EXPECT_EQ(v.color(6, 6), 0x7FFF);
    counters.flush();
    EXPECT_EQ(s.splat_histogram[1], 3u);
    EXPECT_EQ(s.splat_histogram[2], 1u);
}

// The colour callback runs once, and only if at least one pixel passes the depth test and the
// border check. Counters still tally the splat and its 9 pixels either way.
TEST_F(Raster, SplatIsShadedOnlyWhenAPixelTakesItsColour) {
    struct Case {
        const char* name;
        int64_t px, py;
        uint64_t side;
        float stored;      // depth of the view before the splat, which has depth 2
        bool open_centre;  // the centre pixel alone keeps the far depth
        uint64_t written;
    };
    const Case cases[] = {
        {"hidden everywhere", 8, 8, 3, 1.0f, false, 0}, {"equal depth everywhere", 8, 8, 3, 2.0f, false, 0},
        {"off screen", -1, 8, 3, 4000.0f, false, 0},    {"dropped at the border", 15, 8, 3, 4000.0f, false, 0},
        {"one pixel open", 8, 8, 3, 1.0f, true, 1},     {"all open", 8, 8, 3, 4000.0f, false, 9},
    };
    for (const Case& c : cases) {
        resetCounters(s);
        TinyView v(s);
        for (float& d : v.ctx.depth) d = c.stored;
        if (c.open_centre) v.ctx.depth[8 * 16 + 8] = 4000.0f;
        RenderCounters counters(&s);
        int shaded = 0;
        drawShadedSplat(splatTarget(v.ctx), c.px, c.py, 2.0f, c.side, 1.0f, counters, [&] {
            ++shaded;
            return kRed;
        });
        counters.flush();
        uint64_t written = 0;
        for (uint64_t i = 0; i < 256; ++i) written += v.ctx.depth[i] == 2.0f && v.ctx.color[i] == kRed ? 1 : 0;
        EXPECT_EQ(shaded, c.written != 0 ? 1 : 0) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(s.stat_splats, 1u) << c.name;
        EXPECT_EQ(s.stat_pixels, 9u) << c.name;
    }
}

// Weight 1 returns the first colour, weight 0 the second, and 0.5 halves white to 15 per channel.
TEST(Splat, BlendColor555) {
    EXPECT_EQ(blendColor555(0x7FFF, 0x0000, 0.5f), 15 + 32 * 15 + 1024 * 15);
    for (uint16_t a : {uint16_t{0x1234}, uint16_t{0x7FFF}, uint16_t{0x001F}})
        for (uint16_t b : {uint16_t{0}, uint16_t{0x5555}}) {
            EXPECT_EQ(blendColor555(a, b, 1.0f), a);
            EXPECT_EQ(blendColor555(a, b, 0.0f), b);
        }
}

// -1 marks no pixel. It is returned below -0.25, for NaN and for values too large (3e9). From
// -0.25 up to 2^24 the result equals rounding to nearest with halves to even.
TEST(Splat, PixelCoordinatesAndSides) {
    EXPECT_EQ(pixelCoord(-0.3f), -1);
    EXPECT_EQ(pixelCoord(-0.2f), 0);
    EXPECT_EQ(pixelCoord(0.5f), 0);
    EXPECT_EQ(pixelCoord(1.5f), 2);
    EXPECT_EQ(pixelCoord(std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_EQ(pixelCoord(3e9f), -1);
    // Floats from -0.25 to 2^24, a few hundred units in the last place apart, and the halves.
    for (float v : {-0.25f, -0.2f, -1e-30f, -0.0f, 0.0f, 0.25f, 2.5f, 8388607.5f, 8388608.0f, 8388609.0f})
        EXPECT_EQ(pixelCoord(v), static_cast<int64_t>(__builtin_roundevenf(v))) << v;
    // Steps up by about 1e-5 of the value each time, checking a spread of floats across the whole
    // range.
    for (float v = 1e-6f; v < 16777216.0f; v = std::nextafter(v + v * 1e-5f, 2e9f))
        ASSERT_EQ(pixelCoord(v), static_cast<int64_t>(__builtin_roundevenf(v))) << v;
    // Every 997th half k + 0.5 up to 2^23 rounds to even, and the float just below it rounds down
    // to k.
    for (int64_t k = 0; k < 8388608; k += 997) {
        const float half = static_cast<float>(k) + 0.5f;
        ASSERT_EQ(pixelCoord(half), static_cast<int64_t>(__builtin_roundevenf(half))) << half;
        ASSERT_EQ(pixelCoord(std::nextafter(half, 0.0f)), k) << half;
    }
    // Sides round to nearest with halves to even: 7.5 and 8.5 give 8, 2.5 gives 2, 3.5 gives 4.
    EXPECT_EQ(splatSide(7.5f), 8u);
    EXPECT_EQ(splatSide(8.5f), 8u);
    EXPECT_EQ(splatSide(2.5f), 2u);
    EXPECT_EQ(splatSide(3.5f), 4u);
}

}  // namespace

namespace {
// The scan as the rule states it: every pixel of the box, three edge values, strict depth test.
void referenceScan(TinyView& v, const ScreenCorner& a, const ScreenCorner& b, const ScreenCorner& c) {
    // fmin and fmax skip a NaN operand, so the box comes from the other corners.
    const float min_x = std::fmin(std::fmin(a.sx, b.sx), c.sx), max_x = std::fmax(std::fmax(a.sx, b.sx), c.sx);
    const float min_y = std::fmin(std::fmin(a.sy, b.sy), c.sy), max_y = std::fmax(std::fmax(a.sy, b.sy), c.sy);
    // A triangle wholly outside the 16 x 16 view writes nothing.
    if (max_x < 0 || min_x > 16 || max_y < 0 || min_y > 16) return;
    // The box runs from floor(min) up to but not including ceil(max), clamped to 0..16.
    const auto x0 = static_cast<uint64_t>(std::fmax(0.0f, std::floor(min_x)));
    const auto x1 = static_cast<uint64_t>(std::fmin(std::ceil(max_x), 16.0f));
    const auto y0 = static_cast<uint64_t>(std::fmax(0.0f, std::floor(min_y)));
    const auto y1 = static_cast<uint64_t>(std::fmin(std::ceil(max_y), 16.0f));
    auto edge = [](const ScreenCorner& s, const ScreenCorner& t, float x, float y) {
        return 0.5f * ((x - s.sx) * (t.sy - s.sy) - (y - s.sy) * (t.sx - s.sx));
    };
    const Rgb ca = decode555(a.albedo), cb = decode555(b.albedo), cc = decode555(c.albedo);
    for (uint64_t y = y0; y < y1; ++y)
        for (uint64_t x = x0; x < x1; ++x) {
            const float xf = static_cast<float>(x), yf = static_cast<float>(y);
            const float eab = edge(a, b, xf, yf), ebc = edge(b, c, xf, yf), eca = edge(c, a, xf, yf);
            // Zero edge values count as inside, so a pixel on an edge is covered by both triangles
            // sharing it.
            if (eab < 0 || ebc < 0 || eca < 0) continue;
            // One reciprocal of the summed edge values scales all three weights.
            const float r = 1.0f / (eab + ebc + eca);
            const float wa = ebc * r, wb = eca * r, wc = eab * r;
            // Depth comes from interpolating reciprocal depths, then inverting.
            const float z = 1.0f / (wa * a.inv_d + wb * b.inv_d + wc * c.inv_d);
            float& stored = v.ctx.depth[y * 16 + x];
            // Written as !(stored > z), so equal or NaN depths also skip the pixel.
            if (!(stored > z)) continue;
            const Rgb m{wa * ca.r + wb * cb.r + wc * cc.r, wa * ca.g + wb * cb.g + wc * cc.g,
                        wa * ca.b + wb * cb.b + wc * cc.b};
            v.ctx.color[y * 16 + x] = encode555(m);
            stored = z;
        }
}

// The scan at every vector width the machine has (the scalar one is the plain scan of each
// pixel in turn) writes the rule's pixels, colours and depths.
TEST(RasterScan, RunSearchGivesTheFullScansPixels) {
    // Each supported vector width is forced in turn. Both scans get the same 3000 random
    // triangles, and the final pictures must match pixel for pixel. The default level is restored
    // at the end.
    State& s = resetTestState();
    stats_enabled = 1.0f;
    const SimdLevel best = simdLevel();
    uint64_t plain_writes = 0;  // pixel writes counted by the scalar scan, overwrites included
    for (SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2}) {
        if (!simdLevelSupported(level)) continue;
        forceSimdLevel(level);
        TinyView fast(s), slow(s);
        uint32_t seed = 12345;
        auto rnd = [&seed](float lo, float hi) {
            // A linear congruential step. Its top 24 bits give a uniform value in [lo, hi).
            seed = seed * 1664525u + 1013904223u;
            return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
        };
        RenderCounters counters(&s);
        for (int n = 0; n < 3000; ++n) {
            ScreenCorner k[3]{};
            // Every third triangle is large, so runs cross the whole view.
            const float spread = n % 3 == 0 ? 40.0f : 6.0f;
            const float cx = rnd(-4, 20), cy = rnd(-4, 20);
            for (ScreenCorner& c : k) {
                c.sx = cx + rnd(-spread, spread);
                c.sy = cy + rnd(-spread, spread);
                if (n % 7 == 0) c.sx = std::nearbyint(c.sx * 2) / 2;  // corners on the pixel grid
                if (n % 101 == 0) c.sy = rnd(-1, 1) * 3e38f;          // edge values that overflow
                c.d = rnd(0.5f, 50.0f);
                c.inv_d = 1.0f / c.d;
                c.albedo = static_cast<uint16_t>(seed & 0x7FFF);
            }
            // fillTriangle gets copies, so a change it makes to the corners cannot reach the
            // reference scan.
            ScreenCorner f[3] = {k[0], k[1], k[2]};
            fillTriangle(fast.ctx, f[0], f[1], f[2], counters);
            referenceScan(slow, k[0], k[1], k[2]);
        }
        for (uint64_t i = 0; i < 256; ++i) {
            ASSERT_EQ(fast.ctx.color[i], slow.ctx.color[i]) << simdLevelName(level) << " pixel " << i;
            ASSERT_EQ(fast.ctx.depth[i], slow.ctx.depth[i]) << simdLevelName(level) << " pixel " << i;
        }
        if (level == SimdLevel::scalar) plain_writes = counters.pixels;
        // The scalar level comes first in the list, so later widths are compared with its count of
        // pixel writes.
        EXPECT_EQ(counters.pixels, plain_writes) << simdLevelName(level);
        EXPECT_GT(fast.written(), 200u) << simdLevelName(level);
        EXPECT_TRUE(fast.guardsIntact()) << simdLevelName(level);
    }
    forceSimdLevel(best);
}

// Corners at depths 1, 3 and 7 whose weights come out differently through one reciprocal of S
// than through three quotients. At (1, 0) the weights are 65/71.5 and 6.5/71.5 and the red
// channel is exactly 29 in real arithmetic: 1/71.5 rounds down, so the scan stores 28 (three
// quotients would give 29). The depths hold the bits the two-division reading gives.
TEST(RasterScan, WeightsShareOneReciprocalOfTheirSum) {
    State& s = resetTestState();
    TinyView v(s);
    ScreenCorner k[3]{};
    // Each row holds screen x, screen y and depth.
    const float corners[3][3] = {{0, 0, 1}, {0, 13, 3}, {11, 0, 7}};
    const uint16_t albedo[3] = {kRed, kBlue, 9 + 32 * 4 + 1024 * 20};
    for (int i = 0; i < 3; ++i) {
        k[i].sx = corners[i][0];
        k[i].sy = corners[i][1];
        k[i].d = corners[i][2];
        k[i].inv_d = 1.0f / k[i].d;
        k[i].albedo = albedo[i];
    }
    RenderCounters counters(&s);
    fillTriangle(v.ctx, k[0], k[1], k[2], counters);
    struct Pixel {
        uint64_t x, y;
        float depth;
        uint16_t color;
    };
    const Pixel pixels[] = {
        {0, 0, 1.0f, kRed},
        {1, 0, 0x1.15a242p+0f, 28 + 1024 * 1},  // three quotients: 0x1.15a240p+0, kRed 29
        {4, 8, 0x1.cc5716p+1f, 3 + 32 * 1 + 1024 * 26},
        {0, 11, 0x1.25a5a6p+1f, 4 + 1024 * 26},
        {5, 5, 0x1.699a60p+1f, 9 + 32 * 1 + 1024 * 21},
    };
    for (const Pixel& p : pixels) {
        EXPECT_EQ(v.depth(p.x, p.y), p.depth) << p.x << "," << p.y;
        EXPECT_EQ(v.color(p.x, p.y), p.color) << p.x << "," << p.y;
    }
}

// prepareCorner and projectCorner set up each corner before fillTriangle. A corner is shaded only
// if some pixel passes the strict depth test. The triangle is counted in every case, and pixels
// are counted only when written.
TEST(RasterScan, CornersAreShadedOnlyWhenAPixelIsWritten) {
    State& s = resetTestState();
    stats_enabled = 1.0f;
    resetCounters(s);
    struct Case {
        const char* name;
        float stored;  // depth of the view before the triangle, which lies at depth 1
        bool shaded;
    };
    for (const Case& c :
         {Case{"hidden", 0.5f, false}, Case{"equal depth", 1.0f, false}, Case{"seen", 4000.0f, true}}) {
        TinyView v(s, 1);
        for (float& d : v.ctx.depth) d = c.stored;
        ScreenCorner k[3]{};
        const Vec3 at[3] = {v.at(0, 0), v.at(0, 10), v.at(10, 0)};
        for (int i = 0; i < 3; ++i) {
            k[i].position = at[i];
            k[i].normal = {0, 0, 1};
            k[i].albedo = 0x7FFF;
            prepareCorner(v.ctx, k[i]);
            projectCorner(v.ctx, k[i]);
        }
        RenderCounters counters(&s);
        fillTriangle(v.ctx, k[0], k[1], k[2], counters);
        for (const ScreenCorner& corner : k) EXPECT_EQ(corner.shaded, c.shaded) << c.name;
        EXPECT_EQ(counters.triangles, 1u) << c.name;
        EXPECT_EQ(counters.pixels, c.shaded ? 64u : 0u) << c.name;
    }
}
}  // namespace
