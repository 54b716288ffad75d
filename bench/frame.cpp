// Frame time over the generated world from three fixed camera poses, with the frame's
// counters and the time of its slowest band alone, and the simulation tick over the full
// population. Run from the build directory, where src/data lives; the game is made once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"
#include "sim/frame.h"
#include "sim/input.h"
#include "sim/render_setup.h"
#include "sim/tick.h"
#include "sim/visibility.h"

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

double millisSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each band's job run alone on the pool; the slowest of the eight.
double slowestBandMs(State& s) {
    s.frame_arena.reset();
    Allocator arena = s.frame_arena.allocator();
    RenderContext ctx{};
    LightGrid* grid = static_cast<LightGrid*>(arena.alloc(sizeof(LightGrid), alignof(LightGrid)));
    if (!buildRenderContext(s, ctx, arena) || grid == nullptr) return NAN;
    fillLightGrid(s, *grid);
    ctx.lights = grid;
    Bands bands{};
    if (!sortIntoBands(s, ctx, arena, bands)) return NAN;
    double slowest = 0.0;
    for (const ItemList& list : bands.lists) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!s.pool.push(Job{&ctx, list.items, list.len, Job::kRun})) return NAN;
        s.pool.wakeAll();
        s.pool.waitIdle();
        const double ms = millisSince(t0);
        if (ms > slowest) slowest = ms;
    }
    return slowest;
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
    bench.counters["slowest_band_ms"] = slowestBandMs(s);
    bench.counters["nproc"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}
BENCHMARK(BM_Frame)->ArgName("pose")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Tick(benchmark::State& bench) {
    State& s = *game();
    for (auto _ : bench) {
        s.frame_arena.reset();
        simulationTick(s, s.frame_arena.allocator());
    }
    bench.counters["nproc"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->Iterations(60)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
