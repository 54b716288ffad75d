#pragma once
// Small pictures and synthetic fonts for the text tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/context.h"
#include "tests/support/test_state.h"

inline constexpr uint16_t kGrey16 = 16 | 16 << 5 | 16 << 10;

// A 4096-byte font of blank glyphs; fill() gives one glyph the same bits in every row.
struct TestFont {
    std::array<uint8_t, 4096> bytes{};

    void fill(uint8_t glyph, uint8_t row_bits) {
        for (int j = 0; j < 16; ++j) bytes[16 * glyph + j] = row_bits;
    }
    void fillAll(uint8_t row_bits) {
        for (int g = 0; g < 256; ++g) fill(static_cast<uint8_t>(g), row_bits);
    }
    const uint8_t* data() const { return bytes.data(); }

    // Glyphs that tell the texts apart: rows 0 to 2 solid, row kValueRow the glyph's own byte
    // value as bits (the leftmost column its top bit), the rest clear.
    static constexpr int kValueRow = 3;
    static TestFont byValue() {
        TestFont font;
        for (int g = 0; g < 256; ++g) {
            for (int j = 0; j < kValueRow; ++j) font.bytes[16 * g + j] = 0xFF;
            font.bytes[16 * g + kValueRow] = static_cast<uint8_t>(g);
        }
        return font;
    }
};

// A colour buffer of width x height with its stride, every pixel `background`.
struct TestPicture {
    uint64_t width, height, stride;
    std::vector<uint16_t> pixels;
    RenderContext ctx{};

    TestPicture(uint64_t w, uint64_t h, uint16_t background, uint64_t pad = 0)
        : width(w), height(h), stride(w + pad), pixels(stride * h, background) {
        const Vec3 forward{0, 0, -1};
        const CameraView camera{{0, 0, 0}, forward, forward, {1, 0, 0}, {0, 1, 0}};
        ctx = renderContext(testState(), {pixels, {}, width, height, stride}, camera, kFrameLens, {}, 0.0f, 0);
    }

    uint16_t at(uint64_t x, uint64_t y) const { return pixels[y * stride + x]; }

    // Whether any pixel of row y differs from `background`.
    bool rowTouched(uint64_t y, uint16_t background) const {
        for (uint64_t x = 0; x < width; ++x)
            if (at(x, y) != background) return true;
        return false;
    }
    bool columnTouched(uint64_t x, uint16_t background) const {
        for (uint64_t y = 0; y < height; ++y)
            if (at(x, y) != background) return true;
        return false;
    }
};

// The bytes of `length` glyphs that a byValue font drew in `fg` with their top-left corner at
// (x, y), read back from the value row of each glyph.
inline std::string readText(const TestPicture& pic, uint64_t x, uint64_t y, size_t length, uint16_t fg) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = 0;
        for (uint64_t h = 0; h < 8; ++h)
            if (pic.at(x + 8 * i + h, y + TestFont::kValueRow) == fg) byte |= static_cast<uint8_t>(0x80 >> h);
        text.push_back(static_cast<char>(byte));
    }
    return text;
}
