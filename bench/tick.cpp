// The simulation tick over the generated world with every agent moving: the bees and the
// Morvalen wander, the men stand and settle, and the player's Man walks from the start view,
// so skeletons, footsteps and dust near the camera are part of it. Run from the build
// directory, where src/data lives; the game is made once and warmed up before timing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "game/state.h"
#include "sim/player.h"
#include "sim/tick.h"
#include "tests/support/quiet_game.h"

namespace {

constexpr int kWarmUpTicks = 120;  // the bees rise to their hover height

State* livingWorld() {
    static State* s = [] {
        State* made = createQuietGame();
        if (made == nullptr) {
            std::fprintf(stderr, "game_create failed: run from the build directory\n");
            std::exit(1);
        }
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

void BM_TickEveryAgentMoving(benchmark::State& bench) {
    State& s = *livingWorld();
    for (auto _ : bench) {
        s.agents[s.player.actor].move_fwd = 1.0f;
        s.frame_arena.reset();
        if (!simulationTick(s, s.frame_arena.allocator())) bench.SkipWithError("tick failed");
    }
    bench.counters["nproc"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    bench.counters["skeletons"] = static_cast<double>(s.skeleton_count);
    bench.counters["particles"] = static_cast<double>(s.particle_count);
}
BENCHMARK(BM_TickEveryAgentMoving)->Unit(benchmark::kMillisecond)->Iterations(120)->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
