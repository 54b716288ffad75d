// The phases of whole frames at the start view, as the timing record of `frame` and the pool
// measures them: each phase's mean time and the slowest render job of a frame. Run from the
// build directory, where src/data lives.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/cpus.h"
#include "game/frame_timing.h"
#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"
#include "sim/frame.h"

namespace {

// The game made once, paused, so every frame draws the same picture.
State& game() {
    static State* made = [] {
        const int saved = dup(1);
        FILE* devnull = std::fopen("/dev/null", "w");
        gameLog.setOutputFd(fileno(devnull));
        State* s = game_create();
        gameLog.setOutputFd(saved);
        if (s == nullptr) {
            std::fprintf(stderr, "game_create failed: run from the build directory\n");
            std::exit(1);
        }
        s->paused = 1;
        return s;
    }();
    return *made;
}

void BM_FramePhases(benchmark::State& bench) {
    State& s = game();
    window::WindowBuffer events{};
    uint64_t phase_ns[kFramePhaseCount] = {};
    uint64_t slowest_job_ns = 0;
    frameTiming.enabled.store(true);
    for (auto _ : bench) {
        events.count = 0;
        if (!frame(s, events)) bench.SkipWithError("frame");
        for (uint32_t k = 0; k < kFramePhaseCount; ++k) phase_ns[k] += frameTiming.phase_ns[k];
        const uint32_t jobs = std::min(frameTiming.job_count.load(), kJobTimeCapacity);
        for (uint32_t j = 0; j < jobs; ++j)
            slowest_job_ns = std::max(slowest_job_ns, frameTiming.jobs[j].end_ns - frameTiming.jobs[j].start_ns);
    }
    frameTiming.enabled.store(false);
    const double frames = static_cast<double>(bench.iterations());
    for (uint32_t k = 0; k < kFramePhaseCount; ++k) {
        const std::string name = std::string(framePhaseName(static_cast<FramePhase>(k))) + "_ms";
        bench.counters[name] = static_cast<double>(phase_ns[k]) * 1.0e-6 / frames;
    }
    bench.counters["slowest_job_ms"] = static_cast<double>(slowest_job_ns) * 1.0e-6;
    bench.counters["cpus"] = allowedCpus();
}
BENCHMARK(BM_FramePhases)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
