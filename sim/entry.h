#pragma once
// The game's two entry points for the program root.
#include <cstdint>

struct State;
namespace window {
struct WindowBuffer;
}

// Builds the game; null on any failure.
State* game_create();
// Runs one frame; returns the 640 x 360 frame buffer inside the State, the same every call.
uint16_t* game_frame(State* s, window::WindowBuffer* input);
