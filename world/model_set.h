#pragma once
// The game's fixed set of models, imported from their files and baked at start-up.

#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"

inline constexpr size_t kModelSetSize = 21;

// The nine tree models (three files, each also scaled up twice); resets the arena afterwards.
Status loadTreeModels(State& s, Arena& arena);
// The bee and the eleven further models; resets the arena afterwards.
Status loadOtherModels(State& s, Arena& arena);
// Both of the above, in order. On failure the models baked so far stay registered.
Status loadModelSet(State& s, Arena& arena);

// Multiplies every corner position and every capsule (end points and radius) by `factor`.
struct RawModel;
void scaleRawModel(RawModel& raw, float factor);
