/*
 * Builds a tiny render target for tests. The 16 x 16 colour and depth buffers are cleared to
 * colour 0 and depth 4000 inside guard bands filled with sentinel values, and a RenderContext is
 * made over them for the given State and camera. Accessors read pixels by (x, y) and count written
 * pixels by their changed depth. guardsIntact checks that nothing was written outside the view.
 * resetCounters zeroes the State's render statistics between draws.
 */
#pragma once
// A 16 x 16 view with an identity camera (at `camera`, looking down -z, right +x, up +y) whose
// buffers sit between guard bands, so a test can see any write outside them.
#include <cstdint>

#include "render/context.h"
#include "render/render.h"
#include "tests/support/test_state.h"

// Storage is the view's pixels with kGuard entries on each side. Pixel (x, y) lives at index
// kGuard + y * kSide + x.
struct TinyView {
    static constexpr uint64_t kSide = 16;
    static constexpr uint64_t kPixels = kSide * kSide;
    static constexpr uint64_t kGuard = 64;
    static constexpr uint16_t kGuardColor = 0xABCD;
    static constexpr float kGuardDepth = -7.0f;

    uint16_t color_store[kGuard + kPixels + kGuard];
    float depth_store[kGuard + kPixels + kGuard];
    RenderContext ctx{};

    // The view area is cleared after the whole array is filled, so only the bands keep the guard
    // values. mode is passed straight to renderContext.
    explicit TinyView(State& s, uint8_t mode = 1, Vec3 camera = {0, 0, 0}) {
        for (uint64_t i = 0; i < kGuard + kPixels + kGuard; ++i) {
            color_store[i] = kGuardColor;
            depth_store[i] = kGuardDepth;
        }
        for (uint64_t i = 0; i < kPixels; ++i) {
            color_store[kGuard + i] = 0;
            depth_store[kGuard + i] = 4000.0f;
        }
        const Vec3 forward{0, 0, -1};
        const CameraView view{camera, forward, forward, {1, 0, 0}, {0, 1, 0}};
        const Lens lens{0.22f, 4000.0f, 1.5f, 1.0f, 1.0f, 1.0f, 1.0f, 8.0f, 8.0f};
        const DayLight light{{1.0625f, 0.625f, 0.4375f}, {0.3f, 0.425f, 0.45f}, {0.275f, 0.2f, 0.225f}};
        // The target is given only the pixel spans, never the guard bands.
        const PictureTarget picture{
            {color_store + kGuard, kPixels}, {depth_store + kGuard, kPixels}, kSide, kSide, kSide};
        ctx = renderContext(s, picture, view, lens, light, 0.0f, mode);
    }

    uint16_t color(uint64_t x, uint64_t y) const { return color_store[kGuard + y * kSide + x]; }
    float depth(uint64_t x, uint64_t y) const { return depth_store[kGuard + y * kSide + x]; }
    // Counts pixels whose depth moved off the cleared value 4000. A write that leaves depth at
    // exactly 4000 is not counted.
    uint64_t written() const {
        uint64_t n = 0;
        for (uint64_t i = 0; i < kPixels; ++i) n += depth_store[kGuard + i] != 4000.0f ? 1 : 0;
        return n;
    }
    bool guardsIntact() const {
        for (uint64_t i = 0; i < kGuard; ++i) {
            if (color_store[i] != kGuardColor || color_store[kGuard + kPixels + i] != kGuardColor) return false;
            if (depth_store[i] != kGuardDepth || depth_store[kGuard + kPixels + i] != kGuardDepth) return false;
        }
        return true;
    }
    // The world point that the identity camera shows at screen (sx, sy) and view depth d.
    Vec3 at(float sx, float sy, float d = 1.0f) const {
        // The inverse of the camera's projection: the centre is (8, 8), one unit at depth 1 spans
        // 8 pixels, and screen y runs downward. For example, at(16, 8) is camera + (1, 0, -1).
        return {ctx.camera.x + (sx - 8.0f) / 8.0f * d, ctx.camera.y - (sy - 8.0f) / 8.0f * d, ctx.camera.z - d};
    }
};

inline void resetCounters(State& s) {
    s.stat_instances = s.stat_triangles = s.stat_pixels = s.stat_splats = 0;
    for (uint64_t& h : s.splat_histogram) h = 0;
}
