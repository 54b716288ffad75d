#pragma once
// What happens to actors whose health ran out, the Fireball's trail and the Explosion it
// leaves, and the spawning and effects they share with shooting.
#include <cstdint>
#include <optional>

#include "game/error.h"
#include "game/state.h"
#include "sim/tick.h"

// Particles are only made within 50 units of the camera.
inline constexpr float kParticleSight2 = 2500.0f;

// A fresh actor of `kind` with its place, motion, rotation and model; false when no slot was
// free. The spin is zeroed: a reused slot may still hold a tumbling body's.
struct BodySpawn {
    Kind kind;
    uint64_t model;
    Vec3 pos;  // clamped to the world here
    Vec3 vel;
    Quat rot;
    bool freefall;
};
std::optional<uint64_t> spawnBody(State& s, const BodySpawn& body);

// An effect heard within 60 units of the camera (d2 is the squared distance): its pitch is
// drawn from the tick generator and it is started. A sound that cannot play is dropped and the
// tick goes on; the pitch is drawn all the same, so the random sequence never depends on it.
void playEffectNear(TickContext& t, const char* path, Vec3 at, float d2, float volume);

// The offset of the k-th of the seven pieces of wood around a felled tree.
Vec3 woodOffset(int k);

// The explosion's strength at squared distance d2 from its centre: 1 there, 0 from sqrt(5) on.
float explosionStrength(float d2);

// Slot with health 0 whose kind does not fall when dead: bursts a Fireball, fells a Tree into
// wood, and removes the actor.
Status deathStep(TickContext& t, uint64_t slot);
// Two fire particles a tick from a live Fireball within 50 units of the camera.
Status fireballTrail(TickContext& t, const ActorVisit& v);
// A live Explosion: pushes and hurts what is near on its first visit, then burns down.
Status explosionStep(TickContext& t, const ActorVisit& v);
