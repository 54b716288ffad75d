#pragma once
// The physics step of one moving body during the actor pass: gravity, motion in substeps with
// contact detection after each, spin, damping, the terrain under its capsules, resting, the
// ground rules of walkers and flyers, and the world bounds.
#include <cstdint>

#include "game/error.h"
#include "game/kinds.h"
#include "sim/tick.h"

// How a body's tick is cut: `count` substeps at most, each `fraction` of the tick. Only a fast
// projectile is cut; every other body moves in one whole step.
struct Substeps {
    uint32_t count;
    float fraction;
};
Substeps substepsFor(Category category, float speed_sq);

// The terrain normal of the texel under world position (x, z).
Vec3 terrainNormalAt(const State& s, float x, float z);

Status bodyStep(TickContext& t, const ActorVisit& visit);
