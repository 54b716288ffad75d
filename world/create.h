#pragma once
// Construction of the game: the State, the audio engine and the world's start-up.
#include "game/error.h"
#include "platform/audio/audio.h"

struct AudioState;
struct State;

// The whole construction: everything createBeforeInit does, then on_init.
Result<State*> create();
// Construction up to on_init: type report, State with its defaults, audio engine on the given
// backend with its group and the two ambient loops. Tests run it without an asset tree.
Result<State*> createBeforeInit(audio::Backend backend);
// The audio record alone: engine on the given backend, group and the two ambient loops; sound
// plays from here on. Nothing is undone on a failure: the caller gives up on the whole game.
Result<AudioState*> startAudio(audio::Backend backend);
