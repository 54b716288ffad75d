// The render jobs on a synthetic scene: 48 x 48 procedural terrain chunks written into
// State.map, a few procedural models on 1,600 actors, drawn into the 640 x 360 frame.
// Reports time per job and the frame counters as rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "render/render.h"
#include "render/triangle.h"
#include "tests/support/render_scene.h"
#include "tests/support/test_state.h"

namespace {
// Shared fixture built once: the synthetic world, a render context over the frame and depth
// buffers of testState(), and the world's items sorted three ways: terrain chunks, actors, and
// eight distance bands.
struct Bench {
    State& s = testState();
    scene::World world;
    RenderContext ctx{};
    std::vector<uint32_t> chunks, actors;
    std::vector<std::vector<uint32_t>> bands;

    // The comma expression sets stats_enabled before scene::build runs, so counting is on for
    // every job timed later.
    Bench() : world((stats_enabled = 1.0f, scene::build(testState(), 40, 88, 40))) {
        ctx = scene::view(s, s.framebuffer, s.depth_buffer, kFrameWidth, kFrameHeight, world.camera, world.look);
        ctx.lights = world.lights.get();
        // An item with a nonzero low byte is a terrain chunk and goes to chunks; otherwise it is
        // an actor. In both cases item >> 8 is the index, into s.map.chunks.data or into s.pos.
        for (uint32_t item : world.items) ((item & 0xFF) ? chunks : actors).push_back(item);
        // Eight distance bands of equal size, nearest first, as the frame hands them out.
        std::vector<std::pair<float, uint32_t>> by_distance;
        for (uint32_t item : world.items) {
            Vec3 p = (item & 0xFF)
                         ? Vec3{s.map.chunks.data[item >> 8].center_x, s.map.chunks.data[item >> 8].center_y,
                                s.map.chunks.data[item >> 8].center_z}
                         : s.pos[item >> 8];
            // Distances are taken from ctx.camera, so this must follow the context set up above.
            by_distance.push_back({length(p - ctx.camera), item});
        }
        std::sort(by_distance.begin(), by_distance.end());
        bands.resize(8);
        // Band index is i * 8 / count: with 1,000 items, items 0 to 124 land in band 0 and 125 to
        // 249 in band 1. Because i < count, the index stays below 8, and with no items the loop
        // never divides.
        for (size_t i = 0; i < by_distance.size(); ++i)
            bands[i * 8 / by_distance.size()].push_back(by_distance[i].second);
    }
    // Called with timing paused before each frame: depth goes back to the far plane and the
    // per-frame counters restart at zero, so each iteration reads only its own totals.
    void clear() {
        for (float& d : s.depth_buffer) d = ctx.far;
        s.stat_pixels = s.stat_splats = s.stat_triangles = s.stat_instances = 0;
    }
};

Bench& bench() {
    // Allocated on first use and never freed, so every benchmark in the process shares one scene
    // build.
    static Bench* b = new Bench();
    return *b;
}

void report(benchmark::State& state, uint64_t pixels, uint64_t splats, uint64_t triangles, uint64_t instances,
            uint64_t jobs) {
    using benchmark::Counter;
    state.counters["jobs/s"] = Counter(static_cast<double>(jobs), Counter::kIsRate);
    state.counters["pixels/s"] = Counter(static_cast<double>(pixels), Counter::kIsRate);
    state.counters["splats/s"] = Counter(static_cast<double>(splats), Counter::kIsRate);
    state.counters["triangles/s"] = Counter(static_cast<double>(triangles), Counter::kIsRate);
    // Averaged over iterations rather than turned into a rate, giving instances per frame.
    state.counters["instances/frame"] = Counter(static_cast<double>(instances), Counter::kAvgIterations);
}

void runItems(benchmark::State& state, const std::vector<uint32_t>& items) {
    Bench& b = bench();
    uint64_t pixels = 0, splats = 0, triangles = 0, instances = 0, jobs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.clear();
        state.ResumeTiming();
        // Jobs run in the order given; the counters are read after them.
        for (uint32_t item : items) scene::runItem(b.ctx, item);
        pixels += b.s.stat_pixels;
        splats += b.s.stat_splats;
        triangles += b.s.stat_triangles;
        instances += b.s.stat_instances;
        jobs += items.size();
    }
    report(state, pixels, splats, triangles, instances, jobs);
}

void BM_TerrainChunkJobs(benchmark::State& state) { runItems(state, bench().chunks); }
void BM_ActorJobs(benchmark::State& state) { runItems(state, bench().actors); }
void BM_FrameOneThread(benchmark::State& state) { runItems(state, bench().world.items); }

// The whole frame's items in eight bands on eight threads started once; for each frame every
// thread takes the next band until none is left, as the worker pool hands out the jobs.
void BM_FrameEightThreads(benchmark::State& state) {
    Bench& b = bench();
    uint64_t pixels = 0, splats = 0, triangles = 0, instances = 0, jobs = 0;
    // Nine parties, the eight workers plus this thread. Each frame takes two waits: the first
    // releases the workers, the second waits until every band is drawn.
    std::barrier sync(9);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            for (;;) {
                sync.arrive_and_wait();
                // Checked right after the first wait, which is where the shutdown arrival below
                // releases the workers.
                if (stop.load()) return;
                // fetch_add hands each band to exactly one thread. A thread that draws an index of
                // 8 or more leaves the loop, so one fast thread may draw several bands.
                for (size_t band; (band = next.fetch_add(1)) < b.bands.size();)
                    for (uint32_t item : b.bands[band]) scene::runItem(b.ctx, item);
                sync.arrive_and_wait();
            }
        });
    for (auto _ : state) {
        state.PauseTiming();
        b.clear();
        // Safe to reset here because every worker is blocked at the first wait.
        next = 0;
        state.ResumeTiming();
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        pixels += b.s.stat_pixels;
        splats += b.s.stat_splats;
        triangles += b.s.stat_triangles;
        instances += b.s.stat_instances;
        jobs += b.world.items.size();
    }
    // Set before the final arrival so each worker sees it and returns instead of drawing.
    stop = true;
    sync.arrive_and_wait();
    for (std::thread& t : workers) t.join();
    report(state, pixels, splats, triangles, instances, jobs);
}

// The triangle scan alone: 4,000 projected triangles of 4 to 40 pixels, at random depths, in
// random order over the cleared frame, one thread, surface colour only.
void BM_TriangleScan(benchmark::State& state) {
    Bench& b = bench();
    RenderContext ctx = b.ctx;
    ctx.mode = 1;
    std::vector<ScreenCorner> corners(3 * 4000);
    uint32_t seed = 2024;
    auto rnd = [&seed](float lo, float hi) {
        // A linear congruential step from the fixed seed 2024, so every run builds the same
        // triangles. The top 24 bits, divided by 2^24, give a value in [lo, hi).
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (size_t t = 0; t < corners.size(); t += 3) {
        const float cx = rnd(0, 640), cy = rnd(0, 360), size = rnd(4, 40), d = rnd(5, 500);
        for (size_t k = 0; k < 3; ++k) {
            ScreenCorner& c = corners[t + k];
            c.sx = cx + rnd(-size, size);
            c.sy = cy + rnd(-size, size);
            c.d = d + rnd(-2, 2);
            c.inv_d = 1.0f / c.d;
            // Taken from the seed as the last rnd call left it, keeping its low 15 bits.
            c.albedo = static_cast<uint16_t>(seed & 0x7FFF);
        }
        // Counter-clockwise on the screen, so that every triangle has inside pixels.
        const ScreenCorner &a = corners[t], &p = corners[t + 1], &q = corners[t + 2];
        // The sign of the edge cross product gives the winding. A positive value swaps the last
        // two corners, and zero is left as it is.
        if ((p.sx - a.sx) * (q.sy - a.sy) - (p.sy - a.sy) * (q.sx - a.sx) > 0.0f)
            std::swap(corners[t + 1], corners[t + 2]);
    }
    uint64_t pixels = 0, triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.clear();
        // Reset outside the timing so each iteration starts from the same corners.
        for (ScreenCorner& c : corners) c.shaded = false;
        state.ResumeTiming();
        RenderCounters counters(&b.s);
        for (size_t t = 0; t < corners.size(); t += 3)
            fillTriangle(ctx, corners[t], corners[t + 1], corners[t + 2], counters);
        // The counts reach b.s only after the flush, which is why they are read after it.
        counters.flush();
        pixels += b.s.stat_pixels;
        triangles += b.s.stat_triangles;
    }
    report(state, pixels, 0, triangles, 0, 0);
}

BENCHMARK(BM_TerrainChunkJobs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ActorJobs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameOneThread)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TriangleScan)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Real time, because the work runs on the worker threads and the main thread's CPU time would miss
// it.
BENCHMARK(BM_FrameEightThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
}  // namespace

BENCHMARK_MAIN();
