#include "sim/frame.h"

#include "game/frame_timing.h"
#include "sim/aim.h"
#include "sim/input.h"
#include "sim/panels.h"
#include "sim/particles.h"
#include "sim/player.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/sound.h"
#include "sim/text.h"
#include "sim/tick.h"
#include "sim/visibility.h"

WallClock frame_clock = realtimeMicros;

namespace {

// Ticks for the time that passed: while running, as many as the capped accumulator allows;
// while paused, exactly one when a single step was asked for.
Status runTicks(State& s, int64_t dt_us, bool step_pressed) {
    if (!s.paused) {
        const float accum = s.tick_accum_ms + static_cast<float>(dt_us) * 0.001f;
        s.tick_accum_ms = accum < kTickAccumMaxMs ? accum : kTickAccumMaxMs;
    } else if (step_pressed) {
        s.tick_accum_ms = kTickMs;
    } else {
        return {};
    }
    while (s.tick_accum_ms >= kTickMs) {
        s.frame_arena.reset();
        if (Status st = simulationTick(s, s.frame_arena.allocator()); !st) return st;
    }
    return {};
}

void zeroStatistics(State& s) {
    s.stat_splats = 0;
    s.stat_pixels = 0;
    s.stat_triangles = 0;
    s.stat_instances = 0;
}

// The light grid, the bands and the depth clear: split over the workers when the process has
// CPUs for them, else the single passes, which do less work in all.
Status sortWork(State& s, const RenderContext& ctx, Allocator arena, LightGrid& grid, LightSummary* summary,
                Bands& bands) {
    if (taskHelpers() > 0) return sortFrameWork(s, ctx, arena, grid, summary, bands, &s.pool, kFrameSortParts);
    clearDepth(ctx);
    fillLightGrid(s, grid, summary);
    return sortIntoBands(s, ctx, arena, bands);
}

// Render phases: context, light grid with bands, the jobs, then what the main thread paints.
Status renderFrame(State& s, RenderContext& ctx, Allocator arena, LightGrid*& grid, FrameTargets& targets) {
    if (Status st = fillRenderContext(s, ctx, arena); !st) return st;
    endPhase(FramePhase::RenderContext);
    grid = static_cast<LightGrid*>(arena.alloc(sizeof(LightGrid), alignof(LightGrid)));
    if (grid == nullptr) return std::unexpected(Error::OutOfMemory);
    // The grid's summary lives until the arena's next reset; the workers read it with the grid.
    auto* summary = static_cast<LightSummary*>(arena.alloc(sizeof(LightSummary), alignof(LightSummary)));
    if (summary == nullptr) return std::unexpected(Error::OutOfMemory);
    Bands bands{};
    if (Status st = sortWork(s, ctx, arena, *grid, summary, bands); !st) return st;
    ctx.lights = grid;
    ctx.light_summary = summary;
    targets = bands.targets;
    endPhase(FramePhase::GridAndBands);
    if (Status st = submitAndWait(s, ctx, bands); !st) return st;
    endPhase(FramePhase::Jobs);
    drawParticles(s, ctx);
    endPhase(FramePhase::Particles);
    drawStarsSplit(ctx, &s.pool, kStarParts);
    endPhase(FramePhase::Stars);
    drawSky(ctx, &s.pool);
    endPhase(FramePhase::Sky);
    return {};
}

// The cursor shows only over a panel that was open before this frame's use action.
void drawPlayerInterface(State& s, const RenderContext& ctx, const FrameTargets& targets, bool clicked) {
    const bool panel_was_open = s.player.ui.tag != UiPanel::None;
    aimedLabelAndUse(s, ctx, targets);
    drawPlayerPanels(s, ctx, clicked, panel_was_open);
}

// Interface phases after the picture: player interface or version label, sound, world labels,
// debug display.
void drawInterface(State& s, const RenderContext& ctx, const FrameTargets& targets, const FrameInput& in,
                   float dt_s) {
    if (s.player.active) {
        drawPlayerInterface(s, ctx, targets, in.pressed[key::kAttack]);
    } else {
        drawVersionLabel(s, ctx);
    }
    soundUpkeep(s, dt_s);
    drawWorldLabels(s, ctx);
    if (debugDisplayHeld(s)) drawDebugDisplay(s, ctx, targets.inspectedActor());
}

}  // namespace

// One frame, its phases in order (with the function of each):
//   clock          frame_clock: the time since the previous frame, real_time
//   input          applyEvents, applyHeldKeys: the frame's events into keys and FrameInput
//   ticks          runTicks -> simulationTick (sim/tick.cpp) as often as the accumulator allows;
//                  each tick runs the actor pass (decisions, movement, bodies, deaths), contacts,
//                  particles and skeletons
//   camera         moveCamera (free camera or the player's Man), zeroStatistics
//   render context fillRenderContext (sim/render_setup.cpp): camera basis, day light, pose map
//   grid and bands sortFrameWork (sim/visibility.cpp), in parts on the workers: the point lights
//                  by cell, the visible chunks and actors in eight distance bands (the aimed and
//                  inspected candidates are chosen here) and the depth clear
//   jobs           submitAndWait: one job per band on the worker pool (game/worker_pool.cpp), each
//                  item run by runRenderItem (render/job.cpp)
//   particles, stars, sky   what the main thread paints over the jobs' picture
//   interface      player mode: the aimed actor's name and the use action (sim/aim.cpp), then the
//                  panels, bars and cursor (sim/panels.cpp); else the version label; then the
//                  sound mix (sim/sound.cpp), world labels and the debug display
//   mode switch    switchPlayerMode (sim/player.cpp) when Return was pressed
//   average        frame_ms_avg and frame_count
// Still to come: the state image (read and written at start-up, world/on_init.cpp).
// With frameTiming switched on, each phase's time lands in it (game/frame_timing.h).
Status frame(State& s, window::WindowBuffer& input) {
    startFrameTiming();
    s.frame_arena.reset();
    const uint64_t frame_start_us = frame_clock();
    const uint64_t now = frame_clock();
    const int64_t dt_us = static_cast<int64_t>(now - s.last_frame_us);
    s.last_frame_us = now;
    const float dt_s = static_cast<float>(dt_us) * 1.0e-6f;
    s.real_time += dt_s;

    FrameInput in{};
    if (Status st = applyEvents(s, input, in); !st) return st;
    applyHeldKeys(s, in);
    endPhase(FramePhase::Input);
    if (Status st = runTicks(s, dt_us, in.pressed[key::kStep]); !st) return st;
    endPhase(FramePhase::Ticks);
    moveCamera(s, in, dt_s);
    zeroStatistics(s);
    endPhase(FramePhase::Camera);

    s.frame_arena.reset();
    Allocator arena = s.frame_arena.allocator();
    RenderContext ctx{};
    LightGrid* grid = nullptr;
    FrameTargets targets = FrameTargets::none();
    Status rendered = renderFrame(s, ctx, arena, grid, targets);
    if (rendered) {
        drawInterface(s, ctx, targets, in, dt_s);
        if (in.pressed[key::kModeSwitch]) switchPlayerMode(s);
        endPhase(FramePhase::Interface);
    }
    if (grid != nullptr) arena.free(grid, sizeof(LightGrid));
    if (!rendered) return rendered;

    const uint64_t end = frame_clock();
    s.frame_ms_avg =
        0.9f * s.frame_ms_avg + 0.0001f * static_cast<float>(static_cast<int64_t>(end - frame_start_us));
    s.frame_count += 1;
    return {};
}
