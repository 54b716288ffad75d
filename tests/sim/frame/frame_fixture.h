#pragma once
// A State with running workers and a controllable clock, shared by the frame tests.
#include <cstdint>

#include "game/state.h"
#include "sim/frame.h"
#include "tests/support/test_state.h"
#include "world/on_init.h"

inline uint64_t g_testNowUs = 0;
inline uint64_t testClock() { return g_testNowUs; }

// The workers are started once per binary; tests reset only the fields they use.
inline State& frameState() {
    static State* s = [] {
        State& st = testState();
        writeStateDefaults(st);
        if (!startup::startWorkers(st)) std::abort();
        frame_clock = testClock;
        return &st;
    }();
    return *s;
}

inline window::WindowBuffer& emptyEvents() {
    static window::WindowBuffer events{};
    events.count = 0;
    return events;
}

inline void pushEvent(window::WindowBuffer& b, uint8_t kind, uint8_t pressed, float a = 0.0f, float bv = 0.0f) {
    b.items[b.count++] = window::Event{kind, pressed, 0, a, bv};
}

// Runs one frame whose clock reads `dt_us` past the previous frame.
inline Status frameAfter(State& s, int64_t dt_us, window::WindowBuffer& events) {
    g_testNowUs = s.last_frame_us + static_cast<uint64_t>(dt_us);
    return frame(s, events);
}
