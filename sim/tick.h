#pragma once
// One fixed simulation step of 1/60 s: the spatial index of all actors, the actor pass and
// the clocks.
#include <cstdint>

#include "game/alloc.h"
#include "game/capacities.h"
#include "game/error.h"
#include "game/state.h"
#include "render/context.h"
#include "sim/cell_sort.h"
#include "world/random.h"

inline constexpr float kTickSeconds = 0.016666666f;
inline constexpr float kTickMs = 16.666666f;  // the same step as the frame's tick accumulator counts it

// One overlap of two capsules found during the actor pass.
struct Contact {
    uint64_t a;
    uint64_t b;
    float depth;
    Vec3 normal;
    Vec3 point_a;
    Vec3 point_b;
};
static_assert(sizeof(Contact) == 56 && alignof(Contact) == 8);
inline constexpr uint64_t kContactReserve = 1000;

// Where a body stood when it left the world, dying, began to fall or, woken with speed, began to
// move: what lay on it then is woken once the tick's contacts are resolved.
struct BodyPlace {
    Vec3 pos;
    Quat rot;
    uint64_t model;
};

inline constexpr uint32_t kGridSide = 512;
inline constexpr uint32_t kGridCells = kGridSide * kGridSide;

// How far the capsules of each model slot reach from its origin, whatever its rotation
// (-infinity for a model without capsules).
struct ModelReach {
    float of[kModelCapacity];
};

// All actors sorted by 16 x 16 cell. A cell word is count << 20 | start.
struct CollisionGrid {
    uint32_t cells[kGridCells];
    uint32_t slots[kActorCapacity];
    uint32_t cursors[kGridCells];
    uint8_t counters[kGridCells];
};

// What the steps of one tick share.
struct TickContext {
    State& state;
    Allocator allocator;
    rng::Xoshiro256 random;  // seeded from the tick number
    rng::Xoshiro256 wander;  // restarted from the world seed every tick
    CollisionGrid* grid;
    Contact* contacts;
    uint64_t contact_count;
    uint64_t contact_capacity;
    PoseMap skeletons;
    // The resting bodies (items, projectiles, the dead) whose physics step ran this tick, in
    // slot order: they are judged for sleep after the contacts are resolved.
    uint32_t* resting = nullptr;
    uint64_t resting_count = 0;
    // The bodies that went, began to fall or were thrown awake this tick, in the pass's order.
    BodyPlace* gone = nullptr;
    uint64_t gone_count = 0;
    uint64_t gone_capacity = 0;
    // The contacts by body, made during their resolution when first needed (sim/contacts.cpp).
    uint64_t* by_body = nullptr;
    uint64_t by_body_count = 0;
    // How far each model's capsules reach (sim/contacts.h), measured as the tick starts; without
    // it, worked out each time it is asked.
    const ModelReach* model_reach = nullptr;
    bool agents_ahead = false;  // the workers computed agents' steps ahead (sim/tick_ahead.h)
};

// What the visit of one in-use slot fixes before its steps run; later steps read these even
// when an earlier step has changed the health or the velocity.
struct ActorVisit {
    uint64_t slot;
    bool alive;        // health was not 0
    bool awake_gated;  // runs only while awake: dead bodies, projectiles and items
    bool fast;         // speed_sq > 25
    bool decides;      // the agent decides this tick
    float speed_sq;    // |velocity|^2
};

// The values the visit of slot i fixes before any step runs; the gate has already passed.
ActorVisit startVisit(const State& s, uint64_t slot, const KindInfo& row, bool alive, bool gated);

// The tick generator's words: the first four SplitMix64 outputs from tick * 13.
rng::Xoshiro256 tickGenerator(uint64_t tick);
// Column (from x) or row (from z) of the 16 x 16 cell holding v; not a number and anything
// below the map give 0, anything beyond it 511.
uint32_t gridAxis(float v);
uint32_t gridCell(Vec3 p);
void fillCollisionGrid(State& s, CollisionGrid& grid);

// Calls visit(slot) for every slot the grid lists in the cells within `reach` of the cell of
// `at` (the nine around it by default), cell by cell in the order an explosion's area effect
// takes them.
template <class Visit>
inline void forEachListedAround(const CollisionGrid& grid, Vec3 at, Visit&& visit, int64_t reach = 1) {
    const int64_t cx = gridAxis(at.x), cz = gridAxis(at.z);
    for (int64_t x = cx - reach; x <= cx + reach; ++x) {
        for (int64_t z = cz - reach; z <= cz + reach; ++z) {
            if (x < 0 || z < 0 || x >= kGridSide || z >= kGridSide) continue;
            const uint32_t word = grid.cells[z * kGridSide + x];
            for (uint32_t n = 0; n < cellCount(word); ++n)
                visit(grid.slots[(cellStart(word) + n) % kActorCapacity]);
        }
    }
}

// Where the tick's collision grid and actor pass come from. Plain: the grid rebuilt from every
// in-use slot and a visit of every in-use slot, as written; the oracle of the kept path. Kept:
// the grid's static part and the pass-over list kept from tick to tick (sim/tick_kept.h), with
// the same result byte for byte.
enum class TickPath : uint8_t { Plain, Kept };
// The recent time of a tick on each path. Both give the same result, so the game may take
// whichever is faster: on a loaded machine the kept path waits for workers that other programs
// hold, and the plain one on a single thread can be the faster. The slower path is tried again
// every kProbeTicks ticks.
struct PathClock {
    static constexpr uint32_t kProbeTicks = 64;
    double plain_ns;
    double kept_ns;
    uint64_t ticks;
    TickPath last;

    // Plain on one CPU; else the one that has lately been faster (the kept one at first), the
    // other on every kProbeTicks-th tick.
    TickPath choose(uint64_t cpus) const;
    // A tick on `path` took `ns`. The first tick on a path after ticks on the other one stands
    // alone for that path: its old time was taken under other conditions (the first kept tick
    // builds everything kept), and blended in it would keep the game on the slower path for
    // hundreds of ticks.
    void record(TickPath path, uint64_t ns);
};
// The path the game's ticks take (PathClock::choose for the process's CPUs); plain for good once
// the kept path's memory could not be mapped.
TickPath defaultTickPath();

Status simulationTick(State& s, Allocator allocator);
// A kept tick maps the kept path's memory when first asked; without it, the tick runs plain (a
// warning logged once).
Status simulationTick(State& s, Allocator allocator, TickPath path);

// The two generators as the last tick left them, for tests that compare two ways of ticking.
struct TickGenerators {
    rng::Xoshiro256 random;
    rng::Xoshiro256 wander;
};
inline TickGenerators lastTickGenerators{};
