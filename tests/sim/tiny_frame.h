#pragma once
// Small render contexts for the main-thread passes (visibility, particles, stars, sky).
#include <cstdint>
#include <span>

#include "game/state.h"
#include "render/context.h"
#include "sim/render_setup.h"
#include "sim/visibility.h"
#include "tests/support/test_state.h"

inline CameraView alongMinusZView(Vec3 camera) {
    const Vec3 forward{0.0f, 0.0f, -1.0f};
    return {camera, forward, forward, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
}

// A camera at `camera` looking along -z through the frame's lens, with no picture.
inline RenderContext alongMinusZ(Vec3 camera) {
    return renderContext(testState(), {}, alongMinusZView(camera), kFrameLens, {}, 0.0f, 0);
}

// 16 x 8 pixels (or up to 32 wide), looking along -z from a low camera in the middle of the map.
struct TinyFrame {
    uint16_t color[32 * 8];
    float depth[32 * 8];
    RenderContext ctx;

    explicit TinyFrame(State& s, float time = 375.0f, uint64_t width = 16) {
        Lens lens = kFrameLens;
        lens.focal_x = static_cast<float>(width) / 2.0f / lens.tan_half_x;
        lens.focal_y = 4.0f / lens.tan_half_y;
        const PictureTarget picture{std::span<uint16_t>(color, width * 8), std::span<float>(depth, width * 8),
                                    width, 8, width};
        ctx = renderContext(s, picture, alongMinusZView({4096.0f, 10.0f, 4096.0f}), lens, dayLight(time), time, 0);
        for (float& d : depth) d = ctx.far;
        for (uint16_t& c : color) c = 0x1234;
    }
};
