#include "sim/frame.h"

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

// Render phases: context, light grid, bands, the jobs, then what the main thread paints.
Status renderFrame(State& s, RenderContext& ctx, Allocator arena, LightGrid*& grid, FrameTargets& targets) {
    if (Status st = buildRenderContext(s, ctx, arena); !st) return st;
    grid = static_cast<LightGrid*>(arena.alloc(sizeof(LightGrid), alignof(LightGrid)));
    if (grid == nullptr) return std::unexpected(Error::OutOfMemory);
    fillLightGrid(s, *grid);
    ctx.lights = grid;
    Bands bands{};
    if (Status st = sortIntoBands(s, ctx, arena, bands); !st) return st;
    targets = bands.targets;
    if (Status st = submitAndWait(s, ctx, bands); !st) return st;
    drawParticles(s, ctx);
    drawStars(ctx);
    drawSky(ctx);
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

Status frame(State& s, window::WindowBuffer& input) {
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
    if (Status st = runTicks(s, dt_us, in.pressed[key::kStep]); !st) return st;
    moveCamera(s, in, dt_s);
    zeroStatistics(s);

    s.frame_arena.reset();
    Allocator arena = s.frame_arena.allocator();
    RenderContext ctx{};
    LightGrid* grid = nullptr;
    FrameTargets targets = FrameTargets::none();
    Status rendered = renderFrame(s, ctx, arena, grid, targets);
    if (rendered) {
        drawInterface(s, ctx, targets, in, dt_s);
        if (in.pressed[key::kModeSwitch]) switchPlayerMode(s);
    }
    if (grid != nullptr) arena.free(grid, sizeof(LightGrid));
    if (!rendered) return rendered;

    const uint64_t end = frame_clock();
    s.frame_ms_avg = 0.9f * s.frame_ms_avg + 0.0001f * static_cast<float>(static_cast<int64_t>(end - frame_start_us));
    s.frame_count += 1;
    return {};
}
