#pragma once
// The two actors a frame picks during the visibility pass: the aimed actor (nearest within
// reach whose centre projects into the middle of the screen), which the player can use, and
// the inspected actor (nearest visible one), which the debug display describes. In player mode
// the aimed actor gets its name drawn over it and the player's use request acts on it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "game/state.h"
#include "render/context.h"

inline constexpr float kAimReach = 2.5f;
inline constexpr float kAimBox = 0.5f;  // half-width of the middle of the screen in device units
inline constexpr char kPickupSound[] = "src/data/snd/pickup.wav";

struct FrameTargets {
    uint64_t aimed;
    uint64_t inspected;
    float aimed_dist;
    float inspected_dist;
    bool has_aimed;
    bool has_inspected;

    static constexpr FrameTargets none() {
        return {0, 0, kAimReach, std::numeric_limits<float>::max(), false, false};
    }
    std::optional<uint64_t> inspectedActor() const {
        return has_inspected ? std::optional<uint64_t>(inspected) : std::nullopt;
    }
};

// One visible actor in use, offered in slot order; d is its position minus the camera. Strict
// comparisons: of two candidates at the same distance the earlier (lower) slot stays.
inline void considerCandidate(FrameTargets& t, const State& s, const RenderContext& ctx, uint64_t slot, Vec3 d,
                              float dist) {
    const bool own = s.player.active && s.player.actor == slot;
    if (dist < t.inspected_dist && !own) {
        t.inspected = slot;
        t.inspected_dist = dist;
        t.has_inspected = true;
    }
    if (dist < t.aimed_dist) {
        const float z = dot(ctx.forward, d);
        const float sx = (dot(ctx.right, d) / z) * ctx.ndc_scale_x;
        const float sy = (dot(ctx.up, d) / z) * ctx.ndc_scale_y;
        if (std::fabs(sx) < kAimBox && -kAimBox < sy && sy < kAimBox) {
            t.aimed = slot;
            t.aimed_dist = dist;
            t.has_aimed = true;
        }
    }
}

// Keeps the better of two partial results over disjoint slot ranges, `later` covering the
// higher slots: the same choice the single pass in slot order makes.
FrameTargets mergeTargets(const FrameTargets& earlier, const FrameTargets& later);

// Player mode only: the aimed actor's name, then the use action on it; the use request is
// cleared in every call.
void aimedLabelAndUse(State& s, const RenderContext& ctx, const FrameTargets& t);
