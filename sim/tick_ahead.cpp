#include "sim/tick_ahead.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "game/alloc.h"
#include "game/kinds.h"
#include "sim/agents.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/tick_kept.h"

namespace {

constexpr uint64_t kWords = kAgentCapacity / 64;
constexpr uint64_t kChunks = 64;
constexpr uint64_t kChunkSlots = kAgentCapacity / kChunks;
static_assert(kChunkSlots % 64 == 0);
// Footsteps sound within 60 units of the camera and raise dust within 50; an agent farther than
// this at the tick's start neither plays nor draws during its movement.
constexpr float kQuietDistanceSq = 64.0f * 64.0f;

// The body step of an agent reads the bodies listed in the grid cells around it. Agents are
// stepped ahead in strips of 4 cell columns: the strips of one colour (even or odd) are
// 4 columns apart, more than an agent's reach of one column around its new cell (it moves less
// than half a cell in a tick), so the workers of one colour never read a slot another is
// stepping; each slot is put back before the next.
constexpr uint32_t kStripColumns = 4;
constexpr uint32_t kStrips = kGridSide / kStripColumns;
constexpr float kMaxStripSpeedSq = 480.0f * 480.0f;  // 8 units a tick across the ground
constexpr uint32_t kStripContacts = 4096;

struct Ahead {
    uint64_t ready[kWords];              // decision and movement computed
    uint8_t body_ready[kAgentCapacity];  // the body step too (a byte each: strips share words)
    bool bodies_hold;                    // no slot has come or gone yet in this pass
    AgentSlot slots[kAgentCapacity];
    AgentSlot bodies[kAgentCapacity];        // after the body step
    uint32_t first_contact[kAgentCapacity];  // the body step's contacts in the strips' lists
    uint32_t contact_count[kAgentCapacity];
    uint32_t strip_len[kStrips];
    uint16_t strip_slots[kStrips][kAgentCapacity / 8];
    Contact contacts[kStrips][kStripContacts];
};
static_assert(std::is_trivially_destructible_v<Ahead>);

Ahead* ahead() {
    static Ahead* a = [] {
        void* mem = pageAllocator().alloc(sizeof(Ahead), alignof(Ahead));
        if (mem == nullptr) std::abort();
        return static_cast<Ahead*>(mem);
    }();
    return a;
}

AgentSlot capture(const State& s, uint64_t slot) {
    return {s.pos[slot],  s.rot[slot], s.look[slot],   s.vel[slot], s.ang_vel[slot],
            s.meta[slot], s.res[slot], s.agents[slot], s.inv[slot]};
}

bool sameGenerator(const rng::Xoshiro256& a, const rng::Xoshiro256& b) {
    return std::memcmp(a.s, b.s, sizeof a.s) == 0;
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

struct ChunkRun {
    const TickContext* t;
    Ahead* a;
};

void computeChunk(void* arg, uint64_t chunk) {
    const ChunkRun& run = *static_cast<ChunkRun*>(arg);
    State& s = run.t->state;
    Ahead& a = *run.a;
    for (uint64_t w = chunk * kChunkSlots / 64; w < (chunk + 1) * kChunkSlots / 64; ++w) {
        uint64_t ready = 0;
        for (uint64_t slot = w * 64; slot < w * 64 + 64; ++slot) {
            if (!qualifies(s, slot)) continue;
            const AgentSlot before = capture(s, slot);
            TickContext own = *run.t;
            const ActorVisit v = startVisit(s, slot, kindInfo(s.meta[slot].kind()), true, false);
            Status st = v.decides ? agentDecision(own, v) : Status{};
            if (st) st = agentMovement(own, v);
            a.slots[slot] = capture(s, slot);
            applyAgentSlot(s, slot, before);
            const bool quiet =
                sameGenerator(own.random, run.t->random) && sameGenerator(own.wander, run.t->wander);
            if (st && quiet) ready |= uint64_t{1} << (slot % 64);
        }
        a.ready[w] = ready;
    }
}

// An allocator that gives nothing: a strip's contact list cannot grow, and the agent whose
// contacts do not fit is stepped in order instead.
void* refuse(void*, size_t, size_t) { return nullptr; }
bool refuseResize(void*, void*, size_t, size_t) { return false; }
void ignoreFree(void*, void*, size_t) {}
constexpr AllocatorVTable kRefusing{refuse, refuseResize, ignoreFree};

// The agents whose body step runs ahead, each in the strip of its cell column.
void sortIntoStrips(const State& s, Ahead& a) {
    std::memset(a.strip_len, 0, sizeof a.strip_len);
    std::memset(a.body_ready, 0, sizeof a.body_ready);
    a.bodies_hold = true;
    for (uint64_t w = 0; w < kWords; ++w)
        for (uint64_t bits = a.ready[w]; bits != 0; bits &= bits - 1) {
            const uint64_t slot = w * 64 + __builtin_ctzll(bits);
            const Vec3 v = a.slots[slot].vel;
            if (!(v.x * v.x + v.z * v.z < kMaxStripSpeedSq)) continue;
            const uint32_t strip = gridAxis(s.pos[slot].x) / kStripColumns;
            if (a.strip_len[strip] < kAgentCapacity / 8) a.strip_slots[strip][a.strip_len[strip]++] = slot;
        }
}

// One agent's body step from its computed movement, with its contacts in the strip's list.
void stepBodyAhead(const TickContext& t, Ahead& a, uint32_t strip, uint32_t& used, uint64_t slot) {
    State& s = t.state;
    const AgentSlot before = capture(s, slot);
    const ActorVisit v = startVisit(s, slot, kindInfo(s.meta[slot].kind()), true, false);
    applyAgentSlot(s, slot, a.slots[slot]);
    TickContext own = t;
    own.allocator = Allocator{nullptr, &kRefusing};
    own.contacts = a.contacts[strip] + used;
    own.contact_count = 0;
    own.contact_capacity = kStripContacts - used;
    const Status st = bodyStep(own, v);
    a.bodies[slot] = capture(s, slot);
    applyAgentSlot(s, slot, before);
    if (!st) return;
    a.first_contact[slot] = strip * kStripContacts + used;
    a.contact_count[slot] = static_cast<uint32_t>(own.contact_count);
    used += static_cast<uint32_t>(own.contact_count);
    a.body_ready[slot] = 1;
}

struct StripRun {
    const TickContext* t;
    Ahead* a;
    uint32_t colour;
};

void stepStrip(void* arg, uint64_t item) {
    const StripRun& run = *static_cast<StripRun*>(arg);
    const uint32_t strip = static_cast<uint32_t>(item) * 2 + run.colour;
    uint32_t used = 0;
    for (uint32_t n = 0; n < run.a->strip_len[strip]; ++n)
        stepBodyAhead(*run.t, *run.a, strip, used, run.a->strip_slots[strip][n]);
}

}  // namespace

void computeAgentsAhead(const TickContext& t, WorkerPool* pool) {
    Ahead& a = *ahead();
    ChunkRun run{&t, &a};
    runPoolTask(pool, PoolTask{computeChunk, &run}, kChunks);
    sortIntoStrips(t.state, a);
    for (uint32_t colour = 0; colour < 2; ++colour) {
        StripRun strips{&t, &a, colour};
        runPoolTask(pool, PoolTask{stepStrip, &strips}, kStrips / 2);
    }
}

Result<AheadDone> applyAgentAhead(TickContext& t, uint64_t slot) {
    Ahead& a = *ahead();
    if (slot >= kAgentCapacity || (a.ready[slot / 64] >> (slot % 64) & 1) == 0) return AheadDone::Nothing;
    if (!a.bodies_hold || a.body_ready[slot] == 0) {
        applyAgentSlot(t.state, slot, a.slots[slot]);
        return AheadDone::Movement;
    }
    applyAgentSlot(t.state, slot, a.bodies[slot]);
    const Contact* c = &a.contacts[0][0];
    for (uint32_t k = 0; k < a.contact_count[slot]; ++k)
        if (Status st = recordContact(t, c[a.first_contact[slot] + k]); !st) return std::unexpected(st.error());
    return AheadDone::Body;
}

void stopBodiesAhead() { ahead()->bodies_hold = false; }

void prefetchAgentAhead(uint64_t slot) {
    if (slot >= kAgentCapacity) return;
    const auto* p = reinterpret_cast<const char*>(&ahead()->slots[slot]);
    for (size_t at = 0; at < sizeof(AgentSlot); at += 64) __builtin_prefetch(p + at);
}

void applyAgentSlot(State& s, uint64_t slot, const AgentSlot& r) {
    s.pos[slot] = r.pos;
    s.rot[slot] = r.rot;
    s.look[slot] = r.look;
    s.vel[slot] = r.vel;
    s.ang_vel[slot] = r.ang_vel;
    s.meta[slot] = r.meta;
    s.res[slot] = r.res;
    s.agents[slot] = r.agent;
    s.inv[slot] = r.inv;
}

void dropAheadAround(const CollisionGrid& grid, Vec3 at) {
    Ahead& a = *ahead();
    forEachListedAround(grid, at, [&](uint32_t j) {
        if (j < kAgentCapacity) a.ready[j / 64] &= ~(uint64_t{1} << (j % 64));
    });
}
