// A synthetic scene drawn by one thread against its recorded picture, and by eight threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "render/render.h"
#include "tests/render/fixture.h"
#include "tests/support/render_scene.h"

namespace {
// The picture is 160 by 90, so each buffer holds 14400 entries, and the pass thresholds below are
// fractions of that count.
constexpr uint64_t kWidth = 160, kHeight = 90;
// FNV-1a of the colour words and depth bits of the single-thread picture.
constexpr uint64_t kGoldenHash = 548206734696380147ull;

struct Picture {
    uint16_t color[kWidth * kHeight];
    float depth[kWidth * kHeight];
};

// Hashes the colour array, then the depth array, as raw bytes with the standard 64-bit FNV-1a
// basis and prime, so any changed bit changes the result, including the sign of a zero depth.
uint64_t hashPicture(const Picture& p) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t len) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < len; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(p.color, sizeof p.color);
    mix(p.depth, sizeof p.depth);
    return h;
}

struct Scene : ::testing::Test {
    State& s = resetTestState();
    scene::World world;
    // stats_enabled is set before anything is drawn, and the tests then read the stat_ counters of
    // s.
    Scene() : world(scene::build(s, 60, 68, 6)) { stats_enabled = 1.0f; }

    RenderContext context(Picture& p) {
        RenderContext ctx = scene::view(s, p.color, p.depth, kWidth, kHeight, world.camera, world.look);
        ctx.lights = world.lights.get();
        // Only the colour buffer is zeroed here; this method leaves the depth buffer as it is.
        std::memset(p.color, 0, sizeof p.color);
        return ctx;
    }
    void drawSingle(Picture& p) {
        RenderContext ctx = context(p);
        for (uint32_t item : world.items) scene::runItem(ctx, item);
    }
};

TEST_F(Scene, SingleThreadPictureMatchesTheRecordedOne) {
    auto p = std::make_unique<Picture>();
    resetCounters(s);
    drawSingle(*p);
    uint64_t drawn = 0;
    // A depth under 4000 counts as drawn; more than half of the 14400 pixels, so over 7200, must
    // be drawn.
    for (float d : p->depth) drawn += d < 4000.0f ? 1 : 0;
    EXPECT_GT(drawn, kWidth * kHeight / 2);
    EXPECT_GT(s.stat_instances, 10u);
    EXPECT_GT(s.stat_triangles, 100u);
    EXPECT_GT(s.stat_splats, 100u);
    const uint64_t h = hashPicture(*p);
    if (std::getenv("QM_WRITE_PICTURE")) {
        if (FILE* f = std::fopen("render_scene.ppm", "wb")) {
            std::fprintf(f, "P6 %d %d 255\n", static_cast<int>(kWidth), static_cast<int>(kHeight));
            for (uint16_t c : p->color) {
                // Each 5:5:5 word is split low field first and scaled to 0..255; for example a
                // field of 16 gives 16*255/31 = 131.
                const unsigned char rgb[3] = {static_cast<unsigned char>((c & 31) * 255 / 31),
                                              static_cast<unsigned char>((c >> 5 & 31) * 255 / 31),
                                              static_cast<unsigned char>((c >> 10 & 31) * 255 / 31)};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
    }
    EXPECT_EQ(h, kGoldenHash) << "picture hash " << h;
    // Drawing again gives the same picture.
    auto q = std::make_unique<Picture>();
    drawSingle(*q);
    EXPECT_EQ(hashPicture(*q), h);
}

// The frame's way: eight workers take the items of the scene in turn. Pixels where two jobs
// race may differ from the single-thread picture; everything else must match it.
TEST_F(Scene, ThreadsDrawTheSamePicture) {
    auto single = std::make_unique<Picture>();
    drawSingle(*single);
    // Counters are reset after the reference drawing, so stat_instances below counts only the
    // threaded run.
    resetCounters(s);
    auto p = std::make_unique<Picture>();
    RenderContext ctx = context(*p);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            // fetch_add hands out each item index once across all eight workers, and a worker
            // stops at the first index past the end; every worker shares ctx and the picture
            // buffers.
            for (size_t i; (i = next.fetch_add(1)) < world.items.size();) scene::runItem(ctx, world.items[i]);
        });
    for (std::thread& t : workers) t.join();
    uint64_t differ = 0;
    for (uint64_t i = 0; i < kWidth * kHeight; ++i) differ += p->color[i] != single->color[i] ? 1 : 0;
    // At most 287 colour words may differ, because 14400/50 is 288 and the check is strict; depth
    // is not compared.
    EXPECT_LT(differ, kWidth * kHeight / 50);
    EXPECT_GT(s.stat_instances, 10u);
}

}  // namespace
