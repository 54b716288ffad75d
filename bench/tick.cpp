// The simulation tick over the generated world with every agent moving: the bees and the
// Morvalen wander, the men stand and settle, and the player's Man walks from the start view,
// so skeletons, footsteps and dust near the camera are part of it; the plain and the kept
// tick in turns; and a frame that runs one tick against a paused frame. Run from the build
// directory, where src/data lives; the game is made once and warmed up before timing.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "game/frame_timing.h"

#include "bench/poses.h"
#include "game/state.h"
#include "sim/frame.h"
#include "sim/player.h"
#include "sim/tick.h"
#include "sim/tick_timing.h"

namespace {

constexpr int kWarmUpTicks = 120;  // the bees rise to their hover height

State* livingWorld() {
    static State* s = [] {
        State* made = benchGame();
        made->camera_pos = made->fly_pos;
        made->look_dir = made->look_target;
        switchPlayerMode(*made);
        for (int k = 0; k < kWarmUpTicks; ++k) {
            made->agents[made->player.actor].move_fwd = 1.0f;
            made->frame_arena.reset();
            simulationTick(*made, made->frame_arena.allocator());
        }
        return made;
    }();
    return s;
}

// The cores this process may run on (taskset narrows them).
int coresAvailable() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// One tick as the game runs it (on the path it picks), or on the given path.
void tick(benchmark::State& bench, State& s, std::optional<TickPath> path = std::nullopt) {
    s.agents[s.player.actor].move_fwd = 1.0f;
    s.frame_arena.reset();
    const Allocator arena = s.frame_arena.allocator();
    if (!(path ? simulationTick(s, arena, *path) : simulationTick(s, arena))) bench.SkipWithError("tick failed");
}

double medianMs(std::vector<uint64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    return ns.empty() ? 0.0 : static_cast<double>(ns[ns.size() / 2]) * 1e-6;
}

// A frame that runs one tick against a paused frame, in turns, at the start view from the free
// camera (the bees and the Morvalen wander): the frame is told that one tick's time has passed.
// Registered first, before the benchmarks below put the game into player mode.
void BM_FrameTickedAndPaused(benchmark::State& bench) {
    State& s = *benchGame();
    const Pose start = benchPose(s, 0);
    window::WindowBuffer events{};
    std::vector<uint64_t> ticked, paused;
    for (auto _ : bench) {
        for (const bool run : {true, false}) {
            placeCamera(s, start);
            s.paused = run ? 0 : 1;
            s.tick_accum_ms = 0.0f;
            s.last_frame_us = frame_clock() - 16700;  // one tick of 16.67 ms due
            const uint64_t t0 = monotonicNanos();
            if (!frame(s, events)) bench.SkipWithError("frame failed");
            (run ? ticked : paused).push_back(monotonicNanos() - t0);
        }
    }
    bench.counters["cores"] = static_cast<double>(coresAvailable());
    const double t = medianMs(ticked), p = medianMs(paused);
    bench.counters["ticked_ms"] = t;
    bench.counters["paused_ms"] = p;
    bench.counters["ratio"] = p > 0.0 ? t / p : 0.0;
}
BENCHMARK(BM_FrameTickedAndPaused)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_TickEveryAgentMoving(benchmark::State& bench) {
    State& s = *livingWorld();
    for (auto _ : bench) tick(bench, s);
    bench.counters["cores"] = static_cast<double>(coresAvailable());
    bench.counters["skeletons"] = static_cast<double>(s.skeleton_count);
    bench.counters["particles"] = static_cast<double>(s.particle_count);
}
BENCHMARK(BM_TickEveryAgentMoving)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Old and new in one run: the plain tick and the kept tick take turns on the same world (their
// results are the same, byte for byte), each timed on its own; the counters are the medians.
void BM_TickPlainAndKept(benchmark::State& bench) {
    State& s = *livingWorld();
    std::vector<uint64_t> plain, kept;
    for (auto _ : bench) {
        for (TickPath path : {TickPath::Plain, TickPath::Kept}) {
            const uint64_t start = monotonicNanos();
            tick(bench, s, path);
            (path == TickPath::Plain ? plain : kept).push_back(monotonicNanos() - start);
        }
    }
    bench.counters["cores"] = static_cast<double>(coresAvailable());
    bench.counters["plain_ms"] = medianMs(plain);
    bench.counters["kept_ms"] = medianMs(kept);
}
BENCHMARK(BM_TickPlainAndKept)->Unit(benchmark::kMillisecond)->Iterations(420);

// The same ticks with the split switched on, on the plain path (argument 0) or the kept one (1):
// milliseconds per tick of each phase and step (the time-stamp counter read around every step
// adds to the pass; "pass_other" is the gates, the prefetch hints and the loop).
void BM_TickSplit(benchmark::State& bench) {
    State& s = *livingWorld();
    const TickPath path = bench.range(0) == 0 ? TickPath::Plain : TickPath::Kept;
    tickTiming = TickTiming{};
    tickTiming.enabled = true;
    const uint64_t start_ns = monotonicNanos(), start_cycles = __rdtsc();
    uint64_t ticks = 0;
    for (auto _ : bench) {
        tick(bench, s, path);
        ++ticks;
    }
    const double ns_per_cycle =
        static_cast<double>(monotonicNanos() - start_ns) / static_cast<double>(__rdtsc() - start_cycles);
    tickTiming.enabled = false;
    const auto ms = [&](TickPart part) {
        return static_cast<double>(tickTiming.cycles[static_cast<uint32_t>(part)]) * ns_per_cycle * 1e-6 /
               static_cast<double>(ticks);
    };
    double steps = 0.0;
    for (uint32_t k = 0; k < kTickPartCount; ++k) {
        const auto part = static_cast<TickPart>(k);
        bench.counters[tickPartName(part)] = ms(part);
        if (part >= TickPart::Apply && part <= TickPart::Body) steps += ms(part);
    }
    bench.counters["pass_other"] = ms(TickPart::Pass) - steps;
}
BENCHMARK(BM_TickSplit)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
