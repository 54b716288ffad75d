#pragma once
// Helpers for tests of the tick's steps on the test State: a tick context, named models,
// placed actors and the tick generator after a number of draws.
#include <cstring>

#include "game/actors.h"
#include "sim/tick.h"

inline TickContext tickContext(State& s, CollisionGrid* grid = nullptr) {
    return TickContext{s, pageAllocator(), tickGenerator(s.tick), rng::kWorldSeed, grid, nullptr, 0, 0, {}};
}

inline void nameModel(State& s, uint64_t index, const char* name) {
    std::strncpy(s.models[index].name, name, sizeof s.models[index].name);
    if (s.model_count <= index) s.model_count = index + 1;
}

// A fresh actor of `kind` at rest at `pos` with `model`.
inline uint64_t placeActor(State& s, Kind kind, Vec3 pos, uint64_t model = 0) {
    const SpawnResult r = spawnActor(s, kindInfo(kind));
    if (!r.ok) return 0;
    s.pos[r.index] = pos;
    s.vel[r.index] = {};
    s.actor_model[r.index] = model;
    return r.index;
}

// True when `g` is the generator of tick `tick` after `draws` calls of randomFloat.
inline bool drewFromTick(const rng::Xoshiro256& g, uint64_t tick, int draws) {
    rng::Xoshiro256 expected = tickGenerator(tick);
    for (int k = 0; k < draws; ++k) rng::randomFloat(expected);
    return std::memcmp(g.s, expected.s, sizeof g.s) == 0;
}
