// The phases of whole frames at the three benchmark poses, as the timing record of `frame` and
// the pool measures them: each phase's mean time and the mean of each frame's longest run of
// job items. Run from the build directory, where src/data lives.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/cpus.h"
#include "bench/poses.h"
#include "game/frame_timing.h"
#include "sim/frame.h"

namespace {

void BM_FramePhases(benchmark::State& bench) {
    State& s = *benchGame();
    s.paused = 1;
    const Pose p = benchPose(s, static_cast<int>(bench.range(0)));
    window::WindowBuffer events{};
    uint64_t phase_ns[kFramePhaseCount] = {};
    uint64_t longest_run_ns = 0;
    frameTiming.enabled.store(true);
    for (auto _ : bench) {
        events.count = 0;
        placeCamera(s, p);
        if (!frame(s, events)) bench.SkipWithError("frame");
        for (uint32_t k = 0; k < kFramePhaseCount; ++k) phase_ns[k] += frameTiming.phase_ns[k];
        longest_run_ns += longestJobRunNs();
    }
    frameTiming.enabled.store(false);
    const double per_frame_ms = 1.0e-6 / static_cast<double>(bench.iterations());
    for (uint32_t k = 0; k < kFramePhaseCount; ++k) {
        const std::string name = std::string(framePhaseName(static_cast<FramePhase>(k))) + "_ms";
        bench.counters[name] = static_cast<double>(phase_ns[k]) * per_frame_ms;
    }
    bench.counters["longest_run_ms"] = static_cast<double>(longest_run_ns) * per_frame_ms;
    bench.counters["cpus"] = allowedCpus();
    bench.SetLabel(kPoseNames[bench.range(0)]);
}
BENCHMARK(BM_FramePhases)->ArgName("pose")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
