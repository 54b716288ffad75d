#pragma once
// Input events, held keys and the two camera modes.
#include "game/error.h"
#include "game/state.h"

// What one frame's events leave for the later phases.
struct FrameInput {
    bool pressed[kEventKinds];  // a press of the kind arrived in this frame
    float forward;              // -1..1, held forward minus held back
    float side;                 // -1..1, held right minus held left
};

// Works through the frame's events in order. A save request writes the state image; when the
// save fails it ends the pass with that error and the events after it are not looked at.
Status applyEvents(State& s, const window::WindowBuffer& events, FrameInput& in);
// Movement from the held keys, panel keys and the player's agent input.
void applyHeldKeys(State& s, FrameInput& in);
// Places the camera of the frame (freefly or player) after the ticks.
void moveCamera(State& s, const FrameInput& in, float dt_s);

// Bilinear terrain height under a world point; coordinates are clamped onto the map.
float terrain(const State& s, Vec3 p);
