// The main-thread phases of one frame at the start view, each alone: the light grid, the
// distance bands, the star field, the sky pass (over the frame the render jobs left) and the
// simulation tick. Run from the build directory, where src/data lives.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/tick.h"
#include "sim/visibility.h"

namespace {

struct Scene {
    State* s;
    RenderContext ctx{};
    std::unique_ptr<LightGrid> grid = std::make_unique<LightGrid>();
    std::unique_ptr<uint16_t[]> color = std::make_unique<uint16_t[]>(kFramePixels);
    std::unique_ptr<float[]> depth = std::make_unique<float[]>(kFramePixels);
};

// The game made once, one frame drawn at the start view and its buffers kept before the sky.
Scene& scene() {
    static Scene* made = [] {
        const int saved = dup(1);
        FILE* devnull = std::fopen("/dev/null", "w");
        gameLog.setOutputFd(fileno(devnull));
        State* s = game_create();
        gameLog.setOutputFd(saved);
        if (s == nullptr) {
            std::fprintf(stderr, "game_create failed: run from the build directory\n");
            std::exit(1);
        }
        auto* sc = new Scene{s};
        s->frame_arena.reset();
        Allocator a = s->frame_arena.allocator();
        if (!buildRenderContext(*s, sc->ctx, a)) std::exit(1);
        fillLightGrid(*s, *sc->grid);
        sc->ctx.lights = sc->grid.get();
        Bands b{};
        if (!sortIntoBands(*s, sc->ctx, a, b) || !submitAndWait(*s, sc->ctx, b)) std::exit(1);
        drawStars(sc->ctx);
        std::memcpy(sc->color.get(), s->framebuffer, kFramePixels * sizeof(uint16_t));
        std::memcpy(sc->depth.get(), s->depth_buffer, kFramePixels * sizeof(float));
        return sc;
    }();
    return *made;
}

void restoreFrame(Scene& sc) {
    std::memcpy(sc.s->framebuffer, sc.color.get(), kFramePixels * sizeof(uint16_t));
    std::memcpy(sc.s->depth_buffer, sc.depth.get(), kFramePixels * sizeof(float));
}

void BM_LightGrid(benchmark::State& st) {
    Scene& sc = scene();
    for (auto _ : st) {
        fillLightGrid(*sc.s, *sc.grid);
        benchmark::DoNotOptimize(sc.grid->cells[0]);
    }
}
BENCHMARK(BM_LightGrid)->Unit(benchmark::kMillisecond);

void BM_Bands(benchmark::State& st) {
    Scene& sc = scene();
    for (auto _ : st) {
        sc.s->frame_arena.reset();
        Bands b{};
        if (!sortIntoBands(*sc.s, sc.ctx, sc.s->frame_arena.allocator(), b)) st.SkipWithError("bands");
        benchmark::DoNotOptimize(b.lists[0].len);
    }
}
BENCHMARK(BM_Bands)->Unit(benchmark::kMillisecond);

void BM_Stars(benchmark::State& st) {
    Scene& sc = scene();
    for (auto _ : st) {
        st.PauseTiming();
        restoreFrame(sc);
        st.ResumeTiming();
        drawStars(sc.ctx);
    }
}
BENCHMARK(BM_Stars)->Unit(benchmark::kMillisecond);

void BM_Sky(benchmark::State& st) {
    Scene& sc = scene();
    for (auto _ : st) {
        st.PauseTiming();
        restoreFrame(sc);
        st.ResumeTiming();
        drawSky(sc.ctx);
    }
}
BENCHMARK(BM_Sky)->Unit(benchmark::kMillisecond);

void BM_Tick(benchmark::State& st) {
    Scene& sc = scene();
    for (auto _ : st) {
        sc.s->frame_arena.reset();
        if (!simulationTick(*sc.s, sc.s->frame_arena.allocator())) st.SkipWithError("tick");
    }
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
