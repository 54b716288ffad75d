#pragma once
// Input events, held keys and the two camera modes.
#include "game/error.h"
#include "game/state.h"

// Event kinds as the program roots produce them.
namespace key {
inline constexpr uint8_t kAttack = 0, kClose = 1, kModeSwitch = 2, kInventory = 3, kPause = 5,
                         kForward = 6, kLeft = 7, kRight = 8, kUse = 9, kBack = 10,
                         kInspect = 11, kJump = 12, kRun = 13, kFastest = 14, kStep = 15,
                         kSave = 16, kMotionX = 17, kMotionY = 18;
}

// What one frame's events leave for the later phases.
struct FrameInput {
    bool pressed[kEventKinds];  // a press of the kind arrived in this frame
    float forward;              // -1..1, held forward minus held back
    float side;                 // -1..1, held right minus held left
};

// Works through the frame's events in order. A save request ends it with the save's failure
// (this build cannot write the state image); the events after it are not looked at.
Status applyEvents(State& s, const window::WindowBuffer& events, FrameInput& in);
// Movement from the held keys, panel keys and the player's agent input.
void applyHeldKeys(State& s, FrameInput& in);
// Places the camera of the frame (freefly or player) after the ticks.
void moveCamera(State& s, const FrameInput& in, float dt_s);

// Bilinear terrain height under a world point; coordinates are clamped onto the map.
float terrain(const State& s, Vec3 p);
