#pragma once
// Where the time of a frame goes: each phase of `frame` and each run of job items a worker
// makes, in nanoseconds of the monotonic clock. The record lives outside the State and stays
// off unless something switches it on (the benchmarks do); the game never reads it, so it
// changes no result.
#include <algorithm>
#include <atomic>
#include <cstdint>

enum class FramePhase : uint8_t {
    Input,          // the frame's events and the held keys
    Ticks,          // the fixed-step simulation
    Camera,         // camera movement and the statistics reset
    RenderContext,  // the context and the pose map
    GridAndBands,   // the light grid, visibility with the aimed candidates and the distance bands, the depth clear
    Jobs,           // the render jobs on the workers, until the pool is idle
    Particles,
    Stars,
    Sky,
    Interface,  // panels or label, sound, world labels, debug display, mode switch
    Count,
};
inline constexpr uint32_t kFramePhaseCount = static_cast<uint32_t>(FramePhase::Count);
inline constexpr uint32_t kJobTimeCapacity = 64;

const char* framePhaseName(FramePhase phase);

struct JobTime {
    uint64_t worker;
    uint64_t items;
    uint64_t start_ns;
    uint64_t end_ns;
};

struct FrameTiming {
    std::atomic<bool> enabled;
    uint64_t mark_ns;  // when the phase before ended
    uint64_t phase_ns[kFramePhaseCount];
    std::atomic<uint32_t> job_count;  // jobs run since the frame started; the first ones are kept
    JobTime jobs[kJobTimeCapacity];
};

// The last frame's times, written by `frame` and the workers while `enabled` is set.
extern FrameTiming frameTiming;

uint64_t monotonicNanos();

inline bool frameTimingOn() { return frameTiming.enabled.load(std::memory_order_relaxed); }

// A frame starts: every phase and job of the previous one is forgotten.
inline void startFrameTiming() {
    if (!frameTimingOn()) return;
    for (uint64_t& ns : frameTiming.phase_ns) ns = 0;
    frameTiming.job_count.store(0, std::memory_order_relaxed);
    frameTiming.mark_ns = monotonicNanos();
}

// `done` ended now: it took the time since the phase before it ended.
inline void endPhase(FramePhase done) {
    if (!frameTimingOn()) return;
    const uint64_t now = monotonicNanos();
    frameTiming.phase_ns[static_cast<uint32_t>(done)] += now - frameTiming.mark_ns;
    frameTiming.mark_ns = now;
}

// A worker ran `items` items of a job from start_ns to end_ns.
void recordJobTime(uint64_t worker, uint64_t items, uint64_t start_ns, uint64_t end_ns);

// The longest of the last frame's kept runs of job items.
inline uint64_t longestJobRunNs() {
    const uint32_t kept = std::min(frameTiming.job_count.load(), kJobTimeCapacity);
    uint64_t longest = 0;
    for (uint32_t j = 0; j < kept; ++j)
        longest = std::max(longest, frameTiming.jobs[j].end_ns - frameTiming.jobs[j].start_ns);
    return longest;
}
