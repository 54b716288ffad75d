#pragma once
// Small render contexts for the main-thread passes (visibility, particles, stars, sky).
#include <cstdint>
#include <span>

#include "game/state.h"
#include "render/context.h"
#include "sim/render_setup.h"
#include "sim/visibility.h"

// A camera at `camera` looking along -z, with the frame's depth range and view widths.
inline RenderContext alongMinusZ(Vec3 camera) {
    RenderContext ctx{};
    ctx.camera = camera;
    ctx.forward = {0.0f, 0.0f, -1.0f};
    ctx.right = {1.0f, 0.0f, 0.0f};
    ctx.up = {0.0f, 1.0f, 0.0f};
    ctx.near = frame_near;
    ctx.far = frame_far;
    ctx.tan_half_x = frame_tan_half_x;
    ctx.tan_half_y = frame_tan_half_y;
    ctx.ndc_scale_x = frame_ndc_scale_x;
    ctx.ndc_scale_y = frame_ndc_scale_y;
    return ctx;
}

// 16 x 8 pixels (or up to 32 wide), looking along -z from a low camera in the middle of the map.
struct TinyFrame {
    uint16_t color[32 * 8];
    float depth[32 * 8];
    RenderContext ctx = alongMinusZ({4096.0f, 10.0f, 4096.0f});

    explicit TinyFrame(State& s, float time = 375.0f, uint64_t width = 16) {
        ctx.state = &s;
        ctx.color = std::span<uint16_t>(color, width * 8);
        ctx.depth = std::span<float>(depth, width * 8);
        ctx.width = width;
        ctx.height = 8;
        ctx.stride = width;
        ctx.center_x = static_cast<float>(width) / 2.0f;
        ctx.center_y = 4.0f;
        ctx.focal_x = ctx.center_x / frame_tan_half_x;
        ctx.focal_y = 4.0f / frame_tan_half_y;
        ctx.time = time;
        const DayLight day = dayLight(time);
        ctx.sun = day.sun;
        ctx.sky = day.sky;
        ctx.ground = day.ground;
        for (float& d : depth) d = ctx.far;
        for (uint16_t& c : color) c = 0x1234;
    }
};
