/*
 * Tests switching between free-flying and player mode with `switchPlayerMode`, which is called on
 * a world built by `playerWorld`. Entering spawns a man at the camera, turned toward the look
 * target, with a fixed starting kit checked by `expectStartingKit`. Leaving clears the actor's
 * flags and the player record. Each switch logs one "| mode->" line, which `modeLines` filters out
 * of a `LogCapture`. Further tests cover a full agent array, a reused slot with stale motion, the
 * fallback to model zero when no name matches, and a look target pointing straight up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/actors.h"
#include "sim/player.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"

namespace {

constexpr Vec3 kCamera{3800.0f, 745.0f, 5330.0f};
constexpr Vec3 kTarget{0.6f, -0.0f, -0.8f};

// A fresh State with three models, the player's named "skeleton" at index 2, and the camera
// where the player will stand.
State& playerWorld() {
    State& s = resetTestState();
    writeStateDefaults(s);
    std::strcpy(s.models[0].name, "tree0");
    std::strcpy(s.models[1].name, "skeletonless");  // begins with the same 8 bytes: taken first
    std::strcpy(s.models[2].name, "skeleton");
    s.model_count = 3;
    s.camera_pos = kCamera;
    s.look_target = kTarget;
    return s;
}

struct KitRow {
    uint8_t kind;
    uint8_t count;
};
// Rows 4 to 7 expect kind 0xFF with count 0, so a spawn that puts anything into those slots fails
// the check.
constexpr KitRow kKit[8] = {{Arrow, 255}, {Torch, 1}, {Pants, 1}, {Staff, 1},
                            {0xFF, 0},    {0xFF, 0},  {0xFF, 0},  {0xFF, 0}};

void expectStartingKit(const Inventory& inv) {
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(inv.slots[b].kind, kKit[b].kind) << "slot " << b;
        EXPECT_EQ(inv.slots[b].count, kKit[b].count) << "slot " << b;
    }
    EXPECT_EQ(inv.equip, 0xFFF3);  // Staff (stack 3) in the hand, torch and pants carried
    EXPECT_EQ(inv.gold, 2400);
}

// The mode lines of a log, each with its level.
std::vector<std::string> modeLines(const LogCapture& log) {
    std::vector<std::string> out;
    // `rfind` from position 0 is used as a prefix test: only messages that begin with "| mode->"
    // are kept. Each is prefixed with its level, so the tests check the level as well as the text.
    for (const LogLine& line : log.lines())
        if (line.message.rfind("| mode->", 0) == 0) out.push_back(line.level + " " + line.message);
    return out;
}

TEST(PlayerMode, EnteringSpawnsTheManWithTheKitAtTheCamera) {
    State& s = playerWorld();
    LogCapture log;
    switchPlayerMode(s);

    ASSERT_TRUE(s.player.active);
    const uint64_t slot = s.player.actor;
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(s.player.ui.tag, UiPanel::None);
    EXPECT_EQ(s.player.ui.payload.word, 0u);
    EXPECT_EQ(s.meta[slot].word, 0x0221);
    EXPECT_EQ(s.actor_model[slot], 1u);
    EXPECT_EQ(s.pos[slot], kCamera);
    EXPECT_EQ(s.rot[slot], lookRotation(kTarget, Vec3{0, 1, 0}));
    EXPECT_EQ(s.look[slot], math::quat::kIdentity);
    EXPECT_EQ(s.res[slot].health, 100);
    EXPECT_EQ(s.agents[slot].activity.tag, game::Action::Idle);
    expectStartingKit(s.inv[slot]);
    EXPECT_EQ(modeLines(log), (std::vector<std::string>{"info | mode->player"}));
}

TEST(PlayerMode, LeavingFreesTheActorAndClearsThePlayer) {
    State& s = playerWorld();
    LogCapture quiet;
    switchPlayerMode(s);
    const uint64_t slot = s.player.actor;
    s.player.ui = UiState{game::ActorRef::to(7), UiPanel::Loot};
    // This capture starts after entering, so it sees only the line logged on leaving. The earlier
    // "quiet" capture takes the entering line.
    LogCapture log;
    switchPlayerMode(s);

    EXPECT_EQ(s.meta[slot].word, 0x0200);  // kind byte kept, flags cleared
    EXPECT_EQ(s.player.actor, 0u);
    EXPECT_EQ(s.player.ui.payload.word, 0u);
    EXPECT_EQ(s.player.ui.tag, UiPanel::None);
    EXPECT_FALSE(s.player.active);
    EXPECT_EQ(modeLines(log), (std::vector<std::string>{"info | mode->freefly"}));

    // Entering again reuses nothing of the old body: a fresh kit in the next slot.
    switchPlayerMode(s);
    // The new man takes the next slot, not the one just left, which still holds its kind byte.
    EXPECT_EQ(s.player.actor, slot + 1);
    expectStartingKit(s.inv[s.player.actor]);
}

TEST(PlayerMode, EveryAgentSlotFullStaysFreefly) {
    State& s = playerWorld();
    // With every slot below `kAgentCapacity` marked in use, the spawn has no room, so the mode
    // must stay freefly and no "mode->player" line may appear.
    for (uint64_t i = 0; i < kAgentCapacity; ++i) s.meta[i] = game::Meta::make(game::Meta::kInUse, Bee);
    LogCapture log;
    switchPlayerMode(s);

    EXPECT_FALSE(s.player.active);
    EXPECT_EQ(s.player.actor, 0u);
    const std::string text = log.text();
    EXPECT_NE(text.find("| spawnActor failed, array is full !\n"), std::string::npos);
    EXPECT_EQ(text.find("mode->player"), std::string::npos);
}

TEST(PlayerMode, AReusedSlotStartsAtRestAndWithoutAModelOfTheNameTakesModelZero) {
    State& s = playerWorld();
    s.model_count = 1;
    // Stale motion left in slot 1 shows that the spawn zeroes both velocities and moves the body
    // to the camera. With `model_count` set to 1, "skeleton" is never found, so model 0 is used.
    s.vel[1] = {3, -9, 4};
    s.ang_vel[1] = {1, 2, 3};
    s.pos[1] = {1, 1, 1};
    LogCapture quiet;
    switchPlayerMode(s);

    ASSERT_EQ(s.player.actor, 1u);
    EXPECT_EQ(s.vel[1], (Vec3{0, 0, 0}));
    EXPECT_EQ(s.ang_vel[1], (Vec3{0, 0, 0}));
    EXPECT_EQ(s.actor_model[1], 0u);
    EXPECT_EQ(s.pos[1], kCamera);
}

TEST(PlayerMode, LookingStraightUpStandsTheManUpright) {
    State& s = playerWorld();
    s.look_target = {0, 1, 0};
    LogCapture quiet;
    switchPlayerMode(s);
    EXPECT_EQ(s.rot[s.player.actor], math::quat::kIdentity);
}

}  // namespace
