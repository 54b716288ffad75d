// The main-thread passes split over the workers against their single-thread pass, byte for
// byte: the light grid, the distance bands with the aimed and inspected actors, the two with the
// depth clear as the frame runs them, and the stars, for a table of split counts, on the pool's
// workers and on one thread, over random worlds and the generated world at the three benchmark
// poses. The binary starts worker threads, so it runs apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "bench/poses.h"
#include "game/worker_pool.h"
#include "render/render.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/visibility.h"
#include "tests/sim/random_world.h"
#include "tests/support/frame_jobs.h"
#include "tests/support/quiet_game.h"
#include "tests/support/test_state.h"

namespace {

constexpr uint32_t kSplitCounts[] = {1, 2, 3, 8, 13, 16, 97, kBandPartsMax};

// A pool of its own with every worker started; the tasks carry their own state.
WorkerPool& workers() {
    static WorkerPool* pool = [] {
        State& st = ownState();
        st.pool.init();
        for (uint64_t id = 0; id < kWorkerCount; ++id)
            if (!st.pool.startWorker(&st, id)) std::abort();
        return &st.pool;
    }();
    return *pool;
}

void expectSameTargets(const FrameTargets& got, const FrameTargets& want) {
    EXPECT_EQ(got.has_aimed, want.has_aimed);
    EXPECT_EQ(got.aimed, want.aimed);
    EXPECT_EQ(std::bit_cast<uint32_t>(got.aimed_dist), std::bit_cast<uint32_t>(want.aimed_dist));
    EXPECT_EQ(got.has_inspected, want.has_inspected);
    EXPECT_EQ(got.inspected, want.inspected);
    EXPECT_EQ(std::bit_cast<uint32_t>(got.inspected_dist), std::bit_cast<uint32_t>(want.inspected_dist));
}

// Every split count, on the workers and on this thread, against the single pass.
void expectSameBands(const Bands& got, const Bands& want) {
    expectSameTargets(got.targets, want.targets);
    for (uint32_t b = 0; b < kBandCount; ++b) {
        ASSERT_EQ(got.lists[b].len, want.lists[b].len) << "band " << b;
        EXPECT_EQ(got.lists[b].capacity, want.lists[b].capacity) << "band " << b;
        EXPECT_EQ(std::memcmp(got.lists[b].items, want.lists[b].items, want.lists[b].len * sizeof(JobItem)), 0)
            << "band " << b;
    }
}

void expectSameBandsSplit(const State& s, const RenderContext& ctx) {
    Arena arena = Arena::over(pageAllocator());
    Bands want{};
    ASSERT_TRUE(sortIntoBands(s, ctx, arena.allocator(), want));
    Arena split_arena = Arena::over(pageAllocator());
    for (uint32_t parts : kSplitCounts) {
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers()}) {
            SCOPED_TRACE(testing::Message() << parts << " parts" << (pool != nullptr ? " on the workers" : ""));
            split_arena.reset();
            Bands got{};
            ASSERT_TRUE(sortIntoBandsSplit(s, ctx, split_arena.allocator(), got, pool, parts));
            expectSameBands(got, want);
        }
    }
    arena.release();
    split_arena.release();
}

// Actors right in front of the camera, pairs at one distance, on both sides of range ends,
// so the aimed and inspected choices meet their ties across the parts.
void crowdTheCamera(State& s, const RenderContext& ctx, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const uint64_t slots[] = {5, 8191, 8192, 8193, 16383, 16384, 40000, 65535, 65536, 131071};
    for (uint64_t slot : slots) {
        const float dist = (rng() % 2 == 0 ? 1.0f : 2.0f) + (u(rng) < 0.3f ? 0.5f * u(rng) : 0.0f);
        s.meta[slot] = game::Meta::make(game::Meta::kInUse, static_cast<uint8_t>(rng() % 15));
        s.pos[slot] = ctx.camera + dist * ctx.forward;
        s.actor_model[slot] = rng() % kModelCapacity;
    }
    s.player.active = rng() % 2 == 0;
    s.player.actor = slots[rng() % 10];
}

// A cell's bit is set exactly when it lists a source, and every listed entry's record is what
// the point-light sum takes from its slot.
void expectSummaryOfGrid(const State& s, const LightGrid& grid, const LightSummary& summary) {
    for (uint32_t c = 0; c < kLightGridCells; ++c) {
        const uint32_t word = grid.cells[c];
        ASSERT_EQ(summary.cellListsLights(c), lightCellCount(word) != 0) << c;
        for (uint32_t e = lightCellStart(word); e < lightCellStart(word) + lightCellCount(word); ++e) {
            const LightRecord want = lightRecord(s, grid.lights[e]);
            ASSERT_EQ(std::memcmp(&summary.records[e], &want, sizeof want), 0) << e;
        }
    }
}

void expectSameGrid(const LightGrid& got, const LightGrid& want) {
    EXPECT_EQ(std::memcmp(got.cells, want.cells, sizeof(want.cells)), 0);
    EXPECT_EQ(std::memcmp(got.cursors, want.cursors, sizeof(want.cursors)), 0);
    EXPECT_EQ(std::memcmp(got.counters, want.counters, sizeof(want.counters)), 0);
    // Past the listed sources the list holds nothing defined.
    uint32_t listed = 0;
    for (uint32_t c = 0; c < kLightGridCells; ++c) listed += lightCellCount(want.cells[c]);
    EXPECT_EQ(std::memcmp(got.lights, want.lights, listed * sizeof(uint32_t)), 0);
}

// The bits of the summary, and the records of the listed entries (past them nothing is defined).
void expectSameSummary(const LightSummary& got, const LightSummary& want, const LightGrid& grid) {
    EXPECT_EQ(std::memcmp(got.occupied, want.occupied, sizeof(want.occupied)), 0);
    uint32_t listed = 0;
    for (uint32_t c = 0; c < kLightGridCells; ++c) listed += lightCellCount(grid.cells[c]);
    EXPECT_EQ(std::memcmp(got.records, want.records, listed * sizeof(LightRecord)), 0);
}

// Every split count, on the workers and on this thread, against the single pass; the split
// grid and summary start from garbage. The single pass's summary is checked against the grid.
void expectSameLightGridSplit(const State& s) {
    auto want = std::make_unique<LightGrid>();
    auto got = std::make_unique<LightGrid>();
    auto want_summary = std::make_unique<LightSummary>();
    auto got_summary = std::make_unique<LightSummary>();
    fillLightGrid(s, *want, want_summary.get());
    expectSummaryOfGrid(s, *want, *want_summary);
    Arena arena = Arena::over(pageAllocator());
    for (uint32_t parts : kSplitCounts) {
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers()}) {
            SCOPED_TRACE(testing::Message() << parts << " parts" << (pool != nullptr ? " on the workers" : ""));
            arena.reset();
            std::memset(got.get(), 0xA5, sizeof(LightGrid));
            std::memset(got_summary.get(), 0xA5, sizeof(LightSummary));
            ASSERT_TRUE(fillLightGridSplit(s, *got, got_summary.get(), arena.allocator(), pool, parts));
            expectSameGrid(*got, *want);
            expectSameSummary(*got_summary, *want_summary, *want);
        }
    }
    arena.release();
}

// Crowding fills cells past their count and the list past its room.
TEST(SplitPasses, LightGridOnRandomWorlds) {
    std::mt19937 rng(22);
    State& s = testState();
    for (float crowding : {0.0f, 0.001f, 0.1f, 0.6f}) {
        randomWorld(s, rng, crowding);
        SCOPED_TRACE(crowding);
        expectSameLightGridSplit(s);
    }
}

// Light sources only: `spread` Bees over the world and `crowd` in one cell, mixed over slots
// all across the range.
void beesOnly(State& s, std::mt19937& rng, uint32_t spread, uint32_t crowd) {
    resetTestState();
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<bool> crowded(spread + crowd, false);
    std::fill(crowded.begin(), crowded.begin() + crowd, true);
    std::shuffle(crowded.begin(), crowded.end(), rng);
    for (uint32_t k = 0; k < spread + crowd; ++k) {
        const uint64_t slot = (uint64_t{k} * 40503u) % kActorCapacity;
        s.meta[slot] = game::Meta::make(game::Meta::kInUse, Kind::Bee);
        s.pos[slot] = crowded[k] ? Vec3{1600.0f + 15.0f * u(rng), 0.0f, 3200.0f + 15.0f * u(rng)}
                                 : Vec3{8192.0f * u(rng), 0.0f, 8192.0f * u(rng)};
    }
}

// Every source fits the list and its cell (each part then counts its own cells), and just not:
// the list's room, a cell's full count, and one past each.
TEST(SplitPasses, LightGridWhenTheSourcesJustFit) {
    std::mt19937 rng(24);
    State& s = testState();
    struct Sources {
        uint32_t spread, crowd;
    };
    for (Sources n : {Sources{0, 0}, Sources{300, 0}, Sources{kLightListCapacity, 0},
                      Sources{kLightListCapacity + 1, 0}, Sources{3000, 4094}, Sources{3000, 4095},
                      Sources{3000, 4096}, Sources{6004, 4096}, Sources{0, 4095}, Sources{0, 4096}}) {
        SCOPED_TRACE(testing::Message() << n.spread << " spread, " << n.crowd << " in one cell");
        beesOnly(s, rng, n.spread, n.crowd);
        expectSameLightGridSplit(s);
    }
}

// The grid, the bands and the depth clear as the frame runs them together, for every split count
// on the workers and on this thread, against the single passes; grid and depth start from
// garbage.
void expectSameFrameWork(const State& s, RenderContext ctx) {
    std::vector<float> want_depth(kFramePixels, 1.0f);
    ctx.width = kFrameWidth;
    ctx.height = kFrameHeight;
    ctx.stride = kFrameWidth;
    ctx.depth = {want_depth.data(), kFramePixels};
    clearDepth(ctx);
    auto want_grid = std::make_unique<LightGrid>();
    auto want_summary = std::make_unique<LightSummary>();
    fillLightGrid(s, *want_grid, want_summary.get());
    Arena arena = Arena::over(pageAllocator());
    Bands want{};
    ASSERT_TRUE(sortIntoBands(s, ctx, arena.allocator(), want));
    auto grid = std::make_unique<LightGrid>();
    auto summary = std::make_unique<LightSummary>();
    std::vector<float> depth(kFramePixels);
    ctx.depth = {depth.data(), kFramePixels};
    Arena split_arena = Arena::over(pageAllocator());
    for (uint32_t parts : kSplitCounts) {
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers()}) {
            SCOPED_TRACE(testing::Message() << parts << " parts" << (pool != nullptr ? " on the workers" : ""));
            split_arena.reset();
            std::memset(grid.get(), 0xA5, sizeof(LightGrid));
            std::memset(summary.get(), 0xA5, sizeof(LightSummary));
            std::memset(depth.data(), 0xA5, kFramePixels * sizeof(float));
            Bands got{};
            ASSERT_TRUE(sortFrameWork(s, ctx, split_arena.allocator(), *grid, summary.get(), got, pool, parts));
            expectSameGrid(*grid, *want_grid);
            expectSameSummary(*summary, *want_summary, *want_grid);
            expectSameBands(got, want);
            EXPECT_EQ(std::memcmp(depth.data(), want_depth.data(), kFramePixels * sizeof(float)), 0);
        }
    }
    arena.release();
    split_arena.release();
}

TEST(SplitPasses, FrameWorkOnRandomWorlds) {
    std::mt19937 rng(25);
    State& s = testState();
    for (float crowding : {0.0f, 0.6f}) {
        randomWorld(s, rng, crowding);
        SCOPED_TRACE(crowding);
        const RenderContext ctx = randomView(s, rng);
        crowdTheCamera(s, ctx, rng);
        expectSameFrameWork(s, ctx);
    }
    beesOnly(s, rng, 5000, 2000);
    expectSameFrameWork(s, randomView(s, rng));
}

// Draws the stars both ways over copies of the picture in ctx and compares every pixel and
// depth; the number of pixels the stars changed comes back.
uint64_t expectSameStarsSplit(RenderContext ctx) {
    const size_t n = ctx.color.size();
    std::vector<uint16_t> color0(ctx.color.begin(), ctx.color.end());
    std::vector<float> depth0(ctx.depth.begin(), ctx.depth.end());
    std::vector<uint16_t> want_color = color0;
    std::vector<float> want_depth = depth0;
    ctx.color = {want_color.data(), n};
    ctx.depth = {want_depth.data(), n};
    drawStars(ctx);
    for (uint32_t parts : kSplitCounts) {
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers()}) {
            SCOPED_TRACE(testing::Message() << parts << " parts" << (pool != nullptr ? " on the workers" : ""));
            std::vector<uint16_t> color = color0;
            std::vector<float> depth = depth0;
            ctx.color = {color.data(), n};
            ctx.depth = {depth.data(), n};
            drawStarsSplit(ctx, pool, parts);
            EXPECT_EQ(color, want_color);
            EXPECT_EQ(std::memcmp(depth.data(), want_depth.data(), n * sizeof(float)), 0);
        }
    }
    uint64_t changed = 0;
    for (size_t i = 0; i < n; ++i) changed += want_color[i] != color0[i] ? 1 : 0;
    return changed;
}

// By day, at dusk, at night and at a time that is not a number, over pictures with drawn,
// empty and star-marked pixels, and with a far distance whose star mark is nearer than it.
TEST(SplitPasses, StarsOnRandomFrames) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    State& s = resetTestState();
    uint64_t drawn = 0;
    for (int round = 0; round < 12; ++round) {
        RenderContext ctx = randomView(s, rng);
        ctx.forward = normalize(Vec3{u(rng) - 0.5f, 0.7f * u(rng), u(rng) - 0.5f});
        ctx.right = normalize(cross(ctx.forward, Vec3{0.0f, 1.0f, 0.0f}));
        ctx.up = normalize(cross(ctx.right, ctx.forward));
        const float times[] = {375.0f, 125.0f, 200.0f, 625.0f + 500.0f * u(rng), NAN, 1000.0f * u(rng)};
        ctx.time = times[round % 6];
        if (round == 11) ctx.far = -30.0f;
        ctx.width = 640;
        ctx.height = 360;
        ctx.stride = 640;
        ctx.center_x = 320.0f;
        ctx.center_y = 180.0f;
        std::vector<uint16_t> color(kFramePixels);
        std::vector<float> depth(kFramePixels);
        for (size_t i = 0; i < kFramePixels; ++i) {
            color[i] = static_cast<uint16_t>(rng());
            const float pick = u(rng);
            depth[i] = pick < 0.6f ? ctx.far : pick < 0.7f ? 1.1f * ctx.far : ctx.far * u(rng);
        }
        ctx.color = {color.data(), kFramePixels};
        ctx.depth = {depth.data(), kFramePixels};
        SCOPED_TRACE(round);
        drawn += expectSameStarsSplit(ctx);
    }
    EXPECT_GT(drawn, 1000u) << "stars were drawn";
}

TEST(SplitPasses, BandsOnRandomWorlds) {
    std::mt19937 rng(21);
    State& s = testState();
    for (float crowding : {0.0f, 0.1f, 0.6f}) {
        randomWorld(s, rng, crowding);
        SCOPED_TRACE(crowding);
        for (int view = 0; view < 3; ++view) {
            const RenderContext ctx = randomView(s, rng);
            crowdTheCamera(s, ctx, rng);
            expectSameBandsSplit(s, ctx);
        }
    }
}

// Nothing visible at all, and more than the first list's room in one band.
TEST(SplitPasses, BandsEmptyAndOverfull) {
    State& s = resetTestState();
    RenderContext ctx{};
    std::mt19937 rng(5);
    ctx = randomView(s, rng);
    ctx.camera = {4096.0f, -50000.0f, 4096.0f};
    expectSameBandsSplit(s, ctx);
    ctx.camera = {4096.0f, 10.0f, 4096.0f};
    ctx.forward = {1.0f, 0.0f, 0.0f};
    ctx.right = normalize(cross(ctx.forward, Vec3{0.0f, 1.0f, 0.0f}));
    ctx.up = normalize(cross(ctx.right, ctx.forward));
    for (uint64_t slot = 0; slot < 30000; ++slot) {
        s.meta[slot] = game::Meta::make(game::Meta::kInUse, 1);
        s.pos[slot] = ctx.camera + (5.0f + static_cast<float>(slot % 7)) * ctx.forward;
    }
    expectSameBandsSplit(s, ctx);
}

State* generatedWorld() {
    static State* s = createQuietGame();
    return s;
}

// check(ctx, pose) at each benchmark pose, with the frame's context built for it.
template <class Check>
void atEachPose(State& s, Check&& check) {
    Pose poses[kPoseCount];
    for (int k = 0; k < kPoseCount; ++k) poses[k] = benchPose(s, k);
    for (int k = 0; k < kPoseCount; ++k) {
        SCOPED_TRACE(kPoseNames[k]);
        placeCamera(s, poses[k]);
        s.frame_arena.reset();
        RenderContext ctx{};
        ASSERT_TRUE(buildRenderContext(s, ctx, s.frame_arena.allocator()));
        check(ctx, k);
    }
    placeCamera(s, poses[0]);
}

TEST(SplitPasses, BandsOnTheGeneratedWorldAtTheBenchmarkPoses) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* s = generatedWorld();
    ASSERT_NE(s, nullptr);
    atEachPose(*s, [&](const RenderContext& ctx, int) { expectSameBandsSplit(*s, ctx); });
}

// At night, over the pictures the render jobs draw at the three poses; low in the forest the
// trees may hide every star.
TEST(SplitPasses, StarsOnTheGeneratedWorldAtNight) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* s = generatedWorld();
    ASSERT_NE(s, nullptr);
    const float time = s->sim_time;
    s->sim_time = 125.0f;
    atEachPose(*s, [&](RenderContext& ctx, int pose) {
        auto grid = std::make_unique<LightGrid>();
        ASSERT_TRUE(drawBandJobs(*s, ctx, s->frame_arena.allocator(), *grid));
        const uint64_t drawn = expectSameStarsSplit(ctx);
        if (pose != 2) {
            EXPECT_GT(drawn, 0u) << "stars were drawn";
        }
    });
    s->sim_time = time;
}

TEST(SplitPasses, FrameWorkOnTheGeneratedWorldAtTheBenchmarkPoses) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* s = generatedWorld();
    ASSERT_NE(s, nullptr);
    atEachPose(*s, [&](const RenderContext& ctx, int) { expectSameFrameWork(*s, ctx); });
}

TEST(SplitPasses, LightGridOnTheGeneratedWorld) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* s = generatedWorld();
    ASSERT_NE(s, nullptr);
    expectSameLightGridSplit(*s);
}

// The point-light sum read through the summary (its bits of the 3 x 3 cells taken a row of
// cells at a time, across word borders too) equals the one read from the actors, bit for bit:
// points near every kind of source (explosions at any timer, torch holders), on cells full past
// their count, at the map's edges and off it.
TEST(SplitPasses, PointLightsThroughTheSummaryEqualThePlainSum) {
    std::mt19937 rng(26);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    State& s = testState();
    auto grid = std::make_unique<LightGrid>();
    auto summary = std::make_unique<LightSummary>();
    for (float crowding : {0.0f, 0.1f, 0.6f}) {
        SCOPED_TRACE(crowding);
        randomWorld(s, rng, crowding);
        for (uint64_t slot = 0; slot < kActorCapacity; ++slot) s.res[slot].timer = u(rng) < 0.1f ? 0.0f : u(rng);
        fillLightGrid(s, *grid, summary.get());
        RenderContext plain = randomView(s, rng);
        plain.lights = grid.get();
        RenderContext summed = plain;
        summed.light_summary = summary.get();
        uint32_t lit = 0;
        for (int k = 0; k < 40000; ++k) {
            const uint32_t e = static_cast<uint32_t>(rng() % kLightListCapacity);
            const Vec3 near_source = k % 4 == 0 ? Vec3{8192.0f * u(rng), 0.0f, 8192.0f * u(rng)}
                                                : s.pos[grid->lights[e] % kActorCapacity];
            const float odd[] = {0.0f, 8191.9f, 8192.0f, -3.0f, 1e9f};
            Vec3 p = near_source + Vec3{40.0f * u(rng) - 20.0f, 10.0f * u(rng), 40.0f * u(rng) - 20.0f};
            if (k % 97 == 0) p.x = odd[rng() % 5];
            const Rgb base{u(rng), u(rng), u(rng)};
            const Rgb want = addPointLights(plain, p, base);
            const Rgb got = addPointLights(summed, p, base);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << p.x << " " << p.z;
            lit += want.r != base.r ? 1 : 0;
        }
        EXPECT_GT(lit, 1000u);
    }
}

}  // namespace
