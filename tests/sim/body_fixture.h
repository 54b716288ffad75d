#pragma once
// Bodies on a small synthetic world: a few capsule models, terrain heights and normals laid
// out by formula, and a tick context whose grid is built from the test State.
#include <cstdint>

#include "game/actors.h"
#include "game/alloc.h"
#include "game/kinds.h"
#include "sim/tick.h"
#include "tests/support/test_state.h"
#include "world/terrain.h"

namespace bodies {

// Model slots of the fixture.
inline constexpr uint64_t kUpright = 1;  // one vertical capsule, ends at -0.5 and 0.5, radius 0.25
inline constexpr uint64_t kBare = 2;     // no colliders
inline constexpr uint64_t kTrunk = 3;    // vertical capsule from 0 to 10, radius 1
inline constexpr uint64_t kLying = 4;    // capsule along x from -0.5 to 0.5, radius 0.25

inline void addCapsuleModel(State& s, uint64_t model, Vec3 a, Vec3 b, float radius, float inv_mass) {
    model::Model& m = s.models[model];
    const uint64_t c = s.collider_count++;
    s.colliders[c].tag = math::collider::Collider::kCapsule;
    s.colliders[c].shape.capsule = {a, b, radius};
    m.colliders[m.collider_count++] = c;
    m.inv_mass = inv_mass;
    m.inv_inertia = {1.0f, 1.0f, 1.0f};
}

// A fresh test State with the fixture's models; heights 0 and normals straight up where set.
inline State& bodyState() {
    State& s = resetTestState();
    s.model_count = 5;
    addCapsuleModel(s, kUpright, {0.0f, -0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}, 0.25f, 0.5f);
    s.models[kBare].inv_mass = 1.0f;
    addCapsuleModel(s, kTrunk, {0.0f, 0.0f, 0.0f}, {0.0f, 10.0f, 0.0f}, 1.0f, 0.01f);
    s.models[kTrunk].inv_inertia = {0.0101f, 0.0101f, 0.0101f};  // clamped at 99, as a tree's
    addCapsuleModel(s, kLying, {-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, 0.25f, 2.0f);
    s.camera_pos = {-1000.0f, 0.0f, -1000.0f};  // far from everything unless a test moves it
    return s;
}

// Heights rising by `rise` per texel along x, with their normals, on the texel rows from `from`
// to `to` (exclusive); the normals of the first and last row are left unset.
inline void slopeRows(State& s, uint32_t from, uint32_t to, float rise) {
    for (uint32_t z = from; z < to; ++z)
        for (uint32_t x = 0; x < terrain::kSide; ++x)
            s.map.height.data[uint64_t{z} * terrain::kSide + x] = rise * x;
    for (uint32_t z = from + 1; z + 1 < to; ++z) {
        const float* row = s.map.height.data + uint64_t{z} * terrain::kSide;
        terrain::normalsOfRow(row - terrain::kSide, row, row + terrain::kSide,
                              s.map.normal.data + uint64_t{z} * terrain::kSide, false);
    }
}

// The slope on the texel rows of world z from 0 to 1100 and from 3900 to 4100 (the rest of the
// map stays 0 with no normals).
inline void slopeAlongX(State& s, float rise) {
    slopeRows(s, 0, 550, rise);
    slopeRows(s, 1950, 2050, rise);
}

inline uint64_t place(State& s, uint64_t slot, Kind kind, uint64_t model, Vec3 pos) {
    s.meta[slot] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, kind);
    s.res[slot] = freshRes(kindInfo(kind));
    s.rot[slot] = math::quat::kIdentity;
    s.actor_model[slot] = model;
    s.pos[slot] = pos;
    return slot;
}

// A tick context over the State as it is now (grid built), on its own arena.
struct Context {
    Arena arena = Arena::over(pageAllocator());
    TickContext t;

    explicit Context(State& s)
        : t{s, arena.allocator(), tickGenerator(s.tick), rng::kWorldSeed, nullptr, nullptr, 0, 0, {}} {
        t.contacts = t.allocator.allocArray<Contact>(kContactReserve);
        t.contact_capacity = kContactReserve;
        t.grid = static_cast<CollisionGrid*>(t.allocator.alloc(sizeof(CollisionGrid), alignof(CollisionGrid)));
        fillCollisionGrid(s, *t.grid);
    }
    ~Context() { arena.release(); }
};

// Runs whole ticks on a fresh arena each.
inline Status runTicks(State& s, int n) {
    Arena arena = Arena::over(pageAllocator());
    Status st{};
    for (int k = 0; k < n && st; ++k) {
        arena.reset();
        st = simulationTick(s, arena.allocator());
    }
    arena.release();
    return st;
}

}  // namespace bodies
