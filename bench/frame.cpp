// Frame time over the generated world from three fixed camera poses, with the frame's
// counters, the time of each phase and of the slowest render job (from the timing record), and
// the simulation tick over the full population. Run from the build directory, where src/data lives; the game is made once.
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
#include "sim/input.h"
#include "sim/tick.h"

namespace {

State* game() {
    static State* s = [] {
        const int saved = dup(1);
        FILE* devnull = std::fopen("/dev/null", "w");
        gameLog.setOutputFd(fileno(devnull));
        State* made = game_create();
        gameLog.setOutputFd(saved);
        if (made == nullptr) {
            std::fprintf(stderr, "game_create failed: run from the build directory\n");
            std::exit(1);
        }
        return made;
    }();
    return s;
}

struct Pose {
    Vec3 pos;
    Vec3 look;
};

// The middle of the densest patch of trees: the cell of 64 x 64 units holding the most.
Vec3 forestSpot(const State& s) {
    static uint16_t counts[128 * 128];
    for (uint64_t i = kAgentCapacity; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != Tree) continue;
        const uint32_t cx = static_cast<uint32_t>(s.pos[i].x) / 64, cz = static_cast<uint32_t>(s.pos[i].z) / 64;
        if (cx < 128 && cz < 128) ++counts[cz * 128 + cx];
    }
    uint32_t best = 0;
    for (uint32_t c = 1; c < 128 * 128; ++c)
        if (counts[c] > counts[best]) best = c;
    return {static_cast<float>(best % 128) * 64.0f + 32.0f, 0.0f, static_cast<float>(best / 128) * 64.0f + 32.0f};
}

Pose pose(State& s, int which) {
    switch (which) {
        case 0: return {s.fly_pos, s.look_target};  // the start view
        case 1: {
            Vec3 p = forestSpot(s);
            p.y = terrain(s, p) + 400.0f;
            return {p, normalize(Vec3{1.0f, -0.25f, 0.3f})};
        }
        default: {
            Vec3 p = forestSpot(s);
            p.y = terrain(s, p) + 2.0f;
            return {p, normalize(Vec3{0.6f, 0.0f, 0.8f})};
        }
    }
}

void placeCamera(State& s, const Pose& p) {
    s.fly_pos = p.pos;
    s.camera_pos = p.pos;
    s.look_dir = p.look;
    s.look_target = p.look;
}

double millis(uint64_t ns) { return static_cast<double>(ns) * 1.0e-6; }

// The frame's phases and its slowest render job, from the timing record of one more frame.
void timeOneFrame(State& s, const Pose& p, window::WindowBuffer& events, benchmark::State& bench) {
    frameTiming.enabled.store(true);
    placeCamera(s, p);
    frame(s, events);
    frameTiming.enabled.store(false);
    for (uint32_t k = 0; k < kFramePhaseCount; ++k)
        bench.counters[std::string(framePhaseName(static_cast<FramePhase>(k))) + "_ms"] = millis(frameTiming.phase_ns[k]);
    uint64_t slowest = 0;
    const uint32_t jobs = std::min(frameTiming.job_count.load(), kJobTimeCapacity);
    for (uint32_t j = 0; j < jobs; ++j)
        slowest = std::max(slowest, frameTiming.jobs[j].end_ns - frameTiming.jobs[j].start_ns);
    bench.counters["slowest_job_ms"] = millis(slowest);
}

void BM_Frame(benchmark::State& bench) {
    State& s = *game();
    s.paused = 1;
    const Pose p = pose(s, static_cast<int>(bench.range(0)));
    window::WindowBuffer events{};
    for (auto _ : bench) {
        placeCamera(s, p);
        frame(s, events);
    }
    bench.counters["instances"] = static_cast<double>(s.stat_instances);
    bench.counters["splats"] = static_cast<double>(s.stat_splats);
    bench.counters["triangles"] = static_cast<double>(s.stat_triangles);
    bench.counters["pixels"] = static_cast<double>(s.stat_pixels);
    timeOneFrame(s, p, events, bench);
    bench.counters["cpus"] = allowedCpus();
}
BENCHMARK(BM_Frame)->ArgName("pose")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Tick(benchmark::State& bench) {
    State& s = *game();
    for (auto _ : bench) {
        s.frame_arena.reset();
        simulationTick(s, s.frame_arena.allocator());
    }
    bench.counters["cpus"] = allowedCpus();
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->Iterations(60)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
