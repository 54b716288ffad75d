#pragma once
// The game's two entry points for the program root, and the construction behind them.
#include <cstdint>

#include "game/error.h"
#include "platform/audio/audio.h"

struct AudioState;
struct State;
namespace window {
struct WindowBuffer;
}

// Builds the game; null on any failure.
State* game_create();
// Runs one frame; returns the 640 x 360 frame buffer inside the State, the same every call.
uint16_t* game_frame(State* s, window::WindowBuffer* input);

// The whole construction: everything createBeforeInit does, then on_init.
Result<State*> create();
// Construction up to on_init: type report, State with its defaults, audio engine on the given
// backend with its group and the two ambient loops. Tests run it without an asset tree.
Result<State*> createBeforeInit(audio::Backend backend);
// The audio record alone: engine on the given backend, group and the two ambient loops; sound
// plays from here on. Nothing is undone on a failure: the caller gives up on the whole game.
Result<AudioState*> startAudio(audio::Backend backend);
