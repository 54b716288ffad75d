#include "sim/tick.h"

#include "game/frame_timing.h"
#include "game/log.h"
#include "sim/agents.h"
#include "sim/cell_sort.h"
#include "sim/contacts.h"
#include "sim/deaths.h"
#include "sim/particles.h"
#include "sim/physics.h"
#include "sim/skeleton.h"
#include "sim/tick_ahead.h"
#include "sim/tick_hints.h"
#include "sim/tick_kept.h"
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

// The decision (every third tick) and the movement of an agent, in the visit's order.
Status agentSteps(TickContext& t, const ActorVisit& visit, const KindInfo& row) {
    if (visit.decides) {
        if (Status st = timedStep(TickPart::Decision, [&] { return agentDecision(t, visit); }); !st) return st;
    }
    if (visit.alive && row.is_agent && row.category != Category::Static)
        return timedStep(TickPart::Movement, [&] { return agentMovement(t, visit); });
    return {};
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
        if (Status st = noteGone(t, slot); !st) return st;  // what lay on him falls too
        meta.set(game::Meta::kFreefall, true);
        meta.set(game::Meta::kAwake, true);
    }
    const bool gated = !alive || row.category == Category::Projectile || row.category == Category::Item;
    if (gated && !meta.has(game::Meta::kAwake)) return {};
    const ActorVisit visit = startVisit(s, slot, row, alive, gated);

    if (row.id == Fireball) {
        if (Status st = timedStep(TickPart::Deaths, [&] { return fireballTrail(t, visit); }); !st) return st;
    } else if (row.id == Explosion) {
        if (Status st = timedStep(TickPart::Deaths, [&] { return explosionStep(t, visit); }); !st) return st;
    }
    if (row.gets_skeleton) timedStep(TickPart::Skeleton, [&] { createSkeleton(t, visit); });
    AheadDone done = AheadDone::Nothing;
    if (t.agents_ahead && alive && row.is_agent) {
        const Result<AheadDone> applied = timedStep(TickPart::Apply, [&] { return applyAgentAhead(t, slot); });
        if (!applied) return std::unexpected(applied.error());
        done = *applied;
    }
    if (done == AheadDone::Nothing) {
        if (Status st = agentSteps(t, visit, row); !st) return st;
    }
    if (done == AheadDone::Body) return {};
    if (row.category != Category::Static) {
        if (Status st = timedStep(TickPart::Body, [&] { return bodyStep(t, visit); }); !st) return st;
    }
    return {};
}

// The first hint for a slot the kept pass visits soon: what the workers computed ahead for it and
// the records it is written to; for a slot whose steps run here, its own records and the terrain
// and grid cells around it.
void prefetchVisit(const TickContext& t, uint64_t slot) {
    const State& s = t.state;
    __builtin_prefetch(&s.vel[slot]);
    __builtin_prefetch(&s.res[slot]);
    prefetchAgentAhead(s, slot);
    if (bodyAhead(slot)) return;
    __builtin_prefetch(&s.rot[slot]);
    __builtin_prefetch(&s.actor_model[slot]);
    prefetchAround(s, *t.grid, s.pos[slot]);
}

// The second, nearer hint: the records contact detection reads of every body listed around a
// slot whose body step runs here.
void prefetchNeighbours(const TickContext& t, uint64_t slot) {
    const State& s = t.state;
    if (bodyAhead(slot) || kindInfo(s.meta[slot].kind()).category == Category::Static) return;
    prefetchBodiesAround(s, *t.grid, s.pos[slot]);
}

// An explosion may have killed what stands near it, and changed what the workers computed
// ahead for an agent there: those slots are visited, and their steps run, in order after all.
// True when a slot was taken off the pass-over list.
bool afterExplosion(const CollisionGrid& grid, Vec3 at) {
    dropAheadAround(grid, at);
    return keptUnskipAround(grid, at);
}

// Slot order; a slot spawned above the current one is visited in this same pass.
Status actorPass(TickContext& t) {
    constexpr uint64_t kAhead = 8;
    Status result{};
    forEachInUse(t.state.meta, kActorCapacity, [&](uint64_t slot) {
        // Static actors (most of the slots) never move: a hint for them only costs bandwidth.
        const uint64_t next = slot + kAhead;
        if (next < kActorCapacity && kindInfo(t.state.meta[next].kind()).category != Category::Static)
            prefetchAround(t.state, *t.grid, t.state.pos[next]);
        result = visitActor(t, slot);
        return result.has_value();
    });
    return result;
}

// The slots the kept pass visits, in order, from the in-use bits as they are when a word of 64
// slots is reached, less the slots passed over.
struct VisitCursor {
    const game::Meta* meta;
    const uint64_t* skip;
    uint64_t word;
    uint64_t bits;

    // The next slot, or kActorCapacity at the end.
    uint64_t next() {
        while (bits == 0) {
            if (++word >= kActorCapacity / 64) return kActorCapacity;
            bits = inUseBits(meta, word) & ~skip[word];
        }
        const uint64_t slot = word * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        return slot;
    }
    // The bits of the current word above `slot` read again (a spawn or an unskip changed them).
    void reread(uint64_t slot) {
        const uint64_t above = slot % 64 == 63 ? 0 : ~uint64_t{0} << (slot % 64 + 1);
        bits = inUseBits(meta, word) & ~skip[word] & above;
    }
};

VisitCursor startCursor(const State& s) {
    VisitCursor c{s.meta, keptSkipWords(), 0, 0};
    c.bits = inUseBits(s.meta, 0) & ~c.skip[0];
    return c;
}

// A spawn moves one of the two cursors of spawnActor, or fills the slot a cursor stays on.
struct SpawnWatch {
    uint64_t agent, actor;
    bool agent_free, actor_free;

    static SpawnWatch of(const State& s) {
        return {s.agent_cursor, s.actor_cursor, cursorFree(s, s.agent_cursor), cursorFree(s, s.actor_cursor)};
    }
    static bool cursorFree(const State& s, uint64_t c) { return c < kActorCapacity && !s.meta[c].inUse(); }
    bool spawned(const State& s) const {
        return s.agent_cursor != agent || s.actor_cursor != actor || (agent_free && !cursorFree(s, agent)) ||
               (actor_free && !cursorFree(s, actor));
    }
};

// The actor pass over the kept lists: the same visits in the same order as the plain pass,
// without the slots whose visit does nothing. An explosion may kill what stands near it, so
// after its visit those slots are visited after all.
Status keptActorPass(TickContext& t) {
    constexpr uint64_t kFar = 10, kNear = 4;
    State& s = t.state;
    VisitCursor cursor = startCursor(s);
    VisitCursor far = cursor, near = cursor;
    for (uint64_t k = 0; k < kFar; ++k) far.next();
    for (uint64_t k = 0; k < kNear; ++k) near.next();
    for (uint64_t slot = cursor.next(); slot < kActorCapacity; slot = cursor.next()) {
        if (const uint64_t hint = far.next(); hint < kActorCapacity) prefetchVisit(t, hint);
        if (const uint64_t hint = near.next(); hint < kActorCapacity) prefetchNeighbours(t, hint);
        const SpawnWatch watch = SpawnWatch::of(s);
        const bool explosion = s.meta[slot].kind() == Explosion;
        const Vec3 stood = s.pos[slot];  // only its own visit moves a slot
        if (Status st = visitActor(t, slot); !st) return st;
        const bool unskipped = explosion && afterExplosion(*t.grid, s.pos[slot]);
        const bool went = !s.meta[slot].inUse();
        if (went) dropBodiesAround(*t.grid, stood);
        if (unskipped || went || watch.spawned(s)) cursor.reread(slot);
    }
    return {};
}

// Phases 6 to 9: the actor pass, then what the pass left to do for the whole tick.
Status runPhases(TickContext& t, TickPath path) {
    const auto pass = [&] { return path == TickPath::Kept ? keptActorPass(t) : actorPass(t); };
    if (Status st = timedStep(TickPart::Pass, pass); !st) return st;
    if (Status st = timedStep(TickPart::Contacts, [&] { return resolveContacts(t); }); !st) return st;
    timedStep(TickPart::Particles, [&] { ageParticles(t.state); });
    timedStep(TickPart::Pose, [&] { cullAndPoseSkeletons(t); });
    return {};
}

CollisionGrid* plainGrid(State& s, CollisionGrid& block) {
    timedStep(TickPart::Grid, [&] { fillCollisionGrid(s, block); });
    return &block;
}

// The kept path's work on the workers, in one run: the kept grid's check and merge and the
// agents computed ahead; then the grid of the pass, the plain rebuild into the block taken from
// the frame arena when the kept one cannot say what the plain rebuild says.
void runAhead(TickContext& t, WorkerPool* pool, CollisionGrid& block) {
    t.grid = keptGrid();
    timedStep(TickPart::Workers, [&] { computeAgentsAhead(t, pool); });
    t.agents_ahead = true;
    CollisionGrid* grid = finishTickGrid();
    t.grid = grid != nullptr ? grid : plainGrid(t.state, block);
}

}  // namespace

ActorVisit startVisit(const State& s, uint64_t slot, const KindInfo& row, bool alive, bool gated) {
    const Vec3 v = s.vel[slot];
    const float speed_sq = dot(v, v);
    const bool decides =
        alive && slot < kAgentCapacity && (slot + s.tick) % 3 == 0 && row.category != Category::Static;
    return ActorVisit{slot, alive, gated, speed_sq > 25.0f, decides, speed_sq};
}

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

TickPath PathClock::choose(uint64_t cpus) const {
    if (cpus <= 1) return TickPath::Plain;
    const TickPath faster = plain_ns < kept_ns ? TickPath::Plain : TickPath::Kept;
    const bool probe = ticks % kProbeTicks == kProbeTicks - 1;
    return probe ? (faster == TickPath::Plain ? TickPath::Kept : TickPath::Plain) : faster;
}

void PathClock::record(TickPath path, uint64_t ns) {
    double& avg = path == TickPath::Plain ? plain_ns : kept_ns;
    const bool fresh = avg == 0.0 || path != last;
    avg = fresh ? static_cast<double>(ns) : 0.875 * avg + 0.125 * static_cast<double>(ns);
    last = path;
    ticks += 1;
}

namespace {
PathClock pathClock{};

// The kept path's memory beside the State, mapped when a kept tick first needs it. When it cannot
// be had every tick runs plain, with the same result, and the mapping is not tried again.
enum class KeptMemory : uint8_t { Untried, Mapped, Missing };
KeptMemory keptMemory = KeptMemory::Untried;

bool keptMemoryMapped() {
    if (keptMemory == KeptMemory::Untried) {
        const bool mapped = mapAheadMemory() && mapKeptMemory();
        if (!mapped) {
            unmapAheadMemory();  // the room goes to the plain path
            gameLog.warning("| kept tick memory cannot be mapped, ticks run on the plain path\n");
        }
        keptMemory = mapped ? KeptMemory::Mapped : KeptMemory::Missing;
    }
    return keptMemory == KeptMemory::Mapped;
}

}  // namespace

TickPath defaultTickPath() {
    const TickPath path = pathClock.choose(allowedCpuCount());
    return path == TickPath::Kept && !keptMemoryMapped() ? TickPath::Plain : path;
}

Status simulationTick(State& s, Allocator allocator) {
    const TickPath path = defaultTickPath();
    const uint64_t start = monotonicNanos();
    const Status st = simulationTick(s, allocator, path);
    pathClock.record(path, monotonicNanos() - start);
    return st;
}

Status simulationTick(State& s, Allocator allocator, TickPath path) {
    if (path == TickPath::Kept && !keptMemoryMapped()) path = TickPath::Plain;
    s.label_count = 0;
    TickContext t{s, allocator, tickGenerator(s.tick), rng::kWorldSeed, nullptr, nullptr, 0, 0, {}};
    const ModelReach reach = measureModelReach(s);
    t.model_reach = &reach;
    t.contacts = allocator.allocArray<Contact>(kContactReserve);
    if (t.contacts == nullptr) return std::unexpected(Error::OutOfMemory);
    t.contact_capacity = kContactReserve;
    // Taken on either path, so a refusing arena fails the tick at the same point.
    auto* block = static_cast<CollisionGrid*>(allocator.alloc(sizeof(CollisionGrid), alignof(CollisionGrid)));
    if (block == nullptr) return std::unexpected(Error::OutOfMemory);
    WorkerPool* pool = taskHelpers() > 0 ? &s.pool : nullptr;  // else on this thread
    if (path == TickPath::Kept)
        runAhead(t, pool, *block);
    else
        t.grid = plainGrid(s, *block);
    if (Status st = buildSkeletonLookup(t); !st) {
        allocator.free(block, sizeof(CollisionGrid));
        return st;
    }
    const Status phases = runPhases(t, path);
    allocator.free(block, sizeof(CollisionGrid));
    lastTickGenerators = {t.random, t.wander};
    if (!phases) return phases;
    s.sim_time += kTickSeconds;
    s.tick += 1;
    s.tick_accum_ms -= kTickMs;
    return {};
}
