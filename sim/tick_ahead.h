#pragma once
// Agent decisions, movement and body steps computed ahead of the actor pass, on the workers.
//
// For an agent far from the camera that is not the player's and asks for no attack, the
// decision and the movement read and write nothing but its own slot, the terrain and values the
// tick does not change, and its body step reads only the slots listed around it. So the workers
// run the three on the agent's slot as the tick starts, strip by strip of the map (see
// tick_ahead.cpp), keep what they wrote and the contacts recorded beside the State, and put the
// slot back as it was. The actor pass, in slot order on the main thread, then writes the kept
// result where it would have run the steps, and appends the contacts to the tick's list.
// A result is dropped, and the steps run in order after all, when they drew a random number
// (an arrival's new wander target), failed, or when an explosion reached the slot earlier in
// the pass; a body step also when a slot near it went earlier in the pass.
#include <cstdint>

#include "game/state.h"
#include "game/worker_pool.h"
#include "sim/tick.h"

// What the decision, the movement and the body step may write of the slot of an agent that
// qualifies. Its look and its inventory are not among them: only the player's body turns its
// look, and only an attack (an agent asking for one does not qualify) takes from the inventory.
struct AgentSlot {
    Vec3 pos;
    Quat rot;
    Vec3 vel;
    Vec3 ang_vel;
    game::Meta meta;
    game::Res res;
    game::Agent agent;
};

// Maps the memory of the results computed ahead (about 33 MiB) on the first call; false when it
// cannot be had. Every other function here needs it mapped.
bool mapAheadMemory();
// Gives the memory back, so that a kept path that cannot run leaves the room to the plain one.
void unmapAheadMemory();

// Computes ahead every agent that qualifies (on this thread when pool is null), in one run of the
// workers with the kept grid's check and merge (sim/tick_kept.h): the agents are sorted into
// strips as the tick starts, and each strip waits for the sort and the grid's bands it reads.
void computeAgentsAhead(const TickContext& t, WorkerPool* pool);
// What the workers computed of an agent's visit, written into its slot in the pass.
enum class AheadDone : uint8_t {
    Nothing,   // the decision and movement run in order
    Movement,  // decision and movement written; the body step runs in order
    Body,      // the body step written too, and its contacts appended to the tick's list
};
Result<AheadDone> applyAgentAhead(TickContext& t, uint64_t slot);
// A slot went in the pass, from where it stood as the tick started: the body steps stepped ahead
// that may have seen it are not used. Those are the agents listed within two cells of it: an
// agent's detection reads the cells around its new cell, at most one from its cell at the start.
// A slot that comes in the pass needs none dropped: it takes a free slot, which no cell lists
// unless it went earlier in the pass.
void dropBodiesAround(const CollisionGrid& grid, Vec3 at);
// Writes a kept result into the slot.
void applyAgentSlot(State& s, uint64_t slot, const AgentSlot& r);
// Whether the slot's body step was stepped ahead (its visit then only writes the kept result).
bool bodyAhead(uint64_t slot);
// A hint to start loading the slot's kept result and the records it is written to.
void prefetchAgentAhead(const State& s, uint64_t slot);
// After an explosion's visit at `at`: the kept results of the slots it may have reached are
// dropped. They include every agent whose body step may have met a sleeping body the blast
// woke: what it wakes lies within 2.3 units of it, and such an agent within a few units of
// that body and moved less than 8 units in the tick, so all are listed within one cell of it.
void dropAheadAround(const CollisionGrid& grid, Vec3 at);
