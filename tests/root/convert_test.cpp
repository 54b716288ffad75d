/*
 * Checks root::convertFrame, which turns packed 16-bit pixels into four bytes each. The five-bit
 * fields at bits 0–4, 5–9 and 10–14 become bytes 0, 1 and 2 through one shared level table, byte 3
 * comes out 255, and bit 15 has no effect. The tests walk every field value, a set of edge pixels,
 * and a whole 640×360 frame.
 */
#include "root/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Expected output byte for each five-bit field value, indexed by that value; all three channels
// use the same table.
constexpr uint8_t kLevels[32] = {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
                                 132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 222, 230, 239, 247, 255};

// Converts a single pixel by passing a count of 1; out starts zeroed, so a byte the conversion
// never wrote would read 0.
std::array<uint8_t, 4> convertOne(uint16_t v) {
    std::array<uint8_t, 4> out{};
    root::convertFrame(&v, out.data(), 1);
    return out;
}

TEST(Convert, EveryLevelOfEveryChannel) {
    for (uint32_t c = 0; c < 32; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(convertOne(static_cast<uint16_t>(c)), (std::array<uint8_t, 4>{kLevels[c], 0, 0, 255}));
        EXPECT_EQ(convertOne(static_cast<uint16_t>(c << 5)), (std::array<uint8_t, 4>{0, kLevels[c], 0, 255}));
        EXPECT_EQ(convertOne(static_cast<uint16_t>(c << 10)), (std::array<uint8_t, 4>{0, 0, kLevels[c], 255}));
    }
}

TEST(Convert, EdgePixels) {
    struct Case {
        uint16_t v;
        std::array<uint8_t, 4> want;
    };
    // Bit 15 set (0x8000, 0xFFFF) must not change the colour. In the mixed case, 0x0001 | 0x0200 |
    // 0x4000 has fields 1, 16 and 16, which gives 8, 132 and 132.
    const Case cases[] = {
        {0x0000, {0, 0, 0, 255}},   {0x7FFF, {255, 255, 255, 255}},
        {0x8000, {0, 0, 0, 255}},   {0xFFFF, {255, 255, 255, 255}},
        {0x001F, {255, 0, 0, 255}}, {0x03E0, {0, 255, 0, 255}},
        {0x7C00, {0, 0, 255, 255}}, {0x000F, {123, 0, 0, 255}},
        {0x0010, {132, 0, 0, 255}}, {0x0001 | 0x0200 | 0x4000, {8, 132, 132, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(convertOne(c.v), c.want) << std::hex << c.v;
}

TEST(Convert, WholeFrameKeepsPixelOrder) {
    std::vector<uint16_t> src(640 * 360);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    // Filled with 0xAB so that any byte the conversion skipped would differ from the table.
    std::vector<uint8_t> dst(src.size() * 4, 0xAB);
    root::convertFrame(src.data(), dst.data(), src.size());
    for (size_t i = 0; i < src.size(); i += 997) {
        uint16_t v = src[i];
        EXPECT_EQ(dst[4 * i + 0], kLevels[v & 31]);
        EXPECT_EQ(dst[4 * i + 1], kLevels[(v >> 5) & 31]);
        EXPECT_EQ(dst[4 * i + 2], kLevels[(v >> 10) & 31]);
        EXPECT_EQ(dst[4 * i + 3], 255);
    }
    // The last alpha byte shows that the full pixel count was written, not just the sampled
    // pixels.
    EXPECT_EQ(dst[dst.size() - 1], 255);
}

}  // namespace
