#pragma once
#include "game/error.h"

struct State;
namespace window {
struct WindowBuffer;
}

// One frame: input, simulation ticks, rendering, interface and sound upkeep.
Status frame(State& s, window::WindowBuffer& input);
