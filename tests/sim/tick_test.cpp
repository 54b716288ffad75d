/*
 * Checks the fixed-step simulation tick and the helpers it leans on: the per-tick random
 * generator, the choice between the plain and kept tick paths, the collision grid, the in-use slot
 * walk, world clamping and damage. Most tests start from resetTestState, set a few actor slots by
 * hand, run simulationTick once over a page-backed arena and read the state back. The last two
 * build one crowded collision scene. They run it once with an allocator that refuses to grow the
 * contact list and once with a normal one, to show that a failed tick leaves the clocks and the
 * bodies as they were.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "sim/actor_rules.h"
#include "sim/cell_sort.h"
#include "sim/tick.h"
#include "tests/sim/body_fixture.h"
#include "tests/support/test_state.h"

namespace {

// One grid shared by every test that fills it. It is made on the heap once and never freed, so no
// destructor runs at exit and the grid is kept off the stack.
CollisionGrid& grid() {
    static CollisionGrid* g = new CollisionGrid;
    return *g;
}

TEST(Tick, GeneratorSeedWords) {
    // SplitMix64 from 0: its first four outputs.
    const rng::Xoshiro256 t0 = tickGenerator(0);
    EXPECT_EQ(t0.s[0], 0xE220A8397B1DCDAFull);
    EXPECT_EQ(t0.s[1], 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(t0.s[2], 0x06C45D188009454Full);
    EXPECT_EQ(t0.s[3], 0xF88BB8A8724C81ECull);
    // Tick 1 starts SplitMix64 at 13.
    const rng::Xoshiro256 t1 = tickGenerator(1);
    EXPECT_EQ(t1.s[0], 0xC4CA37B7F8AD8AFFull);
    EXPECT_EQ(t1.s[1], 0x5424E3DEAF36A071ull);
    EXPECT_EQ(t1.s[2], 0xA202A2257A25F4C8ull);
    EXPECT_EQ(t1.s[3], 0x4AA578C52EEF3873ull);
    // Two generators made from tick 1 must yield the same eight words in turn.
    rng::Xoshiro256 a = tickGenerator(1), b = tickGenerator(1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a.next(), b.next());
}

// The game takes the path that has lately been faster. The first kept tick builds what the
// kept path keeps and is slow; a later probe that finds the kept path faster moves the game to
// it at once, and a kept path that slows down under load hands back to the plain one.
TEST(TickPathChoice, AProbeThatFindsTheOtherPathFasterMovesTheGameToIt) {
    constexpr uint64_t kMs = 1'000'000;
    PathClock clock{};
    // With argument 1 the clock answers Plain; with 2 and no times recorded yet, it first tries
    // Kept.
    EXPECT_EQ(clock.choose(1), TickPath::Plain);
    ASSERT_EQ(clock.choose(2), TickPath::Kept);
    // The first kept tick is recorded as slow, 30 ms, so the regular ticks that follow go to the
    // plain path.
    clock.record(TickPath::Kept, 30 * kMs);
    // Runs plain ticks at 7 ms until the tick count stands one short of a multiple of kProbeTicks,
    // where the next choice is the probe.
    while (clock.ticks % PathClock::kProbeTicks != PathClock::kProbeTicks - 1) {
        ASSERT_EQ(clock.choose(2), TickPath::Plain) << "tick " << clock.ticks;
        clock.record(TickPath::Plain, 7 * kMs);
    }
    ASSERT_EQ(clock.choose(2), TickPath::Kept) << "the probe";
    // The probe's 6 ms beats the plain path's 7 ms, so the next tick stays on the kept path;
    // argument 1 still gets Plain.
    clock.record(TickPath::Kept, 6 * kMs);
    EXPECT_EQ(clock.choose(2), TickPath::Kept);
    EXPECT_EQ(clock.choose(1), TickPath::Plain);
    // Kept ticks at 12 ms are slower than the plain 7 ms; at most eight are recorded before the
    // clock must hand back.
    for (int k = 0; k < 8 && clock.choose(2) == TickPath::Kept; ++k) clock.record(TickPath::Kept, 12 * kMs);
    EXPECT_EQ(clock.choose(2), TickPath::Plain);
    // The hand-back came on a regular tick, not by waiting for the next probe.
    EXPECT_LT(clock.ticks % PathClock::kProbeTicks, PathClock::kProbeTicks - 1);
}

TEST(Tick, GridCountsCarryAt256AndEdgesStayOnTheGrid) {
    State& s = resetTestState();
    auto add = [&](uint64_t slot, Vec3 p) {
        s.meta[slot] = game::Meta::make(game::Meta::kInUse, Wood);
        s.pos[slot] = p;
        s.res[slot].hurt = 7;
    };
    // Puts 255 bodies in one cell, so the count held in the high bits of that cell's word reads
    // 255.
    for (uint64_t i = 0; i < 255; ++i) add(20000 + i, {40.0f, 0.0f, 40.0f});
    fillCollisionGrid(s, grid());
    // As the reads below use it, a cell word keeps the body count above bit 20 and the offset of
    // the cell's first entry in slots in the low 20 bits.
    EXPECT_EQ(grid().cells[gridCell({40.0f, 0.0f, 40.0f})] >> 20, 255u);
    // (41, 42) falls into the same cell as (40, 40). This makes the count 256, one past what eight
    // bits hold, and 30000 becomes the 256th entry, at offset +255.
    add(30000, {41.0f, 0.0f, 42.0f});
    // A body at x 8184, the clamp's upper bound, must land in column 511, the last one, and not
    // past the grid.
    add(30001, {8184.0f, 0.0f, 8.0f});
    fillCollisionGrid(s, grid());
    const uint32_t cell = gridCell({40.0f, 0.0f, 40.0f});
    EXPECT_EQ(grid().cells[cell] >> 20, 256u);
    EXPECT_EQ(grid().slots[(grid().cells[cell] & 0xFFFFF) + 255], 30000u);
    EXPECT_EQ(gridCell({8184.0f, 0.0f, 8.0f}), 511u);
    // Cells are numbered row by row: z row 511 times 512 columns, plus column 0.
    EXPECT_EQ(gridCell({8.0f, 0.0f, 8184.0f}), 511u * 512u);
    // Filling the grid cleared the hurt value of 7 that each body was given.
    EXPECT_EQ(s.res[20000].hurt, 0);
}

TEST(Tick, EmptyWorldStillAdvancesTheClocks) {
    State& s = resetTestState();
    // Non-zero starting clocks, so each advance can be checked by its exact value.
    s.sim_time = 375.0f;
    s.tick_accum_ms = 20.0f;
    s.label_count = 9;
    Arena arena = Arena::over(pageAllocator());
    ASSERT_TRUE(simulationTick(s, arena.allocator()));
    EXPECT_EQ(s.tick, 1u);
    EXPECT_EQ(s.sim_time, 375.0f + kTickSeconds);
    // 20 ms minus one tick of 16.666666 ms leaves 3.333334 ms in the accumulator.
    EXPECT_EQ(s.tick_accum_ms, 20.0f - 16.666666f);
    // The label count is cleared by the tick even with no actors.
    EXPECT_EQ(s.label_count, 0u);
    arena.release();
}

TEST(Tick, DeadBodiesThatFallWakeUpAsFalling) {
    State& s = resetTestState();
    // A man with zero health standing at height 0 on the empty map.
    s.meta[3] = game::Meta::make(game::Meta::kInUse, Man);
    s.pos[3] = {100.0f, 0.0f, 100.0f};
    s.res[3].health = 0;
    Arena arena = Arena::over(pageAllocator());
    ASSERT_TRUE(simulationTick(s, arena.allocator()));
    EXPECT_TRUE(s.meta[3].has(game::Meta::kFreefall));
    EXPECT_TRUE(s.meta[3].has(game::Meta::kAwake));
    arena.release();
}

TEST(Tick, NearHumanoidsArePosedAndOnesOutOfRangeDroppedInTheSameTick) {
    State& s = resetTestState();
    s.model_count = 1;
    s.camera_pos = {500.0f, 40.75f, 500.0f};  // 40 above the men standing on the flat, empty map
    auto man = [&](uint64_t slot, Vec3 p) {
        s.meta[slot] = game::Meta::make(game::Meta::kInUse, Man);
        s.pos[slot] = p;
        s.rot[slot] = math::quat::kIdentity;
        s.res[slot].health = 100;
    };
    man(4, {510.0f, 0.75f, 500.0f});
    man(5, {540.0f, 0.75f, 500.0f});  // 40 across and 40 below: made, then culled
    // Farther still, also out of range.
    man(6, {560.0f, 0.75f, 500.0f});
    Arena arena = Arena::over(pageAllocator());
    ASSERT_TRUE(simulationTick(s, arena.allocator()));
    // Only the man 10 units away is posed, and his first bone sits at his position.
    ASSERT_EQ(s.skeleton_count, 1u);
    EXPECT_EQ(s.skeletons[0].actor, 4u);
    EXPECT_EQ(s.skeletons[0].bones[0].world_pos, s.pos[4]);
    // Frees the posed man's slot and reuses the arena; the next tick keeps no skeleton for a slot
    // no longer in use.
    s.meta[4] = game::Meta{};
    arena.reset();
    ASSERT_TRUE(simulationTick(s, arena.allocator()));
    EXPECT_EQ(s.skeleton_count, 0u);
    arena.release();
}

}  // namespace

namespace {

TEST(Tick, SlotsTakenAboveTheCurrentOneAreVisitedInTheSamePass) {
    State& s = resetTestState();
    // Slot 5 is the only slot in use when the walk starts.
    s.meta[5] = game::Meta::make(game::Meta::kInUse, Wood);
    std::vector<uint64_t> seen;
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t slot) {
        seen.push_back(slot);
        if (slot == 5) {
            s.meta[6] = game::Meta::make(game::Meta::kInUse, Wood);  // same group of four
            s.meta[90000] = game::Meta::make(game::Meta::kInUse, Wood);
            s.meta[2] = game::Meta::make(game::Meta::kInUse, Wood);  // below: next tick
        }
        return true;
    });
    // Slots set in use above the current one are reached in the same walk, whether close by or far
    // above; slot 2, already passed, is not.
    EXPECT_EQ(seen, (std::vector<uint64_t>{5, 6, 90000}));
}

TEST(Tick, WorldClampMapsNotANumberToTheLowerBound) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN on every axis clamps to the lower bounds, (8, 0, 8).
    EXPECT_EQ(clampToWorld({nan, nan, nan}), (Vec3{8.0f, 0.0f, 8.0f}));
    // -inf goes to 8, +inf on y to 2048, and 9000 on z to 8184.
    EXPECT_EQ(clampToWorld({-inf, inf, 9000.0f}), (Vec3{8.0f, 2048.0f, 8184.0f}));
    // Values inside the bounds, including -0.0 and the upper bound itself, pass unchanged.
    EXPECT_EQ(clampToWorld({100.5f, -0.0f, 8184.0f}), (Vec3{100.5f, -0.0f, 8184.0f}));
    // gridAxis maps NaN and negative values to column 0 and huge values to 511.
    EXPECT_EQ(gridAxis(nan), 0u);
    EXPECT_EQ(gridAxis(-40.0f), 0u);
    EXPECT_EQ(gridAxis(1e30f), 511u);
}

TEST(Tick, DamageSaturatesHealthAtZeroAndHurtAt255) {
    struct Case {
        uint8_t health, hurt, n, health_after, hurt_after;
    };
    // Worked cases: 100 − 34 = 66; 20 − 34 stops at 0 rather than wrapping; hurt 240 + 34 = 274
    // stops at 255; 34 − 34 is exactly 0.
    for (const Case c :
         {Case{100, 0, 34, 66, 34}, Case{20, 34, 34, 0, 68}, Case{0, 240, 34, 0, 255}, Case{34, 0, 34, 0, 34}}) {
        game::Res r{};
        r.health = c.health;
        r.hurt = c.hurt;
        dealDamage(r, c.n);
        EXPECT_EQ(r.health, c.health_after);
        EXPECT_EQ(r.hurt, c.hurt_after);
    }
}

}  // namespace

namespace {

// The arena's blocks, except that a contact list grown past its first 1,000 records is refused.
struct NoGrowth {
    // The allocator that does the real work; every call that is not refused is passed to it.
    Allocator inner;

    static void* alloc(void* ctx, size_t len, size_t align) {
        // Sizes above one full contact reserve but below a whole CollisionGrid count as a grown
        // contact list. Requests of a grid's size or more still pass.
        const bool grown_contacts = len > kContactReserve * sizeof(Contact) && len < sizeof(CollisionGrid);
        return grown_contacts ? nullptr : static_cast<NoGrowth*>(ctx)->inner.alloc(len, align);
    }
    static bool resize(void* ctx, void* p, size_t old_len, size_t new_len) {
        return static_cast<NoGrowth*>(ctx)->inner.resize(p, old_len, new_len);
    }
    static void free(void* ctx, void* p, size_t len) { static_cast<NoGrowth*>(ctx)->inner.free(p, len); }
    // One shared table. allocator() pairs it with this object as context, so the NoGrowth must
    // outlive any allocator it hands out.
    static constexpr AllocatorVTable kTable{alloc, resize, free};

    Allocator allocator() { return Allocator{this, &kTable}; }
};

// A man amid 1,001 sleeping pieces of wood: his visit records more contacts than the reserve. He
// walks into them and no impulse slows him, so each of his contacts is a hard hit that wakes the
// piece it meets.
State& crowdedMan() {
    State& s = bodies::bodyState();
    // Zero inverse mass and zero inverse inertia on the lying model, so impulses cannot change the
    // man's motion.
    s.models[bodies::kLying].inv_mass = 0.0f;
    s.models[bodies::kLying].inv_inertia = {0.0f, 0.0f, 0.0f};
    bodies::place(s, 0, Man, bodies::kLying, {600.0f, 0.75f, 600.0f});
    // 3 units per second along +z, into the wood placed 0.3 ahead.
    s.vel[0] = {0.0f, 0.0f, 3.0f};
    for (uint64_t k = 0; k < 1001; ++k) {
        bodies::place(s, 20000 + k, Wood, bodies::kUpright, {600.0f, 1.0f, 600.3f});
        // Every piece starts asleep, so a woken piece shows that its contact was resolved.
        s.meta[20000 + k].set(game::Meta::kAwake, false);
    }
    // Clock values that the failing test reads back to see that none of them advanced.
    s.tick = 41;
    s.sim_time = 2.0f;
    s.tick_accum_ms = 30.0f;
    return s;
}

TEST(Tick, AContactListThatCannotGrowEndsTheTickWithTheClocksKept) {
    State& s = crowdedMan();
    Arena arena = Arena::over(pageAllocator());
    NoGrowth refusing{arena.allocator()};
    const Status st = simulationTick(s, refusing.allocator());
    ASSERT_FALSE(st);
    // The failure is reported as out of memory, and tick, sim_time and tick_accum_ms keep their
    // values.
    EXPECT_EQ(st.error(), Error::OutOfMemory);
    EXPECT_EQ(s.tick, 41u);
    EXPECT_EQ(s.sim_time, 2.0f);
    EXPECT_EQ(s.tick_accum_ms, 30.0f);
    EXPECT_FALSE(s.meta[20000].has(game::Meta::kAwake));  // nothing was resolved
    arena.release();
}

TEST(Tick, TheContactListGrowsPastItsReserve) {
    State& s = crowdedMan();
    // runTicks uses an allocator that lets the contact list grow.
    ASSERT_TRUE(bodies::runTicks(s, 1));
    EXPECT_EQ(s.tick, 42u);
    EXPECT_TRUE(s.meta[20000].has(game::Meta::kAwake));
    EXPECT_TRUE(s.meta[21000].has(game::Meta::kAwake));  // the 1,001st contact resolved too
}

}  // namespace
