#pragma once
// The game's two entry points, as the root calls them.
#include <cstdint>

#include "game/state.h"

#if __has_include("game/entry.h")
#include "game/entry.h"
#else
State* game_create();
uint16_t* game_frame(State* state, window::WindowBuffer* input);
#endif
