#pragma once
// Start-up of the game world: worker threads, assets, terrain, population and the report.
#include <cstdint>

#include "game/error.h"

struct Arena;

struct State;

// Runs once, from create, on the main thread. Returns the first error that a step meets.
Status on_init(State& s);

namespace startup {

inline constexpr uint64_t kArenaRetainBytes = 134217728;  // kept between loading phases

// Step 1: sets up State.pool and starts the eight worker threads, with the log lines.
Status startWorkers(State& s);

// Reads the font file into State.font; a file longer than the field is cut to it.
Status loadFont(State& s, Arena& arena);

// True when the asset strategy reads every asset from its file (the low two bits are not 3).
bool loadRaw(uint8_t asset_mode);

}  // namespace startup
