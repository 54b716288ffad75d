#pragma once
// Window events into the game's input records.
#include <cstdint>

#include "game/state.h"
#include "platform/window/window.h"

namespace root {

inline constexpr uint8_t kNoKind = 0xFF;

// The event kind of a key, or kNoKind.
uint8_t kindOfKey(uint8_t key);

// Appends one record unless the buffer is full; false when it was dropped.
bool appendEvent(window::WindowBuffer& buf, const window::Event& ev);

enum class Translated : uint8_t {
    Continue,     // go on polling
    Close,        // close after this frame, go on polling
    StopPolling,  // close after this frame, leave the rest of the queue
};

Translated translateEvent(const xwindow::Event& ev, window::WindowBuffer& buf);

struct EventSource {
    void* ctx;
    bool (*next)(void* ctx, xwindow::Event* out);
};

// Drains the source into `buf`; true when the window is to close after this frame.
bool gatherInput(EventSource source, window::WindowBuffer& buf);

}  // namespace root
