// Many threads drawing overlapping splats and triangles into one small picture: every pixel
// must end with the nearest depth drawn there and that drawing's colour, as one thread gets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "render/context.h"
#include "render/render.h"
#include "tests/render/fixture.h"

namespace {
// Spans several tiles both ways, with a stride wider than a row.
constexpr uint64_t kWidth = 96, kHeight = 72, kStride = 100;
constexpr uint64_t kCells = kHeight * kStride;
constexpr float kFocal = 48.0f;
constexpr uint32_t kDraws = 600;
constexpr uint32_t kThreads = 8;

struct Picture {
    uint16_t color[kCells];
    float depth[kCells];
};

// A splat, or a triangle facing the camera; each at a depth of its own, so no two meet at
// equal depth and the nearest is the same whichever order they come in.
struct Draw {
    bool triangle;
    float depth;
    float x[3], y[3];  // a splat uses x[0], y[0]
    uint64_t side;
    uint16_t color;
};

uint32_t nextRandom(uint32_t& r) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
}

float uniform(uint32_t& r, float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(nextRandom(r) & 0xFFFF) / 65535.0f;
}

std::vector<Draw> makeDraws() {
    std::vector<Draw> draws(kDraws);
    uint32_t r = 0x9E3779B9u;
    for (uint32_t k = 0; k < kDraws; ++k) {
        Draw& d = draws[k];
        d.triangle = k % 3 == 0;
        d.depth = 1.0f + 0.01f * static_cast<float>((k * 7919u) % kDraws);
        d.color = static_cast<uint16_t>(nextRandom(r) & 0x7FFF);
        d.side = 1 + nextRandom(r) % 14;
        const float cx = uniform(r, -4.0f, kWidth + 4.0f), cy = uniform(r, -4.0f, kHeight + 4.0f);
        for (int c = 0; c < 3; ++c) {
            d.x[c] = cx + uniform(r, -24.0f, 24.0f);
            d.y[c] = cy + uniform(r, -24.0f, 24.0f);
        }
    }
    return draws;
}

struct PixelRace : ::testing::Test {
    State& s = resetTestState();
    std::vector<Draw> draws = makeDraws();
    PixelRace() { stats_enabled = 0.0f; }

    RenderContext context(Picture& p) {
        for (uint64_t i = 0; i < kCells; ++i) {
            p.color[i] = 0;
            p.depth[i] = 4000.0f;
        }
        const Vec3 forward{0, 0, -1};
        const CameraView view{{0, 0, 0}, forward, forward, {1, 0, 0}, {0, 1, 0}};
        const Lens lens{0.22f, 4000.0f, 1.5f, 1.0f, 1.0f, 1.0f, 1.0f, kFocal, kFocal};
        const DayLight light{{1.0625f, 0.625f, 0.4375f}, {0.3f, 0.425f, 0.45f}, {0.275f, 0.2f, 0.225f}};
        const PictureTarget picture{{p.color, kCells}, {p.depth, kCells}, kWidth, kHeight, kStride};
        return renderContext(s, picture, view, lens, light, 0.0f, 1);
    }

    static RasterVertex corner(const RenderContext& ctx, const Draw& d, int c) {
        const float t = d.depth;
        const Vec3 p{(d.x[c] - ctx.center_x) * t / kFocal, -(d.y[c] - ctx.center_y) * t / kFocal, -t};
        return {p, {0, 0, 1}, d.color};
    }

    static void draw(const RenderContext& ctx, const Draw& d) {
        RenderCounters counters(ctx.state);
        if (!d.triangle) {
            drawSplat(ctx, static_cast<int64_t>(d.x[0]), static_cast<int64_t>(d.y[0]), d.depth, d.color, d.side,
                      1.0f, counters);
            return;
        }
        // Counter-clockwise on screen, whichever way the corners came.
        const float area = (d.x[1] - d.x[0]) * (d.y[2] - d.y[0]) - (d.y[1] - d.y[0]) * (d.x[2] - d.x[0]);
        if (area < 0.0f)
            drawTriangle(ctx, corner(ctx, d, 0), corner(ctx, d, 1), corner(ctx, d, 2), counters);
        else
            drawTriangle(ctx, corner(ctx, d, 0), corner(ctx, d, 2), corner(ctx, d, 1), counters);
    }
};

TEST_F(PixelRace, ThreadsKeepTheNearestDrawingOfEveryPixel) {
    auto single = std::make_unique<Picture>();
    const RenderContext one = context(*single);
    for (const Draw& d : draws) draw(one, d);
    uint64_t covered = 0;
    for (uint64_t i = 0; i < kCells; ++i) covered += single->depth[i] < 4000.0f ? 1 : 0;
    ASSERT_GT(covered, kWidth * kHeight * 9 / 10);

    auto p = std::make_unique<Picture>();
    for (int round = 0; round < 40; ++round) {
        const RenderContext ctx = context(*p);
        std::atomic<uint32_t> ready{0};
        std::vector<std::thread> threads;
        // Each thread takes every kThreads-th drawing, the threads starting together.
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (uint32_t k = (t + static_cast<uint32_t>(round)) % kThreads; k < kDraws; k += kThreads)
                    draw(ctx, draws[k]);
            });
        for (std::thread& t : threads) t.join();
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < kCells; ++i)
            wrong += p->color[i] != single->color[i] || p->depth[i] != single->depth[i] ? 1 : 0;
        ASSERT_EQ(wrong, 0u) << "round " << round;
    }
}

}  // namespace
