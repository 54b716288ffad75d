// Frames over the generated world, in process: the start view drawn by the eight workers, and
// the sky at day and at night. game_create loads the whole asset tree, so this binary is apart
// from the small frame tests and skips when the tree has not been generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/log.h"
#include "game/state.h"
#include "render/job.h"
#include "render/render.h"
#include "render/shade_lanes.h"
#include "sim/entry.h"
#include "sim/frame.h"
#include "sim/input.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/visibility.h"
#include "tests/support/frame_jobs.h"
#include "tests/support/quiet_game.h"

namespace {

uint64_t g_nowUs = 0;
uint64_t testClock() { return g_nowUs; }

// The game, made once for the binary with its start-up report sent to /dev/null.
State* world() {
    static State* s = [] {
        State* made = createQuietGame();
        frame_clock = testClock;
        return made;
    }();
    return s;
}

#define REQUIRE_WORLD()                                                                        \
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree"; \
    State* sp = world();                                                                       \
    ASSERT_NE(sp, nullptr);                                                                    \
    State& s = *sp

// The start view: the free camera at rest where it is headed, looking where the mouse points.
void placeAtStart(State& s) {
    s.camera_pos = s.fly_pos;
    s.look_dir = s.look_target;
}

Status runFrame(State& s) {
    g_nowUs = s.last_frame_us + 16000;
    window::WindowBuffer events{};
    return frame(s, events);
}

constexpr uint16_t kUnpainted = 0x8000;  // no pass writes bit 15

// With QM_DUMP=<path prefix> set, the frame is also written out as a PPM picture to look at.
void dumpPicture(const State& s, const std::string& name) {
    const char* prefix = std::getenv("QM_DUMP");
    if (prefix == nullptr) return;
    FILE* f = std::fopen((std::string(prefix) + name + ".ppm").c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6 640 360 255\n");
    for (uint64_t i = 0; i < kFramePixels; ++i) {
        const uint16_t c = s.framebuffer[i];
        const uint8_t px[3] = {static_cast<uint8_t>((c & 31) * 8), static_cast<uint8_t>(((c >> 5) & 31) * 8),
                               static_cast<uint8_t>(((c >> 10) & 31) * 8)};
        std::fwrite(px, 1, 3, f);
    }
    std::fclose(f);
}

TEST(WorldFrame, StartViewFillsTheBandsAndPaintsEveryPixel) {
    REQUIRE_WORLD();
    s.paused = 1;
    placeAtStart(s);

    Arena arena = Arena::over(pageAllocator());
    RenderContext ctx{};
    ASSERT_TRUE(buildRenderContext(s, ctx, arena.allocator()));
    Bands bands{};
    ASSERT_TRUE(sortIntoBands(s, ctx, arena.allocator(), bands));
    uint64_t chunks = 0, actors = 0;
    for (const ItemList& list : bands.lists) {
        bool seen_actor = false;
        for (uint64_t k = 0; k < list.len; ++k) {
            const bool is_chunk = (list.items[k] & 0xFF) != 0;
            EXPECT_FALSE(is_chunk && seen_actor) << "chunks come before actors in a band";
            seen_actor = seen_actor || !is_chunk;
            ++(is_chunk ? chunks : actors);
        }
    }
    arena.release();
    EXPECT_GT(chunks, 0u);
    EXPECT_GT(actors, 0u);

    std::fill(std::begin(s.framebuffer), std::end(s.framebuffer), kUnpainted);
    ASSERT_TRUE(runFrame(s));
    dumpPicture(s, "start");
    EXPECT_GT(s.stat_instances, 0u);
    EXPECT_GT(s.stat_triangles, 0u);
    EXPECT_GT(s.stat_splats, 0u);
    EXPECT_GT(s.stat_pixels, 0u);
    uint64_t geometry = 0;
    for (uint64_t i = 0; i < kFramePixels; ++i) {
        ASSERT_EQ(s.framebuffer[i] & kUnpainted, 0) << "pixel " << i << " left unpainted";
        const float d = s.depth_buffer[i];
        if (d < kFrameLens.far) {
            ++geometry;
        } else {
            // Sky, disc or cloud; never a star mark or a stale value.
            ASSERT_TRUE(d == kFrameLens.far || d == 2.0f * kFrameLens.far || d == 0.9f * kFrameLens.far)
                << i << " " << d;
        }
    }
    EXPECT_GT(geometry, kFramePixels / 2) << "the start view looks down onto the land";
}

struct SkyLook {
    uint64_t sky_pixels = 0;
    uint64_t bright = 0;  // every channel at 20 or more
    uint64_t dark = 0;    // every channel at 3 or less
    uint64_t blue_sum = 0;
};

// A view up into the sky, away from the sun and the disc (both stand toward -z).
SkyLook lookUp(State& s, float sim_time) {
    s.paused = 1;
    s.sim_time = sim_time;
    s.fly_pos = {4096.0f, 2500.0f, 4096.0f};  // above every hill, below the clouds
    s.camera_pos = s.fly_pos;
    s.look_target = normalize(Vec3{0.2f, 0.8f, 0.55f});
    s.look_dir = s.look_target;
    std::fill(std::begin(s.framebuffer), std::end(s.framebuffer), kUnpainted);
    SkyLook look;
    if (!runFrame(s)) return look;
    dumpPicture(s, std::to_string(static_cast<int>(sim_time)));
    for (uint64_t i = 0; i < kFramePixels; ++i) {
        const float d = s.depth_buffer[i];
        if (d < kFrameLens.far && d != 0.9f * kFrameLens.far) continue;  // geometry, not sky or cloud
        const uint16_t c = s.framebuffer[i];
        const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
        ++look.sky_pixels;
        look.blue_sum += b;
        if (r >= 20 && g >= 20 && b >= 20) ++look.bright;
        if (r <= 3 && g <= 3 && b <= 3) ++look.dark;
    }
    return look;
}

TEST(WorldFrame, DaySkyIsBlueAndNightSkyIsDarkWithStars) {
    REQUIRE_WORLD();
    const SkyLook day = lookUp(s, 375.0f);
    ASSERT_GT(day.sky_pixels, kFramePixels / 2);
    EXPECT_GT(day.blue_sum / day.sky_pixels, 20u);

    const SkyLook night = lookUp(s, 625.0f);
    ASSERT_GT(night.sky_pixels, kFramePixels / 2);
    EXPECT_LT(night.blue_sum / night.sky_pixels, 4u);
    EXPECT_GT(night.dark, night.sky_pixels / 2);
    EXPECT_GT(night.bright, 10u) << "stars";

    const SkyLook again = lookUp(s, 625.0f);
    EXPECT_EQ(again.bright, night.bright) << "the same star field every frame";
}

Status runFrameWith(State& s, std::initializer_list<uint8_t> presses) {
    g_nowUs = s.last_frame_us + 16000;
    window::WindowBuffer events{};
    for (uint8_t kind : presses) events.items[events.count++] = window::Event{kind, 1, 0, 0.0f, 0.0f};
    return frame(s, events);
}

uint64_t theChest(const State& s) {
    for (uint64_t i = kAgentCapacity; i < kActorCapacity; ++i)
        if (s.meta[i].inUse() && s.meta[i].kind() == Chest) return i;
    return kActorCapacity;
}

// Every opaque pixel of the cursor image at the cursor's place.
bool showsCursor(const State& s) {
    const uint64_t cx = static_cast<uint64_t>(s.ui_cursor_x), cy = static_cast<uint64_t>(s.ui_cursor_y);
    for (uint64_t row = 0; row < kCursorHeight; ++row) {
        for (uint64_t col = 0; col < kCursorWidth; ++col) {
            const uint16_t c = s.cursor_image[row * kCursorWidth + col];
            if (c & 0x8000 || cx + col >= kFrameWidth || cy + row >= kFrameHeight) continue;
            if (s.framebuffer[(cy + row) * kFrameWidth + cx + col] != c) return false;
        }
    }
    return true;
}

// Standing a step from the chest and looking at it: Return makes the player, e opens its loot.
TEST(WorldFrame, ReturnThenUseOpensTheLootPanelOnTheChest) {
    REQUIRE_WORLD();
    constexpr uint8_t kReturn = 2, kUse = 9;
    const uint64_t chest = theChest(s);
    ASSERT_LT(chest, kActorCapacity);
    s.paused = 1;
    const Vec3 at = s.pos[chest];
    s.fly_pos = at + Vec3{0.0f, 0.0f, 1.0f};
    s.fly_pos.y = terrain(s, s.fly_pos) + 1.5f;
    s.camera_pos = s.fly_pos;
    s.look_target = normalize(at - (s.fly_pos + Vec3{0.0f, 0.72f, 0.0f}));
    s.look_dir = s.look_target;

    ASSERT_TRUE(runFrameWith(s, {kReturn}));
    ASSERT_TRUE(s.player.active);
    ASSERT_TRUE(runFrameWith(s, {kUse}));
    EXPECT_EQ(s.player.ui.tag, UiPanel::Loot);
    EXPECT_EQ(s.player.ui.payload.index(), chest);
    EXPECT_EQ(s.agents[s.player.actor].use, 0);

    EXPECT_FALSE(showsCursor(s)) << "a panel opened by this frame's use gets its cursor next frame";

    ASSERT_TRUE(runFrameWith(s, {}));
    dumpPicture(s, "loot");
    EXPECT_TRUE(showsCursor(s));
    const uint16_t page = s.book_image[100 * kBookSide + 100];
    EXPECT_EQ(s.framebuffer[115 * kFrameWidth + 100], page) << "the left page";
    EXPECT_EQ(s.framebuffer[115 * kFrameWidth + 539], page) << "the mirrored page";
    EXPECT_EQ(s.player.ui.tag, UiPanel::Loot);

    ASSERT_TRUE(runFrameWith(s, {kReturn}));
    EXPECT_FALSE(s.player.active);
    s.paused = 0;
}

// The picture the render jobs leave (before the main thread paints over it).
struct JobsPicture {
    std::vector<uint16_t> color;
    std::vector<float> depth;
};

// The frame's render items drawn by the eight workers, or on this thread in the order the
// workers claim them (the nearest band first).
JobsPicture drawJobs(State& s, bool on_workers) {
    s.frame_arena.reset();
    Allocator arena = s.frame_arena.allocator();
    RenderContext ctx{};
    auto grid = std::make_unique<LightGrid>();
    Bands bands{};
    if (!buildRenderContext(s, ctx, arena)) return {};
    fillLightGrid(s, *grid);
    ctx.lights = grid.get();
    if (!sortIntoBands(s, ctx, arena, bands)) return {};
    if (on_workers) {
        if (!submitAndWait(s, ctx, bands)) return {};
    } else {
        for (const ItemList& list : bands.lists)
            for (uint64_t k = 0; k < list.len; ++k) runRenderItem(&ctx, list.items[k]);
    }
    return {{std::begin(s.framebuffer), std::end(s.framebuffer)},
            {std::begin(s.depth_buffer), std::end(s.depth_buffer)}};
}

// The middle of the 64-unit cell holding the most trees, two units above the ground.
Vec3 inTheForest(const State& s) {
    std::vector<uint16_t> counts(128 * 128);
    for (uint64_t i = kAgentCapacity; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != Tree) continue;
        const auto cx = static_cast<uint32_t>(s.pos[i].x) / 64, cz = static_cast<uint32_t>(s.pos[i].z) / 64;
        if (cx < 128 && cz < 128) ++counts[cz * 128 + cx];
    }
    const auto best = static_cast<uint32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    Vec3 p{static_cast<float>(best % 128) * 64.0f + 32.0f, 0.0f, static_cast<float>(best / 128) * 64.0f + 32.0f};
    p.y = terrain(s, p) + 2.0f;
    return p;
}

// With the occlusion test off no object depends on what the others drew so far: every depth
// is the nearest fragment's, whoever drew first, and a colour may differ only where two
// fragments meet at exactly that depth. A lost update would leave a farther depth or colour.
TEST(WorldFrame, EightWorkersDrawTheSamePixelsAsOneThread) {
    REQUIRE_WORLD();
    s.paused = 1;
    const Vec3 fly = s.fly_pos, look = s.look_target;
    occlusion_test = false;
    const Vec3 forest = inTheForest(s);
    for (const auto& [pos, dir] : {std::pair{fly, look}, std::pair{forest, normalize(Vec3{0.6f, 0.0f, 0.8f})}}) {
        s.fly_pos = s.camera_pos = pos;
        s.look_target = s.look_dir = dir;
        const JobsPicture single = drawJobs(s, false);
        ASSERT_EQ(single.depth.size(), kFramePixels);
        for (int run = 0; run < 3; ++run) {
            const JobsPicture threaded = drawJobs(s, true);
            ASSERT_EQ(threaded.depth.size(), kFramePixels);
            uint64_t colors_differ = 0;
            for (uint64_t i = 0; i < kFramePixels; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(threaded.depth[i]), std::bit_cast<uint32_t>(single.depth[i]))
                    << "run " << run << " pixel " << i;
                colors_differ += threaded.color[i] != single.color[i] ? 1 : 0;
            }
            EXPECT_LT(colors_differ, kFramePixels / 1000) << "run " << run;
        }
    }
    occlusion_test = true;
    s.fly_pos = s.camera_pos = fly;
    s.look_target = s.look_dir = look;
}

// The splats' colours shaded, far terrain samples and model points placed, and triangle rows
// scanned, several at a time, at every vector width the machine has, give the picture of the
// plain path that places and shades each splat alone before its fill and scans each pixel in
// turn: one thread, the start view, high above the forest and inside it.
TEST(WorldFrame, VectorShadingDrawsTheSamePixelsAsTheScalarPath) {
    REQUIRE_WORLD();
    s.paused = 1;
    const Vec3 fly = s.fly_pos, look = s.look_target;
    const SimdLevel best = simdLevel();
    const Vec3 forest = inTheForest(s);
    const Vec3 above = forest + Vec3{0.0f, 398.0f, 0.0f};
    for (const auto& [pos, dir] : {std::pair{fly, look}, std::pair{above, normalize(Vec3{1.0f, -0.25f, 0.3f})},
                                   std::pair{forest, normalize(Vec3{0.6f, 0.0f, 0.8f})}}) {
        s.fly_pos = s.camera_pos = pos;
        s.look_target = s.look_dir = dir;
        forceSimdLevel(SimdLevel::scalar);
        const JobsPicture plain = drawJobs(s, false);
        ASSERT_EQ(plain.depth.size(), kFramePixels);
        for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2}) {
            if (!simdLevelSupported(level)) continue;
            forceSimdLevel(level);
            const JobsPicture vector = drawJobs(s, false);
            ASSERT_EQ(vector.depth.size(), kFramePixels);
            EXPECT_TRUE(vector.color == plain.color) << simdLevelName(level);
            EXPECT_EQ(std::memcmp(vector.depth.data(), plain.depth.data(), kFramePixels * sizeof(float)), 0)
                << simdLevelName(level);
        }
    }
    forceSimdLevel(best);
    s.fly_pos = s.camera_pos = fly;
    s.look_target = s.look_dir = look;
}

// The sky drawn by the workers in bands of rows equals the one-thread pass, bit for bit, over
// a picture of land and sky, by day and at dusk.
TEST(WorldFrame, SkyOnTheWorkersEqualsTheOneThreadSky) {
    REQUIRE_WORLD();
    s.paused = 1;
    const Vec3 fly = s.fly_pos, look = s.look_target;
    const float time = s.sim_time;
    s.fly_pos = s.camera_pos = {4096.0f, 600.0f, 4096.0f};
    s.look_target = s.look_dir = normalize(Vec3{0.2f, 0.1f, 0.55f});
    for (float t : {375.0f, 560.0f}) {
        s.sim_time = t;
        s.frame_arena.reset();
        Allocator arena = s.frame_arena.allocator();
        RenderContext ctx{};
        auto grid = std::make_unique<LightGrid>();
        ASSERT_TRUE(buildRenderContext(s, ctx, arena));
        ASSERT_TRUE(drawBandJobs(s, ctx, arena, *grid));
        drawStars(ctx);
        const std::vector<uint16_t> color(std::begin(s.framebuffer), std::end(s.framebuffer));
        const std::vector<float> depth(std::begin(s.depth_buffer), std::end(s.depth_buffer));
        drawSky(ctx);
        const std::vector<uint16_t> single_color(std::begin(s.framebuffer), std::end(s.framebuffer));
        const std::vector<float> single_depth(std::begin(s.depth_buffer), std::end(s.depth_buffer));
        std::copy(color.begin(), color.end(), s.framebuffer);
        std::copy(depth.begin(), depth.end(), s.depth_buffer);
        drawSky(ctx, &s.pool);
        EXPECT_TRUE(std::equal(single_color.begin(), single_color.end(), s.framebuffer)) << t;
        EXPECT_EQ(std::memcmp(single_depth.data(), s.depth_buffer, sizeof(s.depth_buffer)), 0) << t;
        EXPECT_NE(color, single_color) << "the sky painted something";
    }
    s.sim_time = time;
    s.fly_pos = s.camera_pos = fly;
    s.look_target = s.look_dir = look;
}

}  // namespace
