#pragma once
// The generated world emptied of actors, for bodies dropped on its terrain: the game's lying
// bodies by kind and model, places of ordinary ground, and the tick on the frame arena.
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/actors.h"
#include "game/kinds.h"
#include "game/state.h"
#include "sim/physics.h"
#include "sim/tick.h"
#include "tests/support/quiet_game.h"
#include "world/population.h"

namespace world_bodies {

struct BodyKind {
    const char* name;
    Kind kind;
    const char* model;
    bool dead;
};

inline constexpr BodyKind kWood{"wood", Wood, "wood", false};
inline constexpr BodyKind kArrow{"arrow", Arrow, "arrow", false};
inline constexpr BodyKind kTorch{"torch", Torch, "torch", false};
inline constexpr BodyKind kPants{"pants", Pants, "pants", false};
inline constexpr BodyKind kDeadMan{"dead man", Man, "skeleton", true};
inline constexpr BodyKind kDeadBee{"dead bee", Bee, "bee", true};
inline constexpr BodyKind kDeadMorvalen{"dead Morvalen", Morvalen, "humanoid", true};

// Texel centres whose normal leans 8 to 18 degrees, at least 64 units apart, scanned in a fixed
// order over the map.
inline std::vector<Vec3> ordinaryGround(const State& s, size_t wanted) {
    std::vector<Vec3> found;
    for (uint32_t z = 200; z < 3900 && found.size() < wanted; z += 61) {
        for (uint32_t x = 200; x < 3900 && found.size() < wanted; x += 53) {
            const float wx = 2.0f * x + 1.0f, wz = 2.0f * z + 1.0f;
            const float ny = terrainNormalAt(s, wx, wz).y;
            if (ny >= 0.95f && ny <= 0.99f) found.push_back({wx, 0.0f, wz});
        }
    }
    return found;
}

// The generated world, made once for the binary, with no actor left in it.
inline State* emptyWorld() {
    static State* made = createQuietGame();
    if (made == nullptr) return nullptr;
    for (uint64_t i = 0; i < kActorCapacity; ++i) made->meta[i].setFlags(0);
    made->agent_cursor = 0;
    made->actor_cursor = 0;
    made->camera_pos = {-1000.0f, 0.0f, -1000.0f};  // no thumps or dust
    return made;
}

inline Status tick(State& s) {
    s.frame_arena.reset();
    return simulationTick(s, s.frame_arena.allocator());
}

inline Quat yawed(float yaw) { return {std::cos(yaw / 2), 0.0f, std::sin(yaw / 2), 0.0f}; }

// A body of the kind spawned at `at` with rotation `rot`, falling (a dead agent lies dead).
inline uint64_t spawnLying(State& s, const BodyKind& body, Vec3 at, Quat rot) {
    const SpawnResult r = spawnActor(s, kindInfo(body.kind));
    if (!r.ok) return kActorCapacity;
    s.actor_model[r.index] = population::findModel(s, body.model);
    s.pos[r.index] = at;
    s.vel[r.index] = {};
    s.ang_vel[r.index] = {};
    s.rot[r.index] = rot;
    if (body.dead)
        s.res[r.index].health = 0;
    else
        s.meta[r.index].set(game::Meta::kFreefall, true);
    return r.index;
}

}  // namespace world_bodies
