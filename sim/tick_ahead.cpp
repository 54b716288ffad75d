#include "sim/tick_ahead.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "game/alloc.h"
#include "game/kinds.h"
#include "sim/agents.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/tick_hints.h"
#include "sim/tick_kept.h"

namespace {

// Footsteps sound within 60 units of the camera and raise dust within 50; an agent farther than
// this at the tick's start neither plays nor draws during its movement.
constexpr float kQuietDistanceSq = 64.0f * 64.0f;

// An agent's steps read the bodies listed in the grid cells around it. Agents are stepped ahead
// in strips of 4 cell columns, by the column of their cell as the tick starts: the strips of one
// colour (even or odd) are 4 columns apart, more than an agent's reach of one column around its
// new cell (it moves less than half a cell in a tick), so the workers of one colour never read a
// slot another is stepping; each slot is put back before the next.
constexpr uint32_t kStripColumns = 4;
constexpr uint32_t kStrips = kGridSide / kStripColumns;
constexpr float kMaxStripSpeedSq = 480.0f * 480.0f;  // 8 units a tick across the ground
constexpr uint32_t kStripContacts = 4096;
constexpr uint32_t kStripSlots = kAgentCapacity / 8;
// The agents are sorted into strips in parts of whole words of slots, each part's agents by strip.
constexpr uint64_t kSortParts = 8;
constexpr uint64_t kPartSlots = kAgentCapacity / kSortParts;
static_assert(kPartSlots % 64 == 0 && kPartSlots <= 65536);
// How many agents ahead in a strip the hints reach. Each stage reads what the one before it
// hinted: the agent's own records, then the terrain and cell words under its position, then the
// cells' lists, then the bodies listed.
constexpr uint32_t kHintRecords = 12, kHintCells = 8, kHintLists = 5, kHintBodies = 2;

struct Ahead {
    uint8_t ready[kAgentCapacity];       // decision and movement computed (bytes: strips share words)
    uint8_t body_ready[kAgentCapacity];  // the body step too
    AgentSlot slots[kAgentCapacity];
    AgentSlot bodies[kAgentCapacity];        // after the body step
    uint32_t first_contact[kAgentCapacity];  // the body step's contacts in the strips' lists
    uint32_t contact_count[kAgentCapacity];
    const State* sorted_from;
    uint16_t part_first[kSortParts][kStrips + 1];  // where each strip starts in the part's list
    uint16_t part_slots[kSortParts][kPartSlots];   // the part's agents, strip by strip
    std::atomic<uint8_t> part_sorted[kSortParts];
    std::atomic<uint8_t> strip_done[kStrips];
    Contact contacts[kStrips][kStripContacts];
};
static_assert(std::is_trivially_destructible_v<Ahead>);

// Mapped by mapAheadMemory before the first kept tick; the kept path runs only once it is.
Ahead* aheadBlock = nullptr;

Ahead* ahead() { return aheadBlock; }

AgentSlot capture(const State& s, uint64_t slot) {
    return {s.pos[slot], s.rot[slot], s.vel[slot], s.ang_vel[slot], s.meta[slot], s.res[slot], s.agents[slot]};
}

bool sameGenerators(const TickContext& a, const TickContext& b) {
    return std::memcmp(a.random.s, b.random.s, sizeof a.random.s) == 0 &&
           std::memcmp(a.wander.s, b.wander.s, sizeof a.wander.s) == 0;
}

// Whether the slot's decision and movement touch only the slot itself.
bool qualifies(const State& s, uint64_t slot) {
    const game::Meta meta = s.meta[slot];
    if (!meta.inUse() || s.res[slot].health == 0) return false;
    const KindInfo& row = kindInfo(meta.kind());
    if (row.is_agent == 0 || (row.category != Category::Walker && row.category != Category::Flyer)) return false;
    if (s.player.active && s.player.actor == slot) return false;
    if (s.agents[slot].attack != 0) return false;
    const Vec3 d = s.pos[slot] - s.camera_pos;
    return dot(d, d) >= kQuietDistanceSq;
}

// One part of the sort into strips: the part's agents that qualify, strip by strip in slot
// order. Clears what the workers will note of the part's slots.
void sortPart(void* arg, uint64_t part) {
    const State& s = *static_cast<const Ahead*>(arg)->sorted_from;
    Ahead& a = *ahead();
    const uint64_t first = part * kPartSlots;
    std::memset(a.ready + first, 0, kPartSlots);
    std::memset(a.body_ready + first, 0, kPartSlots);
    uint16_t count[kStrips + 1] = {};
    uint8_t strip_of[kPartSlots];
    const auto each = [&](auto&& f) {
        for (uint64_t w = first / 64; w < (first + kPartSlots) / 64; ++w)
            for (uint64_t bits = inUseBits(s.meta, w); bits != 0; bits &= bits - 1) {
                const uint64_t slot = w * 64 + __builtin_ctzll(bits);
                if (qualifies(s, slot)) f(slot);
            }
    };
    each([&](uint64_t slot) {
        strip_of[slot - first] = static_cast<uint8_t>(gridAxis(s.pos[slot].x) / kStripColumns);
        ++count[strip_of[slot - first] + 1];
    });
    uint16_t* starts = a.part_first[part];
    starts[0] = 0;
    for (uint32_t k = 0; k < kStrips; ++k) starts[k + 1] = static_cast<uint16_t>(starts[k] + count[k + 1]);
    for (uint32_t k = 0; k < kStrips; ++k) count[k] = starts[k];
    each(
        [&](uint64_t slot) { a.part_slots[part][count[strip_of[slot - first]]++] = static_cast<uint16_t>(slot); });
    a.part_sorted[part].store(1, std::memory_order_release);
}

// An allocator that gives nothing: a strip's contact list cannot grow, and the agent whose
// contacts do not fit is stepped in order instead.
void* refuse(void*, size_t, size_t) { return nullptr; }
bool refuseResize(void*, void*, size_t, size_t) { return false; }
void ignoreFree(void*, void*, size_t) {}
constexpr AllocatorVTable kRefusing{refuse, refuseResize, ignoreFree};

// The body step after the computed movement (the slot holds it), its contacts in the strip's
// list. False when the step must run in order: too fast for the strips, a failed step or a draw.
bool stepBodyAhead(const TickContext& t, const ActorVisit& v, uint32_t strip, uint32_t& used) {
    const State& s = t.state;
    const Vec3 vel = s.vel[v.slot];
    if (!(vel.x * vel.x + vel.z * vel.z < kMaxStripSpeedSq)) return false;
    TickContext own = t;
    own.allocator = Allocator{nullptr, &kRefusing};
    own.contacts = ahead()->contacts[strip] + used;
    own.contact_count = 0;
    own.contact_capacity = kStripContacts - used;
    if (!bodyStep(own, v) || !sameGenerators(own, t)) return false;
    ahead()->first_contact[v.slot] = strip * kStripContacts + used;
    ahead()->contact_count[v.slot] = static_cast<uint32_t>(own.contact_count);
    used += static_cast<uint32_t>(own.contact_count);
    return true;
}

// One agent's decision, movement and body step, kept beside the State; the slot is put back.
void stepAgentAhead(const TickContext& t, Ahead& a, uint32_t strip, uint32_t& used, uint64_t slot) {
    State& s = t.state;
    const AgentSlot before = capture(s, slot);
    TickContext own = t;
    const ActorVisit v = startVisit(s, slot, kindInfo(s.meta[slot].kind()), true, false);
    Status st = v.decides ? agentDecision(own, v) : Status{};
    if (st) st = agentMovement(own, v);
    if (st && sameGenerators(own, t)) {
        a.slots[slot] = capture(s, slot);
        a.ready[slot] = 1;
        if (stepBodyAhead(t, v, strip, used)) {
            a.bodies[slot] = capture(s, slot);
            a.body_ready[slot] = 1;
        }
    }
    applyAgentSlot(s, slot, before);
}

// Starts loading the records of an agent a few places on in the strip.
void prefetchOwn(const State& s, uint64_t slot) {
    __builtin_prefetch(&s.pos[slot]);
    __builtin_prefetch(&s.rot[slot]);
    __builtin_prefetch(&s.vel[slot]);
    __builtin_prefetch(&s.ang_vel[slot]);
    __builtin_prefetch(&s.res[slot]);
    __builtin_prefetch(&s.actor_model[slot]);
    const auto* agent = reinterpret_cast<const char*>(&s.agents[slot]);
    __builtin_prefetch(agent);
    __builtin_prefetch(agent + sizeof(game::Agent) - 1);
}

// The hints for the agent `n` places on in the strip, each stage at its distance.
void hintStrip(const State& s, const CollisionGrid& grid, const uint16_t* slots, uint32_t len, uint32_t n) {
    if (n + kHintRecords < len) prefetchOwn(s, slots[n + kHintRecords]);
    if (n + kHintCells < len) prefetchAround(s, grid, s.pos[slots[n + kHintCells]]);
    if (n + kHintLists < len) prefetchCellLists(grid, s.pos[slots[n + kHintLists]]);
    if (n + kHintBodies < len) prefetchBodiesAround(s, grid, s.pos[slots[n + kHintBodies]]);
}

struct StripRun {
    const TickContext* t;
    Ahead* a;
    uint32_t colour;
};

// Waits for what a strip reads to be ready: the sort into strips, the grid's bands around it and,
// for an odd strip, the even strips beside it, whose agents are listed where it reads and read
// where its agents are listed. False when a band did not fit: the strip's agents are stepped in
// order instead.
bool stripMayStart(const StripRun& run, uint32_t strip) {
    for (const auto& sorted : run.a->part_sorted) awaitFlag(sorted);
    const int64_t first = int64_t{strip} * kStripColumns;
    if (!bandsMerged(first - 2, first + kStripColumns + 1)) return false;
    if (run.colour == 0) return true;
    for (const uint32_t side : {strip - 1, strip + 1}) {
        if (side >= kStrips) continue;
        awaitFlag(run.a->strip_done[side]);
    }
    return true;
}

// The strip's agents, from the sorted parts in slot order, each after the hints for those after it.
void stepStripAgents(const StripRun& run, uint32_t strip) {
    const State& s = run.t->state;
    const CollisionGrid& grid = *run.t->grid;
    uint16_t slots[kStripSlots];
    uint32_t len = 0;
    for (uint64_t part = 0; part < kSortParts; ++part)
        for (uint32_t k = run.a->part_first[part][strip];
             k < run.a->part_first[part][strip + 1] && len < kStripSlots; ++k)
            slots[len++] = run.a->part_slots[part][k];
    uint32_t used = 0;
    for (uint32_t n = 0; n < len; ++n) {
        hintStrip(s, grid, slots, len, n);
        stepAgentAhead(*run.t, *run.a, strip, used, slots[n]);
    }
}

void stepStrip(void* arg, uint64_t item) {
    const StripRun& run = *static_cast<StripRun*>(arg);
    const uint32_t strip = static_cast<uint32_t>(item) * 2 + run.colour;
    if (stripMayStart(run, strip)) stepStripAgents(run, strip);
    run.a->strip_done[strip].store(1, std::memory_order_release);
}

// The contact list refused one of the agent's contacts. The step in order stops there, in the
// detection after its move (an agent's only substep), the contacts before it in the list. The
// slot gets the decision and movement, then the step itself runs over a list that has no room and
// cannot grow: it makes the move's writes and stops at its first contact (the result kept met one).
[[gnu::cold]] Result<AheadDone> stopInDetection(TickContext& t, uint64_t slot, Status refused) {
    State& s = t.state;
    const ActorVisit v = startVisit(s, slot, kindInfo(s.meta[slot].kind()), true, false);
    applyAgentSlot(s, slot, ahead()->slots[slot]);
    TickContext no_room = t;
    no_room.allocator = Allocator{nullptr, &kRefusing};
    no_room.contact_count = 0;
    no_room.contact_capacity = 0;
    bodyStep(no_room, v);
    return std::unexpected(refused.error());
}

}  // namespace

bool mapAheadMemory() {
    if (aheadBlock == nullptr)
        aheadBlock = static_cast<Ahead*>(hugePageAllocator().alloc(sizeof(Ahead), alignof(Ahead)));
    return aheadBlock != nullptr;
}

void unmapAheadMemory() {
    hugePageAllocator().free(aheadBlock, sizeof(Ahead));
    aheadBlock = nullptr;
}

void computeAgentsAhead(const TickContext& t, WorkerPool* pool) {
    Ahead& a = *ahead();
    a.sorted_from = &t.state;
    for (auto& sorted : a.part_sorted) sorted.store(0, std::memory_order_relaxed);
    for (auto& done : a.strip_done) done.store(0, std::memory_order_relaxed);
    const StripRun even{&t, &a, 0}, odd{&t, &a, 1};
    // In the order the items are claimed: an item waits only for items claimed before it.
    const PoolWork work[] = {checkWork(t.state),
                             {PoolTask{sortPart, &a}, kSortParts},
                             mergeWork(),
                             {PoolTask{stepStrip, const_cast<StripRun*>(&even)}, kStrips / 2},
                             {PoolTask{stepStrip, const_cast<StripRun*>(&odd)}, kStrips / 2}};
    runPoolWork(pool, work);
}

Result<AheadDone> applyAgentAhead(TickContext& t, uint64_t slot) {
    Ahead& a = *ahead();
    if (slot >= kAgentCapacity || a.ready[slot] == 0) return AheadDone::Nothing;
    if (a.body_ready[slot] == 0) {
        applyAgentSlot(t.state, slot, a.slots[slot]);
        return AheadDone::Movement;
    }
    // The contacts first: when the list cannot take one, the step in order stops in its contact
    // detection, before anything after the move is written.
    const Contact* c = &a.contacts[0][0];
    for (uint32_t k = 0; k < a.contact_count[slot]; ++k)
        if (Status st = recordContact(t, c[a.first_contact[slot] + k]); !st) return stopInDetection(t, slot, st);
    applyAgentSlot(t.state, slot, a.bodies[slot]);
    return AheadDone::Body;
}

void dropBodiesAround(const CollisionGrid& grid, Vec3 at) {
    Ahead& a = *ahead();
    constexpr int64_t kReach = 2;  // its detection's cells, and one more for the agent's move
    forEachListedAround(
        grid, at,
        [&](uint32_t j) {
            if (j < kAgentCapacity) a.body_ready[j] = 0;
        },
        kReach);
}

bool bodyAhead(uint64_t slot) {
    const Ahead& a = *ahead();
    return slot < kAgentCapacity && a.body_ready[slot] != 0 && a.ready[slot] != 0;
}

void prefetchAgentAhead(const State& s, uint64_t slot) {
    const Ahead& a = *ahead();
    if (slot >= kAgentCapacity || a.ready[slot] == 0) return;
    const auto* p = reinterpret_cast<const char*>(a.body_ready[slot] != 0 ? &a.bodies[slot] : &a.slots[slot]);
    for (size_t at = 0; at < sizeof(AgentSlot); at += 64) __builtin_prefetch(p + at);
    __builtin_prefetch(&s.pos[slot], 1);
    __builtin_prefetch(&s.rot[slot], 1);
    __builtin_prefetch(&s.ang_vel[slot], 1);
    __builtin_prefetch(&s.agents[slot], 1);
}

void applyAgentSlot(State& s, uint64_t slot, const AgentSlot& r) {
    s.pos[slot] = r.pos;
    s.rot[slot] = r.rot;
    s.vel[slot] = r.vel;
    s.ang_vel[slot] = r.ang_vel;
    s.meta[slot] = r.meta;
    s.res[slot] = r.res;
    s.agents[slot] = r.agent;
}

void dropAheadAround(const CollisionGrid& grid, Vec3 at) {
    Ahead& a = *ahead();
    forEachListedAround(grid, at, [&](uint32_t j) {
        if (j < kAgentCapacity) a.ready[j] = 0;
    });
}
