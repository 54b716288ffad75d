/*
 * Tests for spawnActor, ActorRef and the State defaults. Actors live in one slot array split into
 * two ranges: agents from 0 below kAgentCapacity, and other actors from kAgentCapacity up to
 * kActorCapacity. Each range has its own cursor. A spawn searches for a free slot starting just
 * after the cursor, wraps within its own range, and moves the cursor to the slot it takes. Every
 * test starts from freshState, which resets the shared test State and writes its defaults.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "game/actors.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"

namespace {

State& freshState() {
    State& s = resetTestState();
    writeStateDefaults(s);
    return s;
}

TEST(SpawnActor, FirstSlotsOfEachRange) {
    State& s = freshState();
    // The agent cursor starts at 0 and the search begins one past it, so the first agent lands in
    // slot 1, not 0.
    EXPECT_EQ(spawnActor(s, kinds[Man]).index, 1u);
    EXPECT_EQ(spawnActor(s, kinds[Bee]).index, 2u);
    SpawnResult tree = spawnActor(s, kinds[Tree]);
    EXPECT_TRUE(tree.ok);
    // The other range's cursor starts at 16384, so its first slot is 16385.
    EXPECT_EQ(tree.index, 16385u);
    EXPECT_EQ(s.agent_cursor, 2u);
    EXPECT_EQ(s.actor_cursor, 16385u);
}

TEST(SpawnActor, WritesTheSpawnValues) {
    State& s = freshState();
    s.pos[1] = {5, 6, 7};
    s.actor_model[1] = 9;
    SpawnResult r = spawnActor(s, kinds[Morvalen]);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.index, 1u);
    // Spawning writes the slot's meta word, resources, inventory, rotations and agent record;
    // position and model are left as they were.
    EXPECT_EQ(s.meta[1].word, 0x0A21);
    const game::Res& res = s.res[1];
    EXPECT_EQ(res.health, 100);
    EXPECT_EQ(res.hurt, 0);
    EXPECT_EQ(res.timer, 1.0f);
    EXPECT_EQ(res.spare_level, 255);
    EXPECT_EQ(res.stamina, 255);
    // The owner is ActorRef::none().
    EXPECT_EQ(res.owner.word, 0x00FFFFFFu);
    EXPECT_EQ(res.spawn_mark, 1);
    EXPECT_EQ(s.inv[1].equip, 0xFFFF);
    EXPECT_EQ(s.inv[1].slots[7].kind, 0xFF);
    EXPECT_EQ(s.rot[1], math::quat::kIdentity);
    EXPECT_EQ(s.look[1], math::quat::kIdentity);
    const game::Agent& a = s.agents[1];
    EXPECT_EQ(a.activity.tag, game::Action::Idle);
    EXPECT_EQ(a.activity.data.words[0], 1u);
    EXPECT_EQ(a.desired_rot, math::quat::kIdentity);
    EXPECT_EQ(a.speed, 0.0f);
    // Left for the caller: a reused slot keeps its previous values.
    EXPECT_EQ(s.pos[1], (Vec3{5, 6, 7}));
    EXPECT_EQ(s.actor_model[1], 9u);
}

TEST(SpawnActor, NonAgentsNeverTouchAgentRecords) {
    State& s = freshState();
    std::memset(&s.agents[kAgentCapacity - 1], 0x5A, sizeof(game::Agent));
    // kActorCapacity - 1 is 0x1FFFF. The next slot wraps to the start of the non-agent range,
    // kAgentCapacity, and never into agent slots.
    s.actor_cursor = kActorCapacity - 1;  // wraps to 16384, never below
    SpawnResult r = spawnActor(s, kinds[Wood]);
    EXPECT_EQ(r.index, kAgentCapacity);
    // A non-agent in the first slot of its range leaves the last agent record untouched.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&s.agents[kAgentCapacity - 1])[0], 0x5A);
    EXPECT_EQ(s.meta[kAgentCapacity].word, 0x0421);
}

TEST(SpawnActor, CursorWrapsToTheStartOfTheRange) {
    State& s = freshState();
    s.agent_cursor = kAgentCapacity - 1;
    // Wrapping from the last agent slot reaches 0, a slot the fresh search skipped.
    EXPECT_EQ(spawnActor(s, kinds[Bee]).index, 0u);
    EXPECT_EQ(spawnActor(s, kinds[Bee]).index, 1u);
}

TEST(SpawnActor, FullRangeWarnsOnceAndKeepsTheCursor) {
    State& s = freshState();
    for (uint64_t i = 0; i < kAgentCapacity; ++i) s.meta[i] = game::Meta::make(1, Bee);
    // Slot 4 is the only free agent slot. With the cursor at 5, the search runs 6 to the end,
    // wraps to 0 and reaches 4 last.
    s.meta[4].setFlags(0);  // one free slot just behind the cursor
    s.agent_cursor = 5;
    SpawnResult r = spawnActor(s, kinds[Man]);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.index, 4u) << "found after every other slot was tried";

    LogCapture cap;
    LogCapture::setNow(0);
    // The priming line is logged and then cleared with the clock at 0, so only the spawn's own
    // warning is compared below.
    gameLog.info("| prime\n");
    cap.clear();
    r = spawnActor(s, kinds[Man]);
    EXPECT_FALSE(r.ok);
    // A full range returns ok false with index 0 and leaves the cursor on the slot it last took.
    EXPECT_EQ(r.index, 0u);
    EXPECT_EQ(s.agent_cursor, 4u);
    EXPECT_EQ(cap.text(), "warning|+0   | spawnActor failed, array is full !\n");
    EXPECT_EQ(spawnActor(s, kinds[Tree]).index, 16385u) << "the other range is unaffected";
}

TEST(SpawnActor, RemovedSlotsAreReusedInCircularOrder) {
    State& s = freshState();
    for (int i = 0; i < 3; ++i) spawnActor(s, kinds[Arrow]);  // 16385..16387
    s.meta[16385].setFlags(0);
    EXPECT_EQ(s.meta[16385].kind(), Arrow) << "removal keeps the kind byte";
    // The freed slot 16385 lies behind the cursor, so it is only reached again after the search
    // wraps.
    EXPECT_EQ(spawnActor(s, kinds[Torch]).index, 16388u) << "the cursor only moves forward";
}

// Readers use only the low 24 bits of a reference; its top byte is written as 0.
TEST(ActorRef, IndexIsTheLow24Bits) {
    struct Case {
        uint32_t word;
        uint32_t index;
        bool none;
    } cases[] = {
        {0x00FFFFFF, 0xFFFFFF, true}, {0xFFFFFFFF, 0xFFFFFF, true}, {0x7F000005, 5, false},
        {0x00000000, 0, false},       {0x0001FFFF, 0x1FFFF, false},
    };
    for (const Case& c : cases) {
        game::ActorRef r{c.word};
        EXPECT_EQ(r.index(), c.index) << std::hex << c.word;
        EXPECT_EQ(r.isNone(), c.none) << std::hex << c.word;
    }
    // ActorRef::to writes the top byte as 0, so the last slot 0x1FFFF stays as written.
    EXPECT_EQ(game::ActorRef::to(kActorCapacity - 1).word, 0x0001FFFFu);
    EXPECT_EQ(game::ActorRef::none().word, 0x00FFFFFFu);
}

TEST(StateDefaults, FreshState) {
    State& s = freshState();
    EXPECT_EQ(s.actor_cursor, 16384u);
    EXPECT_EQ(s.agent_cursor, 0u);
    EXPECT_EQ(s.sim_time, 375.0f);
    EXPECT_EQ(s.debug_f0, 1.0f);
    EXPECT_EQ(s.debug_f1, 1.0f);
    EXPECT_EQ(s.camera_pos, (Vec3{1735.5273f, 3952.2231f, 1064.9592f}));
    EXPECT_EQ(s.fly_pos, (Vec3{3793.838f, 757.84546f, 5337.2686f}));
    EXPECT_EQ(s.look_target, (Vec3{0.98314846f, -0.17345491f, -0.057729043f}));
    EXPECT_EQ(s.look_dir, (Vec3{0.813916f, -0.43310252f, 0.38725048f}));
    // last_frame_us already holds a large microsecond timestamp rather than 0.
    EXPECT_GT(s.last_frame_us, 1600000000000000u);
    EXPECT_EQ(s.frame_arena.parent.vtable, pageAllocator().vtable);
    // The frame arena sits over the page allocator and holds no buffer until its first allocation.
    EXPECT_EQ(s.frame_arena.buffers, nullptr);
    EXPECT_FALSE(s.meta[0].inUse());
    EXPECT_EQ(s.framebuffer[0], 0);
    EXPECT_EQ(s.depth_buffer[kFramePixels - 1], 0.0f);
}

}  // namespace
