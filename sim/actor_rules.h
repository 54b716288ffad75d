#pragma once
// Rules that every step of the tick applies when it changes an actor: damage with its
// saturation, and the bounds every written position is kept in.
#include <cstdint>

#include "game/math.h"
#include "game/state.h"

inline constexpr float kWorldEdgeLow = 8.0f;
inline constexpr float kWorldEdgeHigh = 8184.0f;
inline constexpr float kWorldCeiling = 2048.0f;

// Below the lower bound (or not a number) gives the lower bound, then above the upper bound
// the upper bound: a position never carries a NaN into the grid or the next tick.
inline float clampToRange(float v, float lo, float hi) {
    if (!(v >= lo)) v = lo;
    if (v > hi) v = hi;
    return v;
}

inline Vec3 clampToWorld(Vec3 p) {
    return {clampToRange(p.x, kWorldEdgeLow, kWorldEdgeHigh), clampToRange(p.y, 0.0f, kWorldCeiling),
            clampToRange(p.z, kWorldEdgeLow, kWorldEdgeHigh)};
}

// n points of damage: health falls to 0 at the least, hurt (this tick's total) stops at 255.
inline void dealDamage(game::Res& r, uint8_t n) {
    r.health = r.health > n ? static_cast<uint8_t>(r.health - n) : uint8_t{0};
    const unsigned hurt = unsigned{r.hurt} + n;
    r.hurt = hurt < 255 ? static_cast<uint8_t>(hurt) : uint8_t{255};
}
