// The timing record: filled only while switched on, and never a cause of a different picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/frame_timing.h"
#include "sim/frame.h"
#include "tests/sim/frame/frame_fixture.h"

namespace {

std::vector<uint16_t> pictureOf(const State& s) { return {s.framebuffer, s.framebuffer + kFramePixels}; }

// A terrain chunk around the camera, put back when the test ends: the test world's bands are
// empty otherwise, and the main thread may paint the whole sky alone (on one CPU it always
// does), while the chunk's item lies in the nearest band, whose items only the workers run.
struct ChunkAroundCamera {
    State& s;
    map::ChunkMeta kept;
    explicit ChunkAroundCamera(State& state) : s(state), kept(state.map.chunks.data[0]) {
        s.map.chunks.data[0] = {s.camera_pos.x, s.camera_pos.y, s.camera_pos.z, 1.0f, 64.0f};
    }
    ~ChunkAroundCamera() { s.map.chunks.data[0] = kept; }
};

TEST(FrameTiming, RecordsEveryPhaseAndTheWorkersRunsWithoutChangingThePicture) {
    State& s = frameState();
    const ChunkAroundCamera chunk(s);
    s.paused = 1;
    frameTiming.enabled.store(false);
    frameTiming.job_count.store(0);
    ASSERT_TRUE(frameAfter(s, 0, emptyEvents()));
    EXPECT_EQ(frameTiming.job_count.load(), 0u);  // off: nothing written
    const std::vector<uint16_t> untimed = pictureOf(s);

    frameTiming.enabled.store(true);
    const uint64_t before = monotonicNanos();
    ASSERT_TRUE(frameAfter(s, 0, emptyEvents()));
    const uint64_t after = monotonicNanos();
    frameTiming.enabled.store(false);

    EXPECT_EQ(pictureOf(s), untimed);
    uint64_t total = 0;
    for (uint64_t ns : frameTiming.phase_ns) total += ns;
    EXPECT_GT(frameTiming.phase_ns[static_cast<uint32_t>(FramePhase::Jobs)], 0u);
    EXPECT_LE(total, after - before);
    // One record per run of items a worker claimed: the runs that drew the bands and the sky's,
    // at least the chunk's.
    ASSERT_GE(frameTiming.job_count.load(), 1u);
    for (uint32_t j = 0; j < std::min(frameTiming.job_count.load(), kJobTimeCapacity); ++j) {
        const JobTime& job = frameTiming.jobs[j];
        EXPECT_LT(job.worker, kWorkerCount);
        EXPECT_LE(before, job.start_ns);
        EXPECT_LE(job.start_ns, job.end_ns);
        EXPECT_LE(job.end_ns, after);
    }
    s.paused = 0;
}

}  // namespace
