/*
 * Tests aimedLabelAndUse, which draws the aimed actor's kind name in yellow over a quarter-black
 * box at the actor's projected place and acts on the player's use request. Per the table test, a
 * use picks up items into the inventory, opens the Talk panel on a living man or morvalen and sets
 * that actor talking to the player, and opens Loot on a dead man or a living chest. Other cases do
 * nothing, and in every case shown the request is cleared. useWorld builds a state with the
 * player's man under a fixed camera, and Aimed spawns the target in front of it with a grey 640 ×
 * 360 picture. Later tests cover the label's place and box, aiming at oneself or at nothing,
 * actors that do not project, waking what lay on a removed body, and the pickup sound through a
 * fake audio backend.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "game/actors.h"
#include "game/audio_state.h"
#include "sim/aim.h"
#include "sim/player.h"
#include "sim/text.h"
#include "tests/sim/body_fixture.h"
#include "tests/sim/text_fixture.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"
#include "world/create.h"

namespace {

// The camera every test uses; actors are placed relative to it.
constexpr Vec3 kCamera{4000.0f, 700.0f, 4000.0f};
// Colour of the label text.
constexpr uint16_t kYellow = 0x03FF;

enum class Expect { Nothing, PickedUp, Talk, Loot };

// One table row: the kind index into kinds, the actor's health, the use request, whether the
// player's bag is full, and the outcome.
struct UseCase {
    const char* what;
    uint8_t kind;
    uint8_t health;
    uint8_t use;
    bool full_inventory;
    Expect expect;
};

// Fills the shared test state with defaults and switches the player into player mode.
State& useWorld() {
    State& s = resetTestState();
    writeStateDefaults(s);
    // Sets every font byte, so the table test can expect yellow at a fixed pixel of the label
    // whatever the kind's name.
    std::memset(s.font, 0xFF, 4096);
    s.camera_pos = kCamera;
    // Captures the log while player mode starts.
    LogCapture quiet;
    switchPlayerMode(s);
    // The player's man stands 0.72 below the camera.
    s.pos[s.player.actor] = kCamera - Vec3{0.0f, 0.72f, 0.0f};
    return s;
}

// An actor of the given kind, set as the frame's aimed target. It sits two units along -z from the
// camera with no x or y offset, so it projects to the centre (320, 180).
struct Aimed {
    State& s;
    uint64_t slot;
    TestPicture pic{640, 360, kGrey16};
    FrameTargets targets = FrameTargets::none();

    Aimed(State& st, uint8_t kind, uint8_t health) : s(st), slot(spawnActor(st, kinds[kind]).index) {
        s.pos[slot] = kCamera + Vec3{0.0f, 0.0f, -2.0f};
        s.res[slot].health = health;
        pic.ctx.state = &s;
        pic.ctx.camera = kCamera;
        targets.aimed = slot;
        targets.has_aimed = true;
    }
};

TEST(UseAction, KindHealthAndRequest) {
    const UseCase cases[] = {
        {"bee picked up", Bee, 100, 1, false, Expect::PickedUp},
        {"dead bee picked up too", Bee, 0, 1, false, Expect::PickedUp},
        {"no request, no pickup", Wood, 100, 0, false, Expect::Nothing},
        {"full inventory", Wood, 100, 1, true, Expect::Nothing},
        {"living man talks", Man, 100, 1, false, Expect::Talk},
        {"living morvalen talks", Morvalen, 100, 1, false, Expect::Talk},
        {"dead man is looted", Man, 0, 1, false, Expect::Loot},
        {"living chest is looted", Chest, 100, 1, false, Expect::Loot},
        {"dead chest is not", Chest, 0, 1, false, Expect::Nothing},
        {"a tree does nothing", Tree, 100, 1, false, Expect::Nothing},
        {"no request at a man", Man, 100, 0, false, Expect::Nothing},
    };
    for (const UseCase& c : cases) {
        SCOPED_TRACE(c.what);
        State& s = useWorld();
        const uint64_t me = s.player.actor;
        // Starts on the Inventory panel; an outcome that opens nothing leaves it there, so the
        // panel check below can tell.
        s.player.ui = UiState{game::ActorRef{0}, UiPanel::Inventory};
        if (c.full_inventory) {
            // Eight stacks of 255 arrows leave no room for the item.
            for (uint8_t b = 0; b < 8; ++b) s.inv[me].slots[b] = {Arrow, 255};
        }
        // A byte copy of the inventory, compared after the use whenever nothing was picked up.
        const Inventory mine = s.inv[me];
        Aimed aimed(s, c.kind, c.health);
        s.agents[me].use = c.use;
        aimedLabelAndUse(s, aimed.pic.ctx, aimed.targets);

        EXPECT_EQ(s.agents[me].use, 0);
        // The label is drawn in every row, with or without a request.
        EXPECT_EQ(aimed.pic.at(321, 181), kYellow) << "the kind name over the aimed actor";
        const bool picked = c.expect == Expect::PickedUp;
        // A picked-up actor's slot is freed but still reports its kind.
        EXPECT_EQ(s.meta[aimed.slot].inUse(), !picked);
        EXPECT_EQ(s.meta[aimed.slot].kind(), c.kind);
        if (picked) {
            EXPECT_EQ(s.inv[me].slots[4].kind, c.kind);
            EXPECT_EQ(s.inv[me].slots[4].count, 1);
        } else {
            EXPECT_EQ(std::memcmp(&mine, &s.inv[me], sizeof mine), 0);
        }
        const UiPanel want = c.expect == Expect::Talk   ? UiPanel::Talk
                             : c.expect == Expect::Loot ? UiPanel::Loot
                                                        : UiPanel::Inventory;
        EXPECT_EQ(s.player.ui.tag, want);
        if (want != UiPanel::Inventory) {
            // Talk and Loot panels carry the aimed slot.
            EXPECT_EQ(s.player.ui.payload.word, aimed.slot);
        }
        if (c.expect == Expect::Talk) {
            EXPECT_EQ(s.agents[aimed.slot].activity.tag, game::Action::Talk);
            // The talking actor's activity names the player as its partner.
            EXPECT_EQ(s.agents[aimed.slot].activity.data.talk.word, me);
        } else if (aimed.slot < kAgentCapacity) {
            EXPECT_EQ(s.agents[aimed.slot].activity.tag, game::Action::Idle);
        }
    }
}

// The kind name at the actor's projection, trunc(320 + 311.76923 x / z) and trunc(180 - 311.76923
// y / z), over a quarter-black background.
TEST(UseAction, TheLabelIsTheKindNameAtTheProjectedCentreOverAQuarterOfBlack) {
    State& s = useWorld();
    const TestFont font = TestFont::byValue();
    std::memcpy(s.font, font.data(), font.bytes.size());
    Aimed aimed(s, Bee, 100);
    s.pos[aimed.slot] = kCamera + Vec3{0.3f, 0.2f, -2.0f};  // (366.8, 148.8)
    aimedLabelAndUse(s, aimed.pic.ctx, aimed.targets);

    const TestPicture& pic = aimed.pic;
    // Reads three letters back from the label's top-left corner, (366, 148).
    EXPECT_EQ(readText(pic, 366, 148, 3, kYellow), "Bee");
    // Quarter black blended over the grey; the next check makes sure the result differs from the
    // grey.
    const uint16_t background = blendPixel(0.25f, 0x0000, kGrey16);
    EXPECT_NE(background, kGrey16);
    // 'B' is 0x42: its value row leaves column 0 clear; the rows below it are all background.
    EXPECT_EQ(pic.at(366, 148 + TestFont::kValueRow), background);
    // The box spans 24 columns, 366 to 389 (three letters of eight), and 16 rows, 148 to 163.
    EXPECT_EQ(pic.at(366, 148 + 15), background);
    EXPECT_EQ(pic.at(389, 148 + 15), background);
    EXPECT_EQ(pic.at(366, 148), kYellow);
    // Pixels one step outside each side of the box stay grey.
    EXPECT_EQ(pic.at(365, 150), kGrey16);
    EXPECT_EQ(pic.at(390, 150), kGrey16);
    EXPECT_EQ(pic.at(370, 147), kGrey16);
    EXPECT_EQ(pic.at(370, 164), kGrey16);
}

TEST(UseAction, TheOwnActorOrNothingAimedOnlyClearsTheRequest) {
    State& s = useWorld();
    const uint64_t me = s.player.actor;
    TestPicture pic{640, 360, kGrey16};
    pic.ctx.camera = kCamera;
    pic.ctx.up = {0, 0, -1};
    pic.ctx.forward = {0, -1, 0};  // looking straight down at the own body

    FrameTargets own = FrameTargets::none();
    own.aimed = me;
    own.has_aimed = true;
    const Inventory mine = s.inv[me];
    s.agents[me].use = 1;
    // Aiming at one's own body clears the request and nothing else: the body stays, the inventory
    // is unchanged and no label is drawn.
    aimedLabelAndUse(s, pic.ctx, own);
    EXPECT_EQ(s.agents[me].use, 0);
    EXPECT_TRUE(s.meta[me].inUse());
    EXPECT_EQ(std::memcmp(&mine, &s.inv[me], sizeof mine), 0);
    for (uint64_t y = 0; y < 360; ++y) EXPECT_FALSE(pic.rowTouched(y, kGrey16)) << y;

    s.agents[me].use = 1;
    // With nothing aimed, the request is still cleared.
    aimedLabelAndUse(s, pic.ctx, FrameTargets::none());
    EXPECT_EQ(s.agents[me].use, 0);
}

// Beside the camera the projection divides by zero: no label, but the use still acts.
TEST(UseAction, AnActorThatDoesNotProjectGetsNoLabel) {
    State& s = useWorld();
    Aimed aimed(s, Chest, 100);
    // Offset only along x, at zero depth in front of the camera.
    s.pos[aimed.slot] = kCamera + Vec3{1.0f, 0.0f, 0.0f};
    s.agents[s.player.actor].use = 1;
    aimedLabelAndUse(s, aimed.pic.ctx, aimed.targets);
    for (uint64_t y = 0; y < 360; ++y) ASSERT_FALSE(aimed.pic.rowTouched(y, kGrey16)) << y;
    // The loot panel opens on the chest even though no label was drawn.
    EXPECT_EQ(s.player.ui.tag, UiPanel::Loot);
}

// A lying plank of the test's own model, asleep at `at`, in a new actor slot.
uint64_t sleepingPlank(State& s, uint64_t model, Vec3 at) {
    const uint64_t slot = spawnActor(s, kinds[Wood]).index;
    s.actor_model[slot] = model;
    s.pos[slot] = at;
    // Cleared after spawning, so the test can see whether a later step wakes it.
    s.meta[slot].set(game::Meta::kAwake, false);
    return slot;
}

// What lay asleep on the body that goes wakes, whatever takes it: a pick-up, or the player's man
// leaving with player mode. A body asleep beside it, not on it, sleeps on.
TEST(UseAction, WhatLayOnABodyThatGoesWakes) {
    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick ? "picked up" : "the player's man leaves");
        State& s = useWorld();
        // Reserves the next model index for the plank.
        const uint64_t plank = s.model_count++;
        bodies::addCapsuleModel(s, plank, {-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, 0.25f, 2.0f);
        Aimed aimed(s, Wood, 100);
        s.actor_model[aimed.slot] = plank;
        // The plank is picked up in one run. In the other, the player's man goes and is given the
        // plank model too.
        const uint64_t gone = pick ? aimed.slot : s.player.actor;
        if (!pick) s.actor_model[gone] = plank;
        // The top plank's axis is 0.52 above the body's and overlaps it along x. The one beside is
        // shifted 1.0 along x and 0.6 up, so its nearest axis point is 0.6 from the body's.
        const uint64_t on = sleepingPlank(s, plank, s.pos[gone] + Vec3{0.2f, 0.52f, 0.0f});
        const uint64_t beside = sleepingPlank(s, plank, s.pos[gone] + Vec3{1.0f, 0.6f, 0.0f});
        // The request is set in both runs, though only the pick-up run acts on it.
        s.agents[s.player.actor].use = 1;
        LogCapture quiet;
        if (pick)
            aimedLabelAndUse(s, aimed.pic.ctx, aimed.targets);
        else
            switchPlayerMode(s);
        EXPECT_FALSE(s.meta[gone].inUse());
        EXPECT_TRUE(s.meta[on].has(game::Meta::kAwake));
        EXPECT_FALSE(s.meta[beside].has(game::Meta::kAwake));
    }
}

// One fake backend for the binary, made on the heap. Each call resets it to a fresh value, so
// calls and failures from earlier tests are gone.
audio::FakeBackend& freshFake() {
    static audio::FakeBackend* fake = new audio::FakeBackend{};
    *fake = audio::FakeBackend{};
    return *fake;
}

// Starts audio on the fake with the start-up log captured; returns nullptr if start-up fails.
AudioState* quietAudio(audio::FakeBackend& fake) {
    LogCapture quiet;
    Result<AudioState*> audio = startAudio(fake.backend());
    return audio ? *audio : nullptr;
}

TEST(UseAction, PickupPlaysItsSoundFromTheItemRelativeToTheCamera) {
    audio::FakeBackend& fake = freshFake();
    AudioState* audio = quietAudio(fake);
    ASSERT_NE(audio, nullptr);
    // Forgets the start-up calls, so the finds below see only the pickup's.
    fake.clearCalls();
    State& s = useWorld();
    s.audio = audio;
    Aimed aimed(s, Torch, 100);
    s.pos[aimed.slot] = kCamera + Vec3{0.25f, -0.5f, -2.0f};
    s.agents[s.player.actor].use = 1;
    aimedLabelAndUse(s, aimed.pic.ctx, aimed.targets);

    const audio::Call* init = fake.find(audio::Op::soundInitFromFile);
    ASSERT_NE(init, nullptr);
    EXPECT_STREQ(init->path, "src/data/snd/pickup.wav");
    const audio::Call* pos = fake.find(audio::Op::soundSetPosition);
    ASSERT_NE(pos, nullptr);
    // The position sent is the item minus the camera, exactly the offset placed above.
    EXPECT_EQ(pos->value[0], 0.25f);
    EXPECT_EQ(pos->value[1], -0.5f);
    EXPECT_EQ(pos->value[2], -2.0f);
    // Full volume, normal pitch and a single start.
    EXPECT_EQ(fake.find(audio::Op::soundSetVolume)->value[0], 1.0f);
    EXPECT_EQ(fake.find(audio::Op::soundSetPitch)->value[0], 1.0f);
    EXPECT_EQ(fake.count(audio::Op::soundStart), 1u);
    EXPECT_FALSE(s.meta[aimed.slot].inUse());
    EXPECT_EQ(s.inv[s.player.actor].slots[1].count, 2);  // onto the kit's torch
}

// A sound that cannot play never keeps the item in the world, where every later frame would
// add another copy of it to the inventory.
TEST(UseAction, PickupWhoseSoundIsMissingStillTakesTheItemOnce) {
    audio::FakeBackend& fake = freshFake();
    // The fake refuses to load this path.
    fake.fail_paths[0] = "src/data/snd/pickup.wav";
    AudioState* audio = quietAudio(fake);
    ASSERT_NE(audio, nullptr);
    State& s = useWorld();
    s.audio = audio;
    Aimed aimed(s, Wood, 100);
    s.agents[s.player.actor].use = 1;
    LogCapture log;
    aimedLabelAndUse(s, aimed.pic.ctx, aimed.targets);

    // The item is gone, the request cleared and one Wood lands in slot 4, even though the sound
    // failed.
    EXPECT_FALSE(s.meta[aimed.slot].inUse());
    EXPECT_EQ(s.agents[s.player.actor].use, 0);
    EXPECT_EQ(s.inv[s.player.actor].slots[4].kind, Wood);
    EXPECT_EQ(s.inv[s.player.actor].slots[4].count, 1);
    // No effect slot is left claimed, and the failure is logged as a warning.
    EXPECT_EQ(s.audio->effects[0].in_use, 0);
    EXPECT_NE(log.text().find("warning"), std::string::npos) << log.text();
}

}  // namespace
