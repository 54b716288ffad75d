/*
 * Checks the 15-bit pixel blend and the glyph text painter against hand-worked pixel values.
 * blendPixel(a, s, d) weights each 5-bit channel of s by a and of d by 1 - a, and the tables show
 * the sum cut toward zero with bit 15 dropped. drawText paints 8-by-16 glyphs from a 4096-byte
 * font, and the sixth and seventh arguments are the alphas that go with the eighth and ninth, the
 * colours of clear and set bits. Each picture starts at kGrey16, so a pixel still equal to it was
 * left alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sim/text.h"
#include "tests/sim/text_fixture.h"
#include "tests/support/test_state.h"

namespace {

// Packs three 5-bit levels, red in bits 0-4, green in 5-9 and blue in 10-14, so rgb(31, 31, 31) is
// 0x7FFF and bit 15 stays clear for levels below 32.
constexpr uint16_t rgb(uint16_t r, uint16_t g, uint16_t b) { return r | g << 5 | b << 10; }

// One row of the blend table: a weights the source s against the destination d.
struct BlendCase {
    float a;
    uint16_t s, d, expected;
};

TEST(BlendPixel, Table) {
    // Worked case: 0x03FF is (31, 31, 0) and 0x4A52 is (18, 18, 18); at 0.5 the channels come to
    // 24.5, 24.5 and 9, which cut to rgb(24, 24, 9).
    const BlendCase cases[] = {
        {1.0f, 0x7FFF, 0x0000, 0x7FFF},
        {0.25f, 0x0000, 0x7FFF, rgb(23, 23, 23)},  // 23.25
        {0.8f, 0x7FFF, 0x0000, rgb(24, 24, 24)},   // 24.800001
        {0.1f, 0x0000, 0x7FFF, rgb(27, 27, 27)},
        // 31 * (0.9 * 30 / 31) is 27 in exact arithmetic but 26.999998 in f32.
        {0.1f, 0x0000, rgb(30, 30, 30), rgb(26, 26, 26)},
        {0.5f, 0x03FF, 0x4A52, rgb(24, 24, 9)},
        {0.25f, rgb(31, 0, 0), rgb(0, 0, 31), rgb(7, 0, 23)},
        {0.25f, 0x0000, 0x801F, rgb(23, 0, 0)},  // bit 15 of either side never carries over
        {1.0f, 0xFFFF, 0x0000, 0x7FFF},
        {0.0f, 0x7FFF, rgb(18, 5, 30), rgb(18, 5, 30)},
    };
    for (const BlendCase& c : cases) {
        EXPECT_EQ(blendPixel(c.a, c.s, c.d), c.expected) << "a=" << c.a << " s=" << c.s << " d=" << c.d;
    }
}

// At alpha 1 only s counts and at alpha 0 only d, so all 32 levels must pass through without
// losing a step to the truncation.
TEST(BlendPixel, EveryLevelSurvivesFullAlpha) {
    for (uint16_t k = 0; k < 32; ++k) {
        EXPECT_EQ(blendPixel(1.0f, rgb(k, k, k), 0x0000), rgb(k, k, k)) << k;
        EXPECT_EQ(blendPixel(0.0f, 0x7FFF, rgb(k, k, k)), rgb(k, k, k)) << k;
    }
}

// With every glyph bit set and both alphas at 1, the 16-by-16 cell of "AB" at the origin turns
// white except for the picture's row 0 and column 0, and nothing reaches x or y 16.
TEST(DrawText, RowAndColumnZeroAreNeverWritten) {
    TestFont font;
    font.fillAll(0xFF);
    TestPicture pic(32, 24, kGrey16);
    drawText(pic.ctx, "AB", 0, 0, font.data(), 1.0f, 1.0f, 0x0000, 0x7FFF);

    EXPECT_FALSE(pic.rowTouched(0, kGrey16));
    EXPECT_FALSE(pic.columnTouched(0, kGrey16));
    for (uint64_t y = 1; y < 16; ++y)
        for (uint64_t x = 1; x < 16; ++x) EXPECT_EQ(pic.at(x, y), 0x7FFF) << x << "," << y;
    EXPECT_EQ(pic.at(16, 5), kGrey16);
    EXPECT_EQ(pic.at(5, 16), kGrey16);
}

// 0x41 on glyph row 3 sets columns 1 and 7, so drawn at (4, 2) they land at (5, 5) and (11, 5);
// with the clear-bit alpha at 0 only those two pixels may change.
TEST(DrawText, GlyphBitsMapToColumnsMostSignificantFirst) {
    TestFont font;
    // Byte c's glyph is bytes 16c to 16c + 15, one per row from the top, with bit 7 as column 0.
    for (int j = 0; j < 16; ++j) font.bytes[16 * 'x' + j] = static_cast<uint8_t>(j == 3 ? 0x41 : 0x00);
    TestPicture pic(32, 24, kGrey16);
    drawText(pic.ctx, "x", 4, 2, font.data(), 0.0f, 1.0f, 0x0000, 0x7FFF);

    // Row 3 of the glyph has bit 6 (column 1) and bit 0 (column 7) set.
    EXPECT_EQ(pic.at(5, 5), 0x7FFF);
    EXPECT_EQ(pic.at(11, 5), 0x7FFF);
    int written = 0;
    for (uint64_t y = 0; y < pic.height; ++y)
        for (uint64_t x = 0; x < pic.width; ++x) written += pic.at(x, y) != kGrey16;
    EXPECT_EQ(written, 2);
}

// Negative positions are moved to 0 rather than clipped, so the picture drawn at (-20, -5) must
// equal the one drawn at the origin.
TEST(DrawText, NegativePositionsMoveTheTextToTheEdge) {
    TestFont font;
    font.fill('a', 0x40);
    font.fill('b', 0x81);
    TestPicture moved(40, 24, kGrey16);
    TestPicture placed(40, 24, kGrey16);
    drawText(moved.ctx, "ab", -20, -5, font.data(), 0.25f, 1.0f, 0x0000, 0x7FFF);
    drawText(placed.ctx, "ab", 0, 0, font.data(), 0.25f, 1.0f, 0x0000, 0x7FFF);

    EXPECT_EQ(moved.pixels, placed.pixels);
    // Not clipped: the first glyph's column 1 shows in full from row 1 on.
    for (uint64_t y = 1; y < 16; ++y) EXPECT_EQ(moved.at(1, y), 0x7FFF) << y;
}

// 0xF0 sets glyph columns 0 to 3, so from x = 2 the pixels x 2-5 turn white on all 16 rows while x
// 6-9 keep the grey.
TEST(DrawText, ZeroBackgroundAlphaDrawsOnlySetBits) {
    TestFont font;
    font.fill('q', 0xF0);
    TestPicture pic(32, 24, kGrey16);
    drawText(pic.ctx, "q", 2, 2, font.data(), 0.0f, 1.0f, 0x0000, 0x7FFF);
    for (uint64_t y = 2; y < 18; ++y) {
        for (uint64_t x = 2; x < 6; ++x) EXPECT_EQ(pic.at(x, y), 0x7FFF);
        for (uint64_t x = 6; x < 10; ++x) EXPECT_EQ(pic.at(x, y), kGrey16);
    }
}

TEST(DrawText, ZeroForegroundAlphaLeavesSetBitsAlone) {
    TestFont font;
    font.fill('q', 0xF0);
    TestPicture pic(32, 24, kGrey16);
    drawText(pic.ctx, "q", 2, 2, font.data(), 0.25f, 0.0f, 0x0000, 0x7FFF);
    // A quarter of black plus three quarters of level 16 is 12 on each channel.
    const uint16_t shaded = rgb(12, 12, 12);  // a quarter of black over level 16
    for (uint64_t y = 2; y < 18; ++y) {
        for (uint64_t x = 2; x < 6; ++x) EXPECT_EQ(pic.at(x, y), kGrey16);
        for (uint64_t x = 6; x < 10; ++x) EXPECT_EQ(pic.at(x, y), shaded);
    }
}

// Eight glyphs from (14, 10) would reach x 77 and y 25; only x 14-19 and y 10-19 may change, and
// the loop walks the whole stride so the padding past the width must stay grey too.
TEST(DrawText, RightAndBottomEdgesCutPixelByPixel) {
    TestFont font;
    font.fillAll(0xFF);
    // A stride wider than the picture: the columns beyond the width belong to nobody.
    TestPicture pic(20, 20, kGrey16, 4);
    drawText(pic.ctx, "abcdefgh", 14, 10, font.data(), 1.0f, 1.0f, 0x0000, 0x7FFF);
    for (uint64_t y = 0; y < pic.height; ++y) {
        for (uint64_t x = 0; x < pic.stride; ++x) {
            bool inside = x >= 14 && x < 20 && y >= 10;
            EXPECT_EQ(pic.pixels[y * pic.stride + x], inside ? 0x7FFF : kGrey16) << x << "," << y;
        }
    }
}

// A position at the int64 maximum, where adding any glyph offset cannot fit in int64, an empty
// string, and x equal to the width of 16 must each leave every pixel as it was.
TEST(DrawText, FarPositionsAndEmptyTextDrawNothing) {
    TestFont font;
    font.fillAll(0xFF);
    TestPicture pic(16, 16, kGrey16);
    const std::vector<uint16_t> before = pic.pixels;
    constexpr int64_t kBig = std::numeric_limits<int64_t>::max();
    drawText(pic.ctx, "abc", kBig, 3, font.data(), 1.0f, 1.0f, 0x0000, 0x7FFF);
    drawText(pic.ctx, "abc", 3, kBig, font.data(), 1.0f, 1.0f, 0x0000, 0x7FFF);
    drawText(pic.ctx, "", 3, 3, font.data(), 1.0f, 1.0f, 0x0000, 0x7FFF);
    drawText(pic.ctx, "abc", 16, 3, font.data(), 1.0f, 1.0f, 0x0000, 0x7FFF);
    EXPECT_EQ(pic.pixels, before);
}

// Line feed, zero and 255 are each drawn as ordinary glyphs in 8-wide cells from x = 1: column 0
// of the first is x 1, column 7 of the third is 17 + 7 = 24, and glyph row 7 is y 8.
TEST(DrawText, EveryByteIsAGlyph) {
    TestFont font;
    font.fill('\n', 0x80);
    font.fill(0xFF, 0x01);
    TestPicture pic(40, 24, kGrey16);
    const char text[] = {'\n', '\0', '\xFF'};
    drawText(pic.ctx, std::string_view(text, 3), 1, 1, font.data(), 0.0f, 1.0f, 0x0000, 0x7FFF);
    EXPECT_EQ(pic.at(1, 8), 0x7FFF);   // line feed: column 0 of glyph 10
    EXPECT_EQ(pic.at(24, 8), 0x7FFF);  // byte 255: column 7 of the third glyph
    EXPECT_EQ(pic.at(9, 8), kGrey16);  // the zero byte's blank glyph
}

// The five glyphs fill the 40-by-16 corner from (600, 344) to the last pixel of the 640-by-360
// picture; only '0' and the right half of '5' have set bits, so each corner pixel is one of two
// blends and every other pixel stays grey.
TEST(VersionLabel, DrawnAtTheBottomRight) {
    State& s = resetTestState();
    TestFont font;
    font.fill('0', 0xFF);
    font.fill('5', 0x0F);
    for (int i = 0; i < 4096; ++i) s.font[i] = font.bytes[i];
    TestPicture pic(640, 360, kGrey16);

    drawVersionLabel(s, pic.ctx);

    // 0.8 * 31 + 0.2 * 16 = 24.8 + 3.2 = 28 for set bits, and 0.9 * 16 = 14.4 cuts to 14 for clear
    // bits.
    const uint16_t fg = rgb(28, 28, 28);  // 0.8 of white over level 16
    const uint16_t bg = rgb(14, 14, 14);  // 0.1 of black over level 16
    for (uint64_t y = 0; y < 360; ++y) {
        for (uint64_t x = 0; x < 640; ++x) {
            uint16_t want = kGrey16;
            if (x >= 600 && y >= 344) {
                uint64_t glyph = (x - 600) / 8, column = (x - 600) % 8;
                bool set = glyph == 0 || glyph == 2 || (glyph == 4 && column >= 4);  // "0.0.5"
                want = set ? fg : bg;
            }
            ASSERT_EQ(pic.at(x, y), want) << x << "," << y;
        }
    }
}

}  // namespace
