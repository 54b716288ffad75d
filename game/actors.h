#pragma once
// Actor slots: the only allocator of slots in the actor arrays of the State.
#include <cstdint>

#include "game/kinds.h"
#include "game/state.h"

struct SpawnResult {
    uint64_t index;
    bool ok;
};

// Claims the next free slot of the row's range (agents 0..16383, others 16384..131071),
// advancing the range's cursor before each test, and writes the row's spawn values into
// meta, res, inv, rot, look and (for agents) agents. Position, velocities and model index
// are left for the caller. A full range logs a warning and returns {0, false}.
SpawnResult spawnActor(State& s, const KindInfo& row);

// The agent record that a freshly spawned agent gets.
game::Agent freshAgent();
// The vitals that a freshly spawned actor of the row gets.
game::Res freshRes(const KindInfo& row);
