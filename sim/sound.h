#pragma once
// Positional one-shot effects on the audio record's fixed slots, and the per-frame sound upkeep:
// the two ambient loops mixed by the camera's height above the ground, finished effects given
// back.
#include <cstdint>
#include <optional>

#include "game/math.h"
#include "game/state.h"

struct AudioState;

struct EffectParams {
    Vec3 position;  // source minus camera, world axes
    float volume;
    float pitch;
};

// Starts one effect on the first free of the 20 slots. std::nullopt when all are busy, when
// there is no audio record, or when the file cannot be loaded (logged once per path as a
// warning; the game goes on and a later call tries again).
std::optional<uint32_t> playSoundEffect(AudioState* audio, const char* path, EffectParams params);

// Forest and wind loop volumes for a camera at `camera` over the height map.
struct AmbientMix {
    float forest;
    float wind;
};
AmbientMix ambientMix(const map::Map& map, Vec3 camera);

// Once per frame: advances the silent device by the frame's time, sets the ambient mix and
// frees the slot of every effect that has played to its end.
void soundUpkeep(State& s, float dt_s);
