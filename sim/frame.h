#pragma once
// One whole frame: input, fixed-step simulation, camera, rendering through the worker pool,
// sky and interface, sound upkeep and the frame-time average.
#include <cstdint>

#include "game/error.h"
#include "game/state.h"
#include "sim/tick.h"

// The wall clock the frame reads, in microseconds since the epoch (0 when unreadable).
// Tests put their own clock here.
using WallClock = uint64_t (*)();
extern WallClock frame_clock;

inline constexpr float kTickAccumMaxMs = 50.0f;

Status frame(State& s, window::WindowBuffer& input);
