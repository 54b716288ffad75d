// Frame time over the generated world from three fixed camera poses, with the frame's
// counters, the time of each phase and of the longest run of render items (from the timing
// record), and the simulation tick over the full population. Run from the build directory,
// where src/data lives; the game is made once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/cpus.h"
#include "bench/poses.h"
#include "game/frame_timing.h"
#include "game/worker_pool.h"
#include "render/job.h"
#include "render/shade_lanes.h"
#include "sim/frame.h"
#include "sim/render_setup.h"
#include "sim/tick.h"
#include "sim/visibility.h"

namespace {

// The game, shading at the vector width QM_SIMD names (scalar, sse2 or avx2; the machine's best
// by default), so that one build can be timed at each.
State* game() {
    static State* s = [] {
        State* made = benchGame();
        const char* want = std::getenv("QM_SIMD");
        for (uint32_t k = 0; want != nullptr && k < kSimdLevelCount; ++k)
            if (std::strcmp(want, simdLevelName(static_cast<SimdLevel>(k))) == 0)
                forceSimdLevel(static_cast<SimdLevel>(k));
        std::fprintf(stderr, "shading at %s\n", simdLevelName(simdLevel()));
        return made;
    }();
    return s;
}

double millis(uint64_t ns) { return static_cast<double>(ns) * 1.0e-6; }

// The frame's phases and its longest run of render items, from the timing record of one more frame.
void timeOneFrame(State& s, const Pose& p, window::WindowBuffer& events, benchmark::State& bench) {
    frameTiming.enabled.store(true);
    placeCamera(s, p);
    frame(s, events);
    frameTiming.enabled.store(false);
    for (uint32_t k = 0; k < kFramePhaseCount; ++k)
        bench.counters[std::string(framePhaseName(static_cast<FramePhase>(k))) + "_ms"] =
            millis(frameTiming.phase_ns[k]);
    bench.counters["longest_run_ms"] = millis(longestJobRunNs());
}

void BM_Frame(benchmark::State& bench) {
    State& s = *game();
    s.paused = 1;
    const Pose p = benchPose(s, static_cast<int>(bench.range(0)));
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
BENCHMARK(BM_Frame)
    ->ArgName("pose")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The frame's render context, light grid and bands, made as the frame makes them; false when
// the arena cannot hold them.
bool prepareItems(State& s, RenderContext& ctx, Bands& bands, benchmark::State& bench) {
    s.frame_arena.reset();
    Allocator arena = s.frame_arena.allocator();
    auto* grid = static_cast<LightGrid*>(arena.alloc(sizeof(LightGrid), alignof(LightGrid)));
    auto* summary = static_cast<LightSummary*>(arena.alloc(sizeof(LightSummary), alignof(LightSummary)));
    if (grid == nullptr || summary == nullptr || !buildRenderContext(s, ctx, arena))
        return bench.SkipWithError("no context"), false;
    fillLightGrid(s, *grid, std::getenv("QM_NO_LIGHT_SUMMARY") != nullptr ? nullptr : summary);
    ctx.lights = grid;
    ctx.light_summary = std::getenv("QM_NO_LIGHT_SUMMARY") != nullptr ? nullptr : summary;
    if (!sortIntoBands(s, ctx, arena, bands)) return bench.SkipWithError("no bands"), false;
    return true;
}

// The bands' items in the workers' order, nearest band first.
void runBands(RenderContext& ctx, const Bands& bands) {
    for (const ItemList& list : bands.lists) {
        runJobItems(&ctx, list.items, 0, list.len, list.len, runRenderItem, prefetchRenderItem);
    }
}

// The frame's render items drawn on this thread alone (context, light grid and bands
// included): the work the workers share, timed without the other engineers' load on the pool.
void BM_FrameItemsOneThread(benchmark::State& bench) {
    State& s = *game();
    s.paused = 1;
    placeCamera(s, benchPose(s, static_cast<int>(bench.range(0))));
    for (auto _ : bench) {
        RenderContext ctx{};
        Bands bands{};
        if (!prepareItems(s, ctx, bands, bench)) return;
        runBands(ctx, bands);
    }
}

// The terrain chunks alone of the same items (an item's low byte is not 0), into a picture
// cleared before each round; the context, light grid and bands are made once.
void BM_TerrainItemsOneThread(benchmark::State& bench) {
    State& s = *game();
    s.paused = 1;
    placeCamera(s, benchPose(s, static_cast<int>(bench.range(0))));
    RenderContext ctx{};
    Bands bands{};
    if (!prepareItems(s, ctx, bands, bench)) return;
    for (ItemList& list : bands.lists) {
        uint64_t kept = 0;
        for (uint64_t k = 0; k < list.len; ++k)
            if ((list.items[k] & 0xFF) != 0) list.items[kept++] = list.items[k];
        list.len = kept;
    }
    for (auto _ : bench) {
        clearDepth(ctx);
        runBands(ctx, bands);
    }
}

BENCHMARK(BM_FrameItemsOneThread)
    ->ArgName("pose")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TerrainItemsOneThread)
    ->ArgName("pose")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

void BM_Tick(benchmark::State& bench) {
    State& s = *benchGame();
    for (auto _ : bench) {
        s.frame_arena.reset();
        simulationTick(s, s.frame_arena.allocator());
    }
    bench.counters["cpus"] = allowedCpus();
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->Iterations(60)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
