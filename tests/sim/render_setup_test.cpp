/*
 * Tests the render setup step: the frame's pose map from skeletons to actors, the light grid that
 * groups light-source slots by map cell, the sphere and distance-band checks, the day and night
 * colours, and the growing item list. The light grid tests each fill one shared grid from a
 * freshly reset State and check its layout with checkGroups. Every test that allocates takes an
 * arena over the page allocator and releases it before returning.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/render_setup.h"
#include "sim/visibility.h"
#include "tests/sim/tiny_frame.h"
#include "tests/support/test_state.h"

namespace {

// Built on first use and never deleted; every fillLightGrid call overwrites it, so no test depends
// on what an earlier one left there.
LightGrid& grid() {
    static LightGrid* g = new LightGrid;
    return *g;
}

// The EmptyWorldHasNoLights test shows that a world made this way lists no light sources.
State& emptyWorld() {
    State& s = resetTestState();
    writeStateDefaults(s);
    return s;
}

// Sets only meta, position and inventory; the model, rotation and resources of the slot keep
// whatever the reset left.
void place(State& s, uint64_t slot, uint8_t kind, Vec3 p) {
    s.meta[slot] = game::Meta::make(game::Meta::kInUse, kind);
    s.pos[slot] = p;
    s.inv[slot] = Inventory::empty();
}

// Cell index in a 512-wide grid of 16-unit cells, rows by z. Example: x 100.5, z 200.5 gives (200
// >> 4) * 512 + (100 >> 4) = 12 * 512 + 6 = 6150.
uint32_t cellOf(float x, float z) {
    return (static_cast<uint32_t>(z) >> 4) * 512 + (static_cast<uint32_t>(x) >> 4);
}

// Every cell's group lies right after the previous one and lists, in ascending slot order, only
// light sources standing in that cell. Returns the number of listed sources.
uint64_t checkGroups(const State& s, const LightGrid& g) {
    // Running count of listed sources, which must equal each non-empty cell's start, so groups are
    // packed in cell order with no gaps.
    uint64_t total = 0;
    for (uint32_t c = 0; c < kLightGridCells; ++c) {
        const uint32_t count = lightCellCount(g.cells[c]), start = lightCellStart(g.cells[c]);
        if (count == 0) continue;
        EXPECT_EQ(start, total) << "cell " << c;
        for (uint32_t e = start; e < start + count; ++e) {
            const uint32_t slot = g.lights[e];
            EXPECT_TRUE(isLightSource(s, slot)) << slot;
            EXPECT_EQ(cellOf(s.pos[slot].x, s.pos[slot].z), c) << slot;
            // A strict less-than also rules out a slot listed twice within a cell.
            if (e > start) {
                EXPECT_LT(g.lights[e - 1], slot);
            }
        }
        total += count;
    }
    return total;
}

// The frame's pose map finds each skeleton in use by its actor, and nothing else.
TEST(PoseMap, TheFrameMapsEverySkeletonToItsActor) {
    State& s = emptyWorld();
    s.look_dir = {0, 0, -1};
    s.camera_pos = {4000, 100, 4000};
    const uint64_t actors[] = {7, 20000, 3, 16383};
    s.skeleton_count = std::size(actors);
    for (uint64_t i = 0; i < std::size(actors); ++i) s.skeletons[i].actor = actors[i];
    // Giving this unused entry actor 9 lets the lookup of 9 below show the map reads only the
    // first skeleton_count entries.
    s.skeletons[std::size(actors)].actor = 9;  // beyond the count: not in use
    Arena arena = Arena::over(pageAllocator());
    RenderContext ctx{};
    ASSERT_TRUE(fillRenderContext(s, ctx, arena.allocator()));
    EXPECT_EQ(ctx.poses.count, std::size(actors));
    for (uint64_t i = 0; i < std::size(actors); ++i) EXPECT_EQ(ctx.poses.get(actors[i]), &s.skeletons[i]) << i;
    // Slots 0 and 8 own no skeleton at all.
    for (const uint64_t other : {uint64_t{9}, uint64_t{0}, uint64_t{8}}) EXPECT_EQ(ctx.poses.get(other), nullptr);
    arena.release();
}

TEST(LightGrid, EmptyWorldHasNoLights) {
    State& s = emptyWorld();
    fillLightGrid(s, grid());
    for (uint32_t c = 0; c < kLightGridCells; ++c) ASSERT_EQ(lightCellCount(grid().cells[c]), 0u);
}

TEST(LightGrid, CrowdedCellKeepsSlotOrderAndBordersSplitCells) {
    State& s = emptyWorld();
    // Slots are placed from 20299 down to 20000, so the ascending order checked below comes from
    // slot order, not placement order.
    for (uint64_t i = 0; i < 300; ++i) place(s, 20000 + 299 - i, Bee, {100.5f, 5.0f, 200.5f});
    // 15.99 truncates to column 0 and 16.0 to column 1 of row 1, so these two land in neighbouring
    // cells.
    place(s, 30000, Bee, {15.99f, 0.0f, 16.0f});
    place(s, 30001, Bee, {16.0f, 0.0f, 16.0f});
    place(s, 30002, Tree, {16.0f, 0.0f, 16.0f});  // not a light
    fillLightGrid(s, grid());
    // 300 crowded bees plus the two border bees; the tree is not counted.
    EXPECT_EQ(checkGroups(s, grid()), 302u);
    const uint32_t crowded = grid().cells[cellOf(100.5f, 200.5f)];
    ASSERT_EQ(lightCellCount(crowded), 300u);
    for (uint32_t e = 0; e < 300; ++e) EXPECT_EQ(grid().lights[lightCellStart(crowded) + e], 20000 + e);
    EXPECT_EQ(lightCellCount(grid().cells[cellOf(15.99f, 16.0f)]), 1u);
    EXPECT_EQ(lightCellCount(grid().cells[cellOf(16.0f, 16.0f)]), 1u);
    EXPECT_NE(cellOf(15.99f, 16.0f), cellOf(16.0f, 16.0f));
}

TEST(LightGrid, HeldTorchMakesAManALight) {
    State& s = emptyWorld();
    place(s, 5, Man, {50.0f, 0.0f, 50.0f});
    place(s, 6, Man, {50.0f, 0.0f, 50.0f});
    s.inv[5].add(Torch);
    // Only man 5 equips the torch, and only he counts as a light.
    s.inv[5].setLight(0);
    s.inv[6].add(Torch);  // carried, not equipped
    EXPECT_TRUE(isLightSource(s, 5));
    EXPECT_FALSE(isLightSource(s, 6));
}

TEST(LightGrid, NeverListsMoreThanItsCapacity) {
    State& s = emptyWorld();
    const uint64_t n = kLightListCapacity + 50;
    for (uint64_t i = 0; i < n; ++i)
        place(s, 16384 + i, Bee,
              {8.0f + static_cast<float>(i % 500) * 16.0f, 0.0f, 8.0f + static_cast<float>(i / 500) * 16.0f});
    fillLightGrid(s, grid());
    EXPECT_EQ(checkGroups(s, grid()), kLightListCapacity);
    // The first sources in slot order are the ones listed.
    EXPECT_EQ(lightCellCount(grid().cells[cellOf(8.0f, 8.0f)]), 1u);
}

TEST(LightGrid, OffGridSourcesAndAnOverfullCellAreLeftOut) {
    State& s = emptyWorld();
    // 4100 bees in one cell; the test expects only the first 4095 by slot to be listed, ending at
    // slot 24094.
    for (uint64_t i = 0; i < 4100; ++i) place(s, 20000 + i, Bee, {300.0f, 0.0f, 300.0f});
    place(s, 30000, Bee, {-5.0f, 0.0f, 10.0f});
    place(s, 30001, Bee, {9000.0f, 0.0f, 10.0f});
    place(s, 30002, Bee, {10.0f, 0.0f, std::nanf("")});
    // 8191.9 truncates to column 511 and row 511, the last cell, while -5, 9000 and NaN above fall
    // off the grid.
    place(s, 30003, Bee, {8191.9f, 0.0f, 8191.9f});
    fillLightGrid(s, grid());
    const uint32_t full = grid().cells[cellOf(300.0f, 300.0f)];
    EXPECT_EQ(lightCellCount(full), 4095u);
    EXPECT_EQ(grid().lights[lightCellStart(full) + 4094], 20000u + 4094u);
    const uint32_t corner = grid().cells[kLightGridCells - 1];
    ASSERT_EQ(lightCellCount(corner), 1u);
    EXPECT_EQ(grid().lights[lightCellStart(corner)], 30003u);
    // 4095 from the full cell plus the corner bee.
    EXPECT_EQ(checkGroups(s, grid()), 4096u);
}

TEST(Visibility, SphereTest) {
    const RenderContext ctx = alongMinusZ({0.0f, 0.0f, 0.0f});
    struct Case {
        Vec3 c;
        float r;
        bool visible;
    } cases[] = {
        {{0.0f, 0.0f, -10.0f}, 1.0f, true},    {{0.0f, 0.0f, 10.0f}, 1.0f, false},  // behind
        {{0.0f, 0.0f, 0.1f}, 1.0f, true},                                           // reaches past the near plane
        {{0.0f, 0.0f, -4001.5f}, 1.0f, true},                                       // z - 2r <= far
        {{0.0f, 0.0f, -4001.5f}, 0.7f, false},                                      // beyond far
        {{100.0f, 0.0f, -10.0f}, 1.0f, false},                                      // right of the view
        {{0.0f, 100.0f, -10.0f}, 1.0f, false},                                      // above the view
    };
    for (const Case& c : cases) EXPECT_EQ(sphereVisible(ctx, c.c, c.r), c.visible) << c.c.x << " " << c.c.z;
}

TEST(Visibility, BandTable) {
    EXPECT_EQ(bandOf(0.0f), 0);
    EXPECT_EQ(bandOf(81.0f), 0);
    EXPECT_EQ(bandOf(82.0f), 1);
    EXPECT_EQ(bandOf(4000.0f), 7);
    // Values just below this edge still fall in the last band, 7; anything above it, NaN or
    // infinity gives -1.
    const float edge = (8.0f / kBandScale) * (8.0f / kBandScale);
    EXPECT_EQ(bandOf(std::nextafter(edge, 0.0f) - 1.0f), 7);
    EXPECT_EQ(bandOf(edge + 1.0f), -1);
    EXPECT_EQ(bandOf(std::nanf("")), -1);
    EXPECT_EQ(bandOf(INFINITY), -1);
}

TEST(DayLight, ColoursAtDayAndNight) {
    // At 375 the day factor is 0, the full day colours; at 625 it is 1, night.
    const DayLight day = dayLight(375.0f);
    EXPECT_EQ(dayFactor(375.0f), 0.0f);
    EXPECT_EQ(day.sky, (Vec3{0.6f, 0.85f, 0.9f}));
    EXPECT_EQ(day.ground, (Vec3{0.25f, 0.35f, 0.4f}));
    EXPECT_EQ(day.sun, (Vec3{1.275f, 0.75f, 0.525f}));
    const DayLight night = dayLight(625.0f);
    EXPECT_EQ(dayFactor(625.0f), 1.0f);
    EXPECT_EQ(night.sky, (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(night.ground.x, 0.3f, 1e-6);
    EXPECT_NEAR(night.ground.y, 0.05f, 1e-6);
    EXPECT_NEAR(night.sun.x, 0.85f, 1e-6);
}

TEST(Visibility, ItemListGrowsWithoutDropping) {
    Arena arena = Arena::over(pageAllocator());
    Allocator a = arena.allocator();
    // Room for only 4 items, so the 1000 pushes must grow the list from the arena; the checks show
    // none lost or reordered.
    ItemList list{a.allocArray<JobItem>(4), 0, 4};
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(list.push(a, i));
    ASSERT_EQ(list.len, 1000u);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(list.items[i], i);
    arena.release();
}

}  // namespace
