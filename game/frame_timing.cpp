/*
 * Holds the shared frame-timing record and the few helpers that are not inline. The record is
 * zero-initialized, so timing starts off. Workers add job runs to it concurrently through an
 * atomic counter.
 */
#include "game/frame_timing.h"

#include <time.h>

FrameTiming frameTiming{};

// Count and any value outside the enum both fall through to "?".
const char* framePhaseName(FramePhase phase) {
    switch (phase) {
        case FramePhase::Input:
            return "input";
        case FramePhase::Ticks:
            return "ticks";
        case FramePhase::Camera:
            return "camera";
        case FramePhase::RenderContext:
            return "render_context";
        case FramePhase::GridAndBands:
            return "grid_and_bands";
        case FramePhase::Jobs:
            return "jobs";
        case FramePhase::Particles:
            return "particles";
        case FramePhase::Stars:
            return "stars";
        case FramePhase::Sky:
            return "sky";
        case FramePhase::Interface:
            return "interface";
        case FramePhase::Count:
            break;
    }
    return "?";
}

uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Joins seconds and nanoseconds into one count. For example, 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void recordJobTime(uint64_t worker, uint64_t items, uint64_t start_ns, uint64_t end_ns) {
    // fetch_add gives each concurrent caller its own index. Calls past the 64th still raise the
    // count but store nothing, so readers must clamp the count to kJobTimeCapacity, as
    // longestJobRunNs does.
    const uint32_t at = frameTiming.job_count.fetch_add(1, std::memory_order_relaxed);
    if (at < kJobTimeCapacity) frameTiming.jobs[at] = {worker, items, start_ns, end_ns};
}
