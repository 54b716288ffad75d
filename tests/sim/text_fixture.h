#pragma once
// Small pictures and synthetic fonts for the text tests.
#include <array>
#include <cstdint>
#include <vector>

#include "render/context.h"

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
};

// A colour buffer of width x height with its stride, every pixel `background`.
struct TestPicture {
    uint64_t width, height, stride;
    std::vector<uint16_t> pixels;
    RenderContext ctx{};

    TestPicture(uint64_t w, uint64_t h, uint16_t background, uint64_t pad = 0)
        : width(w), height(h), stride(w + pad), pixels(stride * h, background) {
        ctx.color = pixels;
        ctx.width = width;
        ctx.height = height;
        ctx.stride = stride;
        ctx.width_f = static_cast<float>(w);
        ctx.height_f = static_cast<float>(h);
        ctx.center_x = static_cast<float>(w) / 2.0f;
        ctx.center_y = static_cast<float>(h) / 2.0f;
        ctx.focal_x = frame_focal;
        ctx.focal_y = frame_focal;
        ctx.forward = {0, 0, -1};
        ctx.right = {1, 0, 0};
        ctx.up = {0, 1, 0};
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
