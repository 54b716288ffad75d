// The main-thread passes of a frame at the three benchmark poses, each as the single-thread pass
// and split over the workers: the light grid, the distance bands with the aimed and inspected
// actors, the stars at night over an empty picture (every star above the horizon lands), the
// grid, the bands and the depth clear together as the frame runs them, and the sky over the
// picture of the render jobs.
// Run from the build directory, where src/data lives; interleave the runs with
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/cpus.h"
#include "bench/poses.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/visibility.h"
#include "tests/support/frame_jobs.h"

namespace {

enum class Pass { LightGrid, Bands, Stars, FrameSort, Sky };

// The frame's context at pose `which`; stars are timed at night.
RenderContext contextAt(State& s, int which, Pass pass) {
    s.paused = 1;
    placeCamera(s, benchPose(s, which));
    if (pass == Pass::Stars) s.sim_time = 125.0f;
    s.frame_arena.reset();
    RenderContext ctx{};
    if (!buildRenderContext(s, ctx, s.frame_arena.allocator())) std::abort();
    return ctx;
}

template <Pass kPass>
void BM_Pass(benchmark::State& bench) {
    State& s = *benchGame();
    const int which = static_cast<int>(bench.range(0));
    const bool split = bench.range(1) != 0;
    const float time = s.sim_time;
    const RenderContext ctx = contextAt(s, which, kPass);
    auto grid = std::make_unique<LightGrid>();
    auto summary = std::make_unique<LightSummary>();  // built as the frame builds it
    Arena arena = Arena::over(pageAllocator());
    // The sky over the picture the render jobs draw, the same picture every time.
    std::vector<float> depth(kFramePixels);
    if constexpr (kPass == Pass::Sky) {
        RenderContext drawn = ctx;
        if (!drawBandJobs(s, drawn, arena.allocator(), *grid)) std::abort();
        std::memcpy(depth.data(), ctx.depth.data(), kFramePixels * sizeof(float));
    }
    for (auto _ : bench) {
        arena.reset();
        if constexpr (kPass == Pass::LightGrid) {
            if (split)
                benchmark::DoNotOptimize(
                    fillLightGridSplit(s, *grid, summary.get(), arena.allocator(), &s.pool, kLightParts));
            else
                fillLightGrid(s, *grid, summary.get());
        } else if constexpr (kPass == Pass::Bands) {
            Bands bands{};
            if (split)
                benchmark::DoNotOptimize(
                    sortIntoBandsSplit(s, ctx, arena.allocator(), bands, &s.pool, kBandParts));
            else
                benchmark::DoNotOptimize(sortIntoBands(s, ctx, arena.allocator(), bands));
        } else if constexpr (kPass == Pass::FrameSort) {
            Bands bands{};
            if (split) {
                benchmark::DoNotOptimize(sortFrameWork(s, ctx, arena.allocator(), *grid, summary.get(), bands,
                                                       &s.pool, kFrameSortParts));
            } else {
                clearDepth(ctx);
                fillLightGrid(s, *grid, summary.get());
                benchmark::DoNotOptimize(sortIntoBands(s, ctx, arena.allocator(), bands));
            }
        } else if constexpr (kPass == Pass::Sky) {
            bench.PauseTiming();
            std::memcpy(ctx.depth.data(), depth.data(), kFramePixels * sizeof(float));
            bench.ResumeTiming();
            drawSky(ctx, split ? &s.pool : nullptr);
        } else if (split) {
            drawStarsSplit(ctx, &s.pool, kStarParts);
        } else {
            drawStars(ctx);
        }
    }
    arena.release();
    s.sim_time = time;
    bench.SetLabel(std::string(kPoseNames[which]) + (split ? " split" : " single"));
    bench.counters["cpus"] = allowedCpus();
}

void poseAndWay(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pose", "split"});
    for (int pose = 0; pose < kPoseCount; ++pose)
        for (int split = 0; split < 2; ++split) b->Args({pose, split});
    b->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_Pass<Pass::LightGrid>)->Name("BM_LightGrid")->Apply(poseAndWay);
BENCHMARK(BM_Pass<Pass::Bands>)->Name("BM_Bands")->Apply(poseAndWay);
BENCHMARK(BM_Pass<Pass::Stars>)->Name("BM_Stars")->Apply(poseAndWay);
BENCHMARK(BM_Pass<Pass::FrameSort>)->Name("BM_GridBandsAndDepth")->Apply(poseAndWay);
BENCHMARK(BM_Pass<Pass::Sky>)->Name("BM_Sky")->Apply(poseAndWay);

}  // namespace

BENCHMARK_MAIN();
