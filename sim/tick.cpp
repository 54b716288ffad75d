#include "sim/tick.h"

#include "sim/agents.h"
#include "sim/cell_sort.h"
#include "sim/contacts.h"
#include "sim/deaths.h"
#include "sim/particles.h"
#include "sim/physics.h"
#include "sim/skeleton.h"
#include "sim/tick_timing.h"
#include "world/terrain.h"

namespace {

uint64_t splitMix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Status buildSkeletonLookup(TickContext& t) {
    const State& s = t.state;
    const uint64_t n = s.skeleton_count < kSkeletonCapacity ? s.skeleton_count : kSkeletonCapacity;
    if (Status st = t.skeletons.reserve(t.allocator, n); !st) return st;
    for (uint64_t i = 0; i < n; ++i) t.skeletons.put(s.skeletons[i].actor, &t.state.skeletons[i]);
    return {};
}

// The values the visit of slot i fixes before any step runs; the gate has already passed.
ActorVisit beginVisit(const State& s, uint64_t slot, const KindInfo& row, bool alive, bool gated) {
    const Vec3 v = s.vel[slot];
    const float speed_sq = dot(v, v);
    const bool decides =
        alive && slot < kAgentCapacity && (slot + s.tick) % 3 == 0 && row.category != Category::Static;
    return ActorVisit{slot, alive, gated, speed_sq > 25.0f, decides, speed_sq};
}

// One in-use slot: the gates by health and category, then the steps in their order. A failed
// step ends the visit and the tick.
Status visitActor(TickContext& t, uint64_t slot) {
    State& s = t.state;
    game::Meta& meta = s.meta[slot];
    const KindInfo& row = kindInfo(meta.kind());
    const bool alive = s.res[slot].health != 0;
    if (!alive && !row.falls_dead) return timedStep(TickPart::Deaths, [&] { return deathStep(t, slot); });
    if (!alive && !meta.has(game::Meta::kFreefall)) {
        meta.set(game::Meta::kFreefall, true);
        meta.set(game::Meta::kAwake, true);
    }
    const bool gated = !alive || row.category == Category::Projectile || row.category == Category::Item;
    if (gated && !meta.has(game::Meta::kAwake)) return {};
    const ActorVisit visit = beginVisit(s, slot, row, alive, gated);

    if (row.id == Fireball) {
        if (Status st = timedStep(TickPart::Deaths, [&] { return fireballTrail(t, visit); }); !st) return st;
    } else if (row.id == Explosion) {
        if (Status st = timedStep(TickPart::Deaths, [&] { return explosionStep(t, visit); }); !st) return st;
    }
    if (row.gets_skeleton) timedStep(TickPart::Skeleton, [&] { createSkeleton(t, visit); });
    if (visit.decides) {
        if (Status st = timedStep(TickPart::Decision, [&] { return agentDecision(t, visit); }); !st) return st;
    }
    if (alive && row.is_agent && row.category != Category::Static) {
        if (Status st = timedStep(TickPart::Movement, [&] { return agentMovement(t, visit); }); !st) return st;
    }
    if (row.category != Category::Static) {
        if (Status st = timedStep(TickPart::Body, [&] { return bodyStep(t, visit); }); !st) return st;
    }
    return {};
}

// Starts loading what the visit of a body at `p` will read at random places in memory: the
// height texels under it and the grid cells around it. Only a hint: nothing is read.
void prefetchAround(const TickContext& t, Vec3 p) {
    const float* h = t.state.map.height.data;
    const uint64_t x = terrain::texelIndex(p.x * 0.5f), z = terrain::texelIndex(p.z * 0.5f);
    __builtin_prefetch(h + z * terrain::kSide + x);
    __builtin_prefetch(h + (z < terrain::kSide - 1 ? z + 1 : z) * terrain::kSide + x);
    const uint64_t cx = gridAxis(p.x), cz = gridAxis(p.z);
    for (uint64_t row = cz > 0 ? cz - 1 : 0; row <= cz + 1 && row < kGridSide; ++row)
        __builtin_prefetch(t.grid->cells + row * kGridSide + cx);
}

// Slot order; a slot spawned above the current one is visited in this same pass.
Status actorPass(TickContext& t) {
    constexpr uint64_t kAhead = 8;
    Status result{};
    forEachInUse(t.state.meta, kActorCapacity, [&](uint64_t slot) {
        // Static actors (most of the slots) never move: a hint for them only costs bandwidth.
        const uint64_t next = slot + kAhead;
        if (next < kActorCapacity && kindInfo(t.state.meta[next].kind()).category != Category::Static)
            prefetchAround(t, t.state.pos[next]);
        result = visitActor(t, slot);
        return result.has_value();
    });
    return result;
}

// Phases 6 to 9: the actor pass, then what the pass left to do for the whole tick.
Status runPhases(TickContext& t) {
    if (Status st = timedStep(TickPart::Pass, [&] { return actorPass(t); }); !st) return st;
    if (Status st = timedStep(TickPart::Contacts, [&] { return resolveContacts(t); }); !st) return st;
    timedStep(TickPart::Particles, [&] { ageParticles(t.state); });
    timedStep(TickPart::Pose, [&] { cullAndPoseSkeletons(t); });
    return {};
}

}  // namespace

rng::Xoshiro256 tickGenerator(uint64_t tick) {
    const uint64_t seed = tick * 13;
    rng::Xoshiro256 g;
    for (uint64_t k = 1; k <= 4; ++k) g.s[k - 1] = splitMix(seed + k * 0x9E3779B97F4A7C15ull);
    return g;
}

uint32_t gridAxis(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 8191.0f) return kGridSide - 1;
    return static_cast<uint32_t>(v) >> 4;
}

uint32_t gridCell(Vec3 p) { return gridAxis(p.z) * kGridSide + gridAxis(p.x); }

void fillCollisionGrid(State& s, CollisionGrid& grid) {
    for (uint32_t& c : grid.cells) c = 0;
    for (uint8_t& c : grid.counters) c = 0;
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t slot) {
        s.res[slot].hurt = 0;
        const uint32_t cell = gridCell(s.pos[slot]);
        countInCell(grid.cells[cell], grid.counters[cell]);
        return true;
    });
    assignCellStarts(grid.cells, grid.counters, grid.cursors);
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t slot) {
        const uint32_t cell = gridCell(s.pos[slot]);
        // A cell whose count wrapped past 4,095 lists only what its count says.
        if (grid.cursors[cell] - cellStart(grid.cells[cell]) < cellCount(grid.cells[cell]))
            grid.slots[grid.cursors[cell]++ % kActorCapacity] = static_cast<uint32_t>(slot);
        return true;
    });
}

Status simulationTick(State& s, Allocator allocator) {
    s.label_count = 0;
    TickContext t{s, allocator, tickGenerator(s.tick), rng::kWorldSeed, nullptr, nullptr, 0, 0, {}};
    t.contacts = allocator.allocArray<Contact>(kContactReserve);
    if (t.contacts == nullptr) return std::unexpected(Error::OutOfMemory);
    t.contact_capacity = kContactReserve;
    t.grid = static_cast<CollisionGrid*>(allocator.alloc(sizeof(CollisionGrid), alignof(CollisionGrid)));
    if (t.grid == nullptr) return std::unexpected(Error::OutOfMemory);
    timedStep(TickPart::Grid, [&] { fillCollisionGrid(s, *t.grid); });
    if (Status st = buildSkeletonLookup(t); !st) {
        allocator.free(t.grid, sizeof(CollisionGrid));
        return st;
    }
    const Status phases = runPhases(t);
    allocator.free(t.grid, sizeof(CollisionGrid));
    if (!phases) return phases;
    s.sim_time += kTickSeconds;
    s.tick += 1;
    s.tick_accum_ms -= kTickMs;
    return {};
}
