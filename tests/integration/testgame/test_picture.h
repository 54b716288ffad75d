#pragma once
// The test game's picture: 8 x 8 blocks whose three 5-bit channels run through all 32 levels,
// with bit 15 set on every other block (the roots must ignore it).
#include <cstdint>

namespace testgame {

inline constexpr int kBlock = 8;

struct Levels {
    uint32_t r, g, b;
};

inline Levels blockLevels(int bx, int by) {
    return {static_cast<uint32_t>(bx % 32), static_cast<uint32_t>((by + bx / 32) % 32),
            static_cast<uint32_t>((bx + 3 * by) % 32)};
}

inline uint16_t pixel(int x, int y) {
    int bx = x / kBlock, by = y / kBlock;
    Levels l = blockLevels(bx, by);
    uint32_t flag = ((bx + by) & 1) ? 0x8000u : 0u;
    return static_cast<uint16_t>(flag | l.b << 10 | l.g << 5 | l.r);
}

}  // namespace testgame
