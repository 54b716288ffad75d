#pragma once
// The input of one frame as the program root hands it over: the event records and their
// kinds.
#include <cstdint>

#include "game/capacities.h"

// The kinds of event: the program root turns keys, buttons and mouse motion into them.
namespace key {
inline constexpr uint8_t kAttack = 0, kClose = 1, kModeSwitch = 2, kInventory = 3, kPause = 5, kForward = 6,
                         kLeft = 7, kRight = 8, kUse = 9, kBack = 10, kInspect = 11, kJump = 12, kRun = 13,
                         kFastest = 14, kStep = 15, kSave = 16, kMotionX = 17, kMotionY = 18;
}

namespace window {
struct Event {
    uint8_t kind;
    uint8_t pressed;
    uint16_t spare;
    float a;
    float b;
};
static_assert(sizeof(Event) == 12 && alignof(Event) == 4);

struct WindowBuffer {
    uint64_t count;
    Event items[kWindowEventCapacity];
};
static_assert(sizeof(WindowBuffer) == 12296 && alignof(WindowBuffer) == 8);
}  // namespace window
