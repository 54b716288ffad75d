/*
 * Drives whole frames of the shared frameState through frameAfter, which sets the test clock a
 * chosen step past the previous frame. The cases check how the step feeds the capped tick
 * accumulator, how pause, single-step and save events act in order within one frame, which clock
 * reads feed the frame-time average, and that a failed save returns before any tick. Since the
 * state and workers live for the whole binary, each test sets the fields it reads and clears
 * paused at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/frame.h"
#include "tests/sim/frame/frame_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// One schedule row: accumulator and pause before the frame, the clock step in microseconds, the
// number of kind-15 presses, and the ticks and leftover milliseconds expected.
struct TickCase {
    const char* name;
    float accum_before;
    bool paused;
    int64_t dt_us;
    int step_presses;
    uint64_t ticks;
    float accum_after;
};

// The one-second stall leaves 50 - 3 * kTickMs, so the step is capped at 50 ms before ticks are
// taken; a paused single step runs one tick and drops the accumulator from 40 to 0, and a negative
// step is simply added.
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
        for (int i = 0; i < c.step_presses; ++i) pushEvent(ev, 15, 1);
        const uint64_t tick_before = s.tick;
        ASSERT_TRUE(frameAfter(s, c.dt_us, ev));
        EXPECT_EQ(s.tick - tick_before, c.ticks);
        EXPECT_NEAR(s.tick_accum_ms, c.accum_after, 1e-4);
    }
    // The next test on the shared state must not start paused.
    s.paused = 0;
}

// Two kind-5 presses with a release between them pause and then resume within one frame, logged in
// that order, while the frame still counts once.
TEST(FrameTicks, PauseToggleLogsAndCountsFrames) {
    State& s = frameState();
    s.paused = 0;
    LogCapture log;
    window::WindowBuffer& ev = emptyEvents();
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
    EXPECT_EQ(s.frame_count, frames + 1);
}

// The save (kind 16) runs as its event is read, before the pause event after it, and that pause
// then keeps the 20 ms from running a tick.
TEST(FrameSave, SaveRequestWritesTheImageAndTheFrameGoesOn) {
    InTempDir dir;
    State& s = frameState();
    s.paused = 0;
    s.tick_accum_ms = 0.0f;
    LogCapture log;
    window::WindowBuffer& ev = emptyEvents();
    pushEvent(ev, 16, 1);
    pushEvent(ev, 5, 1);
    const uint64_t tick = s.tick;
    ASSERT_TRUE(frameAfter(s, 20000, ev)) << log.text();
    EXPECT_LT(log.text().find("| Saving...\n"), log.text().find("| Time paused\n")) << log.text();
    EXPECT_EQ(std::filesystem::file_size("baked.bin"), 262542272u);
    EXPECT_EQ(s.tick, tick);  // paused by the event after the save
    s.paused = 0;
}

// A directory at the temporary path makes the save fail with IsDir; the key press before it is
// already recorded, but the pause after it is never handled and the frame returns before ticks and
// before frame_count rises.
TEST(FrameSave, FailedSaveEndsTheFrameBeforeTheTicks) {
    InTempDir dir;
    std::filesystem::create_directory("baked.bin.tmp");  // the writer cannot create its file
    State& s = frameState();
    s.paused = 0;
    s.tick_accum_ms = 0.0f;
    s.key_down[6] = 0;
    LogCapture log;
    window::WindowBuffer& ev = emptyEvents();
    pushEvent(ev, 6, 1);
    pushEvent(ev, 16, 1);
    pushEvent(ev, 5, 1);  // never looked at
    const uint64_t tick = s.tick;
    const uint32_t frames = s.frame_count;
    const Status st = frameAfter(s, 100000, ev);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), Error::IsDir);
    EXPECT_NE(log.text().find("| Saving...\n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("| Time"), std::string::npos);
    EXPECT_EQ(s.key_down[6], 1);
    EXPECT_EQ(s.paused, 0);
    EXPECT_EQ(s.tick, tick);
    EXPECT_EQ(s.frame_count, frames);
    EXPECT_FALSE(std::filesystem::exists("baked.bin"));
    s.key_down[6] = 0;
}

// The clock is read three times: the frame's start, the time step, and the end for the average.
uint64_t g_clockReads[3];
int g_clockAt = 0;
// Returns the three scripted times in turn, wrapping after the third.
uint64_t scriptedClock() { return g_clockReads[g_clockAt++ % 3]; }

// With reads at +1000, +1500 and +9000 µs, last_frame_us and real_time follow the second read, and
// the average blends in a tenth of the 8 ms from first to last read: 0.9 * 10 + 0.8 = 9.8.
TEST(FrameTime, AverageAndCountersFollowTheClockReads) {
    State& s = frameState();
    s.paused = 1;
    const uint64_t last = s.last_frame_us;
    g_clockReads[0] = last + 1000;
    g_clockReads[1] = last + 1500;
    g_clockReads[2] = last + 9000;
    g_clockAt = 0;
    s.frame_ms_avg = 10.0f;
    s.real_time = 2.0f;
    s.stat_instances = s.stat_splats = s.stat_triangles = s.stat_pixels = 99;
    const uint32_t frames = s.frame_count;
    frame_clock = scriptedClock;
    const Status st = frame(s, emptyEvents());
    frame_clock = testClock;
    ASSERT_TRUE(st);
    EXPECT_EQ(g_clockAt, 3);
    EXPECT_EQ(s.last_frame_us, last + 1500);
    EXPECT_EQ(s.real_time, 2.0f + 1500.0f * 1.0e-6f);
    EXPECT_EQ(s.frame_ms_avg, 0.9f * 10.0f + 0.0001f * 8000.0f);
    EXPECT_EQ(s.frame_count, frames + 1);
    EXPECT_EQ(s.stat_instances + s.stat_splats + s.stat_triangles + s.stat_pixels, 0u);
    s.paused = 0;
}

// Seeding depth with -1 makes any pixel the frame skipped stay negative, so every one must end at
// 0 or above.
TEST(FrameTicks, EveryPixelIsPaintedOnAnEmptyWorld) {
    State& s = frameState();
    for (uint64_t i = 0; i < kFramePixels; ++i) s.depth_buffer[i] = -1.0f;
    ASSERT_TRUE(frameAfter(s, 16000, emptyEvents()));
    for (uint64_t i = 0; i < kFramePixels; ++i) ASSERT_GE(s.depth_buffer[i], 0.0f) << i;
}

}  // namespace
