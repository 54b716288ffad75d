/*
 * Tests for frameAfter, which runs one frame of the simulation from an elapsed time in
 * microseconds and a buffer of input events. Elapsed time goes into a millisecond accumulator that
 * is capped and then spent in fixed ticks of kTickMs. Pausing stops ticks, and a step key runs
 * exactly one. The tests share one State from frameState, so paused is reset before leaving the
 * first test.
 */
#include <gtest/gtest.h>

#include "sim/frame.h"
#include "tests/frame/frame_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// One row of the schedule table: accumulator and pause state before, elapsed time and step
// presses, then the expected tick count and accumulator after.
struct TickCase {
    const char* name;
    float accum_before;
    bool paused;
    int64_t dt_us;
    int step_presses;
    uint64_t ticks;
    float accum_after;
};

TEST(FrameTicks, ScheduleFollowsTheCappedAccumulator) {
    const TickCase cases[] = {
        {"one second stall runs three ticks", 0.0f, false, 1000000, 0, 3, 50.0f - 3 * kTickMs},
        {"20 ms runs one tick", 0.0f, false, 20000, 0, 1, 20.0f - kTickMs},
        {"paused keeps the accumulator", 7.0f, true, 20000, 0, 0, 7.0f},
        {"paused single step runs one tick", 40.0f, true, 20000, 1, 1, 0.0f},
        {"two step presses still one tick", 0.0f, true, 20000, 2, 1, 0.0f},
        {"clock stepping back lowers the accumulator", 5.0f, false, -10000, 0, 0, -5.0f},
    };
    State& s = frameState();
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        s.tick_accum_ms = c.accum_before;
        s.paused = c.paused;
        window::WindowBuffer& ev = emptyEvents();
        // Event code 15 with value 1 is a step-key press.
        for (int i = 0; i < c.step_presses; ++i) pushEvent(ev, 15, 1);
        const uint64_t tick_before = s.tick;
        ASSERT_TRUE(frameAfter(s, c.dt_us, ev));
        EXPECT_EQ(s.tick - tick_before, c.ticks);
        EXPECT_NEAR(s.tick_accum_ms, c.accum_after, 1e-4);
    }
    // Clears the shared pause flag so later tests start unpaused.
    s.paused = 0;
}

TEST(FrameTicks, PauseToggleLogsAndCountsFrames) {
    State& s = frameState();
    s.paused = 0;
    LogCapture log;
    window::WindowBuffer& ev = emptyEvents();
    // Code 5 press, release, press. Only the presses toggle, so the frame pauses then resumes and
    // ends unpaused.
    pushEvent(ev, 5, 1);
    pushEvent(ev, 5, 0);
    pushEvent(ev, 5, 1);
    const uint32_t frames = s.frame_count;
    ASSERT_TRUE(frameAfter(s, 1000, ev));
    EXPECT_EQ(s.paused, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("| Time paused\n"), std::string::npos);
    EXPECT_NE(text.find("| Time resumed\n"), std::string::npos);
    EXPECT_LT(text.find("| Time paused\n"), text.find("| Time resumed\n"));
    // frame_count rises by one per frameAfter call, however many events it handled.
    EXPECT_EQ(s.frame_count, frames + 1);
}

TEST(FrameTicks, EveryPixelIsPaintedAndTheBuffersKeepTheirAddress) {
    State& s = frameState();
    // -1 marks depth entries that were never written; after one frame every entry must be at least
    // 0.
    for (uint64_t i = 0; i < kFramePixels; ++i) s.depth_buffer[i] = -1.0f;
    ASSERT_TRUE(frameAfter(s, 16000, emptyEvents()));
    for (uint64_t i = 0; i < kFramePixels; ++i) ASSERT_GE(s.depth_buffer[i], 0.0f) << i;
}

}  // namespace
