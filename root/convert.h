#pragma once
// The game's 5:5:5 picture into 8-bit RGBA.
#include <cstddef>
#include <cstdint>

namespace root {

// A 5-bit channel to its nearest 8-bit value: c * 255 / 31 rounded.
constexpr uint32_t expandChannel(uint32_t c) { return (c * 255 + 15) / 31; }

// `count` pixels of `src` into 4 bytes each (red, green, blue, 255) at `dst`; bit 15 ignored.
void convertFrame(const uint16_t* src, uint8_t* dst, size_t count);

}  // namespace root
