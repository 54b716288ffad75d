// The game's own bodies, as the asset generator makes them, dropped on planes of several
// slopes: on gentle ground they come to rest near where they landed, on steep ground they slide.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/contacts.h"
#include "tests/sim/body_fixture.h"
#include "tests/support/body_drop.h"
#include "tests/support/game_models.h"

namespace {

using namespace bodies;

struct BodyKind {
    const char* name;
    Kind kind;
    const char* file;
    bool dead;  // a dead agent: its slot is an agent slot and its health 0
};

constexpr BodyKind kBodies[] = {
    {"wood", Wood, "data/obj/wood.bin", false},       {"arrow", Arrow, "data/obj/arrow.bin", false},
    {"torch", Torch, "data/obj/torch.bin", false},    {"pants", Pants, "data/obj/pants.bin", false},
    {"dead man", Man, "data/obj/humanoid.bin", true}, {"dead bee", Bee, "data/obj/bee.bin", true},
};
constexpr uint64_t kKinds = sizeof kBodies / sizeof kBodies[0];

constexpr float kDegrees[] = {0.0f, 10.0f, 20.0f, 29.0f, 40.0f};
constexpr uint64_t kSlopes = sizeof kDegrees / sizeof kDegrees[0];
constexpr int kTicks = 900;  // 15 s

// How a body starts: turned about y, then tipped about x.
struct Pose {
    const char* name;
    float yaw, tip;
};
constexpr Pose kPoses[] = {{"turned", 0.6f, 0.0f}, {"tipped", 2.2f, 0.7f}};
constexpr uint64_t kPoseCount = sizeof kPoses / sizeof kPoses[0];

Quat turned(const Pose& p) {
    const Quat yaw{std::cos(p.yaw / 2), 0.0f, std::sin(p.yaw / 2), 0.0f};
    const Quat tip{std::cos(p.tip / 2), std::sin(p.tip / 2), 0.0f, 0.0f};
    return math::quat::mul(yaw, tip);
}

TEST(Resting, GameBodiesRestOnGentleSlopesAndSlideOnSteepOnes) {
    State& s = bodyState();
    uint64_t models[kKinds];
    for (uint64_t k = 0; k < kKinds; ++k) {
        models[k] = registerGameModel(s, kBodies[k].file, kBodies[k].name);
        ASSERT_NE(models[k], 0u) << kBodies[k].file;
    }
    BodyDrop drops[kSlopes * kKinds * kPoseCount];
    uint64_t count = 0, agent_slot = 100, item_slot = 20000;
    for (uint64_t a = 0; a < kSlopes; ++a) {
        const float rise = 2.0f * std::tan(kDegrees[a] * 3.14159265f / 180.0f);
        const uint32_t rows = 8 + 64 * static_cast<uint32_t>(a);
        slopeRows(s, rows, rows + 48, rise);
        const float z = 2.0f * static_cast<float>(rows + 24);
        for (uint64_t k = 0; k < kKinds; ++k) {
            for (uint64_t p = 0; p < kPoseCount; ++p) {
                const BodyKind& body = kBodies[k];
                const float x = 200.0f + 40.0f * static_cast<float>(k * kPoseCount + p);
                const uint64_t slot =
                    place(s, body.dead ? agent_slot++ : item_slot++, body.kind, models[k], {x, 0.0f, z});
                s.rot[slot] = turned(kPoses[p]);
                if (body.dead)
                    s.res[slot].health = 0;
                else
                    s.meta[slot].set(game::Meta::kFreefall, true);
                drops[count] = {std::string(body.name) + " " + kPoses[p].name, slot, kDegrees[a]};
                drops[count++].lift(s, 0.5f);
            }
        }
    }
    Arena arena = Arena::over(pageAllocator());
    for (int tick = 0; tick < kTicks; ++tick) {
        arena.reset();
        ASSERT_TRUE(simulationTick(s, arena.allocator()));
        for (uint64_t d = 0; d < count; ++d) drops[d].watch(s, tick);
    }
    arena.release();
    for (uint64_t d = 0; d < count; ++d) {
        const BodyDrop& drop = drops[d];
        const std::string what =
            drop.name + " on " + std::to_string(static_cast<int>(drop.slope_degrees)) + " degrees";
        ASSERT_GE(drop.touch_tick, 0) << what;
        if (drop.slope_degrees < 30.0f) {
            EXPECT_TRUE(drop.asleep(s)) << what;
            EXPECT_LT(drop.strayed(s), 0.5f) << what;
        } else {
            EXPECT_FALSE(drop.asleep(s)) << what;
            EXPECT_LT(s.pos[drop.slot].x, drop.touched.x - 1.0f) << what;  // downhill
        }
    }
}

}  // namespace

namespace {

// Bodies lying on one another: the seven pieces of wood of a felled tree as the death step
// places them (pieces k and k + 4 start at one spot), a dead man across another, and 20 arrows
// dropped on one spot, and 50 items of four kinds dropped on one spot. Every one still a body
// after 15 s is asleep, and none lies inside another: a body lying on another is judged for
// rest after the push of the one beneath it, not before, and one resting on a sleeping body
// does not wake it.
struct Pile {
    const char* name;
    void (*drop)(State& s, float ground);
    uint64_t first, count;
};

void fellTree(State& s, float ground) {
    registerGameModel(s, "data/obj/wood.bin", "wood");  // found by name by the death step
    const uint64_t tree = place(s, 20000, Tree, kTrunk, {300.0f, ground, 300.0f});
    s.rot[tree] = {std::cos(0.3f), 0.0f, std::sin(0.3f), 0.0f};
    s.res[tree].health = 0;
}

void crossDeadMen(State& s, float ground) {
    const uint64_t man = registerGameModel(s, "data/obj/humanoid.bin", "humanoid");
    const float half = 0.70710678f;
    const uint64_t below = place(s, 100, Man, man, {300.0f, ground + 0.3f, 300.0f});
    s.rot[below] = {half, 0.0f, 0.0f, half};  // lying along x
    const uint64_t above = place(s, 101, Man, man, {300.0f, ground + 0.9f, 300.0f});
    s.rot[above] = {half, half, 0.0f, 0.0f};  // lying along z, across the other
    s.res[below].health = 0;
    s.res[above].health = 0;
}

void dropArrows(State& s, float ground) {
    const uint64_t arrow = registerGameModel(s, "data/obj/arrow.bin", "arrow");
    for (uint64_t k = 0; k < 20; ++k) {
        const float height = 0.5f + 0.1f * static_cast<float>(k);
        const uint64_t i = place(s, 20000 + k, Arrow, arrow, {300.0f, ground + height, 300.0f});
        const float yaw = 0.37f * static_cast<float>(k);
        s.rot[i] = {std::cos(yaw), 0.0f, std::sin(yaw), 0.0f};
        s.meta[i].set(game::Meta::kFreefall, true);
    }
}

// Fifty items of four kinds dropped one above another on one spot, each turned a little more.
void dropFiftyItems(State& s, float ground) {
    const BodyKind kinds[] = {kBodies[0], kBodies[2], kBodies[3], kBodies[1]};
    uint64_t models[4];
    for (uint64_t k = 0; k < 4; ++k) models[k] = registerGameModel(s, kinds[k].file, kinds[k].name);
    for (uint64_t k = 0; k < 50; ++k) {
        const float height = 0.5f + 0.3f * static_cast<float>(k);
        const uint64_t i =
            place(s, 20000 + k, kinds[k % 4].kind, models[k % 4], {300.0f, ground + height, 300.0f});
        const float yaw = 0.37f * static_cast<float>(k);
        s.rot[i] = {std::cos(yaw), 0.0f, std::sin(yaw), 0.0f};
        s.meta[i].set(game::Meta::kFreefall, true);
    }
}

// The deepest overlap of any two of the pile's bodies still in use.
float deepestOverlap(const State& s, uint64_t first, uint64_t count) {
    float deepest = 0.0f;
    for (uint64_t a = first; a < first + count; ++a)
        for (uint64_t b = a + 1; b < first + count; ++b)
            if (s.meta[a].inUse() && s.meta[b].inUse()) deepest = std::fmax(deepest, capsuleOverlap(s, a, b));
    return deepest;
}

TEST(Resting, BodiesLyingOnOneAnotherFallAsleep) {
    const Pile piles[] = {
        {"felled tree", fellTree, 16384, 7},
        {"dead man across another", crossDeadMen, 100, 2},
        {"20 arrows on one spot", dropArrows, 20000, 20},
        {"50 items on one spot", dropFiftyItems, 20000, 50},
    };
    for (float degrees : {0.0f, 20.0f}) {
        for (const Pile& pile : piles) {
            State& s = bodyState();
            slopeAlongX(s, 2.0f * std::tan(degrees * 3.14159265f / 180.0f));
            pile.drop(s, terrain::heightAt(s, 300.0f, 300.0f));
            ASSERT_TRUE(runTicks(s, kTicks));
            uint64_t bodies = 0;
            for (uint64_t i = pile.first; i < pile.first + pile.count; ++i) {
                if (!s.meta[i].inUse()) continue;  // an arrow struck hard by three others is gone
                ++bodies;
                EXPECT_FALSE(s.meta[i].has(game::Meta::kAwake)) << pile.name << " on " << degrees << ": " << i;
            }
            EXPECT_GE(bodies, pile.count * 3 / 4) << pile.name;
            EXPECT_LT(deepestOverlap(s, pile.first, pile.count), 0.05f) << pile.name << " on " << degrees;
        }
    }
}

}  // namespace

namespace {

// A body dropped onto one that already sleeps in a lower slot. The sleeper has no visit of its
// own, so the falling body must test it: it comes to lie on it or beside it instead of sinking
// in, the sleeper wakes, and both sleep again.
struct Stack {
    const char* name;
    BodyKind below, above;
};

// The body placed at `at` turned by `yaw` (a dead one lying on its back), falling.
uint64_t lay(State& s, uint64_t slot, const BodyKind& kind, Vec3 at, float yaw) {
    place(s, slot, kind.kind, registerGameModel(s, kind.file, kind.name), at);
    s.rot[slot] = turned(Pose{"", yaw, kind.dead ? 1.5707963f : 0.0f});
    if (kind.dead)
        s.res[slot].health = 0;
    else
        s.meta[slot].set(game::Meta::kFreefall, true);
    return slot;
}

TEST(Resting, ABodyDroppedOnASleepingLowerSlotLiesOnItAndWakesIt) {
    const BodyKind &wood = kBodies[0], &torch = kBodies[2], &pants = kBodies[3], &dead_man = kBodies[4];
    const Stack stacks[] = {
        {"wood on wood", wood, wood},
        {"wood on a dead man", dead_man, wood},
        {"a dead man on a dead man", dead_man, dead_man},
        {"a torch on pants", pants, torch},
    };
    for (float degrees : {0.0f, 20.0f}) {
        for (const Stack& stack : stacks) {
            const std::string what = std::string(stack.name) + " on " + std::to_string(int(degrees)) + " degrees";
            State& s = bodyState();
            slopeAlongX(s, 2.0f * std::tan(degrees * 3.14159265f / 180.0f));
            const Vec3 at{300.0f, 0.0f, 300.0f};
            const uint64_t below = lay(s, stack.below.dead ? 100 : 20000, stack.below, at, 0.4f);
            BodyDrop{what, below, degrees}.lift(s, 0.0f);
            ASSERT_TRUE(runTicks(s, kTicks));
            ASSERT_FALSE(s.meta[below].has(game::Meta::kAwake)) << what;

            const uint64_t above = lay(s, below + 1, stack.above, at, 1.9f);
            s.pos[above].y = highestPoint(s, below) + 1.2f - lowestPoint(s, above).at.y;
            bool woke = false;
            Arena arena = Arena::over(pageAllocator());
            for (int tick = 0; tick < kTicks; ++tick) {
                arena.reset();
                ASSERT_TRUE(simulationTick(s, arena.allocator()));
                woke = woke || s.meta[below].has(game::Meta::kAwake);
            }
            arena.release();
            EXPECT_TRUE(woke) << what;
            EXPECT_FALSE(s.meta[below].has(game::Meta::kAwake) || s.meta[above].has(game::Meta::kAwake)) << what;
            EXPECT_LT(capsuleOverlap(s, above, below), 0.05f) << what;
        }
    }
}

}  // namespace

namespace {

// A man walks into a corpse that sleeps in a lower slot and lies across his way: he does not
// walk into it but wakes it and pushes it along.
TEST(Resting, AManWalkingIntoASleepingCorpseOfALowerSlotIsStoppedOrPushesIt) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    const BodyKind& dead_man = kBodies[4];
    const uint64_t corpse = lay(s, 3, dead_man, {300.0f, 0.0f, 300.0f}, 1.5707963f);  // across his way
    BodyDrop{"corpse", corpse, 0.0f}.lift(s, 0.0f);
    ASSERT_TRUE(runTicks(s, kTicks));
    ASSERT_FALSE(s.meta[corpse].has(game::Meta::kAwake));
    const Vec3 lay_at = s.pos[corpse];

    const uint64_t man = place(s, 5, Man, s.actor_model[corpse], {300.0f, 0.75f, 303.0f});
    s.agents[man].desired_rot = math::quat::kIdentity;  // facing -z, toward the corpse
    s.agents[man].move_fwd = 1.0f;
    bool woke = false;
    float deepest = 0.0f;
    Arena arena = Arena::over(pageAllocator());
    for (int tick = 0; tick < 240; ++tick) {  // alone he would walk 13 units
        arena.reset();
        ASSERT_TRUE(simulationTick(s, arena.allocator()));
        woke = woke || s.meta[corpse].has(game::Meta::kAwake);
        deepest = std::fmax(deepest, capsuleOverlap(s, man, corpse));
    }
    arena.release();
    EXPECT_LT(deepest, 0.1f);
    EXPECT_TRUE(woke);
    EXPECT_LT(s.pos[corpse].z, lay_at.z - 1.0f) << "pushed along his way";
}

}  // namespace

namespace {

// Planks (the fixture's lying capsule) asleep on flat ground and on one another, and what holds
// them goes in one tick.
uint64_t sleepingPlank(State& s, uint64_t slot, Vec3 at, bool across) {
    place(s, slot, Wood, kLying, at);
    if (across) s.rot[slot] = {0.70710678f, 0.0f, 0.70710678f, 0.0f};
    s.meta[slot].set(game::Meta::kFreefall, true);
    s.meta[slot].set(game::Meta::kAwake, false);
    return slot;
}

bool awake(const State& s, uint64_t slot) { return s.meta[slot].has(game::Meta::kAwake); }

// A pile of three loses its lowest plank to the death step: the middle one, which lay on it,
// wakes at the end of that tick, and the top one wakes as the middle one falls from under it. A
// man dies standing upright, still: the plank on his head wakes though he does not move. A plank
// across a grid cell border from the one that goes wakes too; one 0.06 above it (beyond the
// margin) does not. In the end every plank sleeps on the ground or on another.
TEST(Resting, WhatLayOnABodyThatGoesWakesAndFallsToRestAgain) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    const uint64_t lowest = sleepingPlank(s, 20000, {300.0f, 0.25f, 300.0f}, false);
    const uint64_t middle = sleepingPlank(s, 20001, {300.0f, 0.75f, 300.0f}, true);
    const uint64_t top = sleepingPlank(s, 20002, {300.0f, 1.25f, 300.0f}, false);
    const uint64_t man = place(s, 7, Man, kUpright, {310.0f, 0.75f, 300.0f});
    const uint64_t hat = sleepingPlank(s, 20003, {310.0f, 1.75f, 300.0f}, false);
    const uint64_t edge = sleepingPlank(s, 20004, {319.8f, 0.25f, 300.0f}, true);
    const uint64_t over_edge = sleepingPlank(s, 20005, {320.4f, 0.75f, 300.0f}, false);
    const uint64_t apart = sleepingPlank(s, 20006, {330.0f, 0.25f, 300.0f}, false);
    const uint64_t hanging = sleepingPlank(s, 20007, {330.0f, 0.81f, 300.0f}, true);
    ASSERT_NE(gridAxis(s.pos[edge].x), gridAxis(s.pos[over_edge].x));
    ASSERT_TRUE(runTicks(s, 2));  // the man stands
    ASSERT_FALSE(awake(s, middle) || awake(s, top) || awake(s, hat) || awake(s, over_edge) || awake(s, hanging));

    for (const uint64_t gone : {lowest, edge, apart}) s.res[gone].health = 0;
    s.res[man].health = 0;
    ASSERT_TRUE(runTicks(s, 1));
    EXPECT_TRUE(awake(s, middle));
    EXPECT_TRUE(awake(s, hat)) << "the man's death";
    EXPECT_TRUE(awake(s, over_edge));
    EXPECT_FALSE(awake(s, hanging)) << "beyond the margin";
    EXPECT_FALSE(awake(s, top)) << "not yet: the middle plank has not moved";
    bool top_woke = false;
    Arena arena = Arena::over(pageAllocator());
    for (int tick = 0; tick < kTicks; ++tick) {
        arena.reset();
        ASSERT_TRUE(simulationTick(s, arena.allocator()));
        top_woke = top_woke || awake(s, top);
    }
    arena.release();
    EXPECT_TRUE(top_woke);
    const uint64_t planks[] = {middle, top, hat, over_edge};
    const uint64_t bodies[] = {middle, top, hat, over_edge, man};
    for (const uint64_t plank : planks) {
        EXPECT_FALSE(awake(s, plank)) << plank;
        EXPECT_LT(gapUnder(s, plank, bodies), 0.05f) << plank;
    }
    EXPECT_LT(s.pos[top].y, 0.8f) << "on the middle plank on the ground";
}

}  // namespace

namespace {

// A piece of wood asleep on flat ground, turned by `yaw`.
uint64_t woodAsleep(State& s, uint64_t slot, uint64_t model, Vec3 at, float yaw) {
    place(s, slot, Wood, model, at);
    s.rot[slot] = {std::cos(yaw / 2), 0.0f, std::sin(yaw / 2), 0.0f};
    s.meta[slot].set(game::Meta::kFreefall, true);
    BodyDrop{"wood", slot, 0.0f}.lift(s, 0.0f);
    return slot;
}

// A piece of wood shoved sideways along its length, alone and with another asleep across it,
// pressing on it: with the load it slides about as far, out from under it (the load presses it on
// the ground, it does not hold it), and the load falls and sleeps on the ground or on it.
TEST(Resting, AShovedBodySlidesOutFromUnderItsLoad) {
    for (const float speed : {3.0f, 10.0f}) {
        State& s = bodyState();
        slopeAlongX(s, 0.0f);
        const uint64_t wood = registerGameModel(s, "data/obj/wood.bin", "wood");
        ASSERT_NE(wood, 0u);
        const Vec3 alone_at{300.0f, 0.0f, 300.0f}, loaded_at{300.0f, 0.0f, 320.0f};
        const uint64_t alone = woodAsleep(s, 20000, wood, alone_at, 0.0f);
        const uint64_t loaded = woodAsleep(s, 20001, wood, loaded_at, 0.0f);
        ASSERT_TRUE(runTicks(s, kTicks));
        ASSERT_FALSE(s.meta[alone].has(game::Meta::kAwake) || s.meta[loaded].has(game::Meta::kAwake));
        const uint64_t load = woodAsleep(s, 20002, wood, loaded_at, 1.5707963f);
        s.pos[load].y += highestPoint(s, loaded) - 0.01f - lowestPoint(s, load).at.y;
        s.meta[load].set(game::Meta::kAwake, false);

        const Vec3 alone_from = s.pos[alone], loaded_from = s.pos[loaded];
        for (const uint64_t shoved : {alone, loaded}) {
            s.vel[shoved] = {speed, 0.0f, 0.0f};
            s.meta[shoved].set(game::Meta::kAwake, true);
        }
        ASSERT_TRUE(runTicks(s, kTicks));
        const float slid_alone = s.pos[alone].x - alone_from.x, slid_loaded = s.pos[loaded].x - loaded_from.x;
        const std::string what = "shoved at " + std::to_string(speed);
        EXPECT_GT(slid_alone, 0.1f) << what;
        EXPECT_GT(slid_loaded, 0.5f * slid_alone) << what;
        EXPECT_FALSE(s.meta[load].has(game::Meta::kAwake)) << what;
        const uint64_t both[] = {loaded, load};
        EXPECT_LT(gapUnder(s, load, both), 0.05f) << what << ": the load sleeps on the ground or on the wood";
    }
}

// Planks (the fixture's lying capsule) laid on the rounded tops of two upright drums (a capsule
// of radius 1) that sleep on flat ground, touching each at a normal that leans 70 degrees from the
// vertical: with a drum on each side, the two pushes bear the plank between them and it sleeps
// there; with drums on two sides a quarter turn apart, both push it one way, and it slides off
// them to the ground.
TEST(Resting, ABodyPushedUpOnlyFromOneSideSlidesOffWhatPushesIt) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    constexpr uint64_t kDrum = 5;
    s.model_count = kDrum + 1;
    addCapsuleModel(s, kDrum, {0.0f, -0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}, 1.0f, 0.5f);
    const float lean = 70.0f * 3.14159265f / 180.0f;
    const float across = 1.25f * std::sin(lean), above = 1.25f * std::cos(lean);  // the two radii apart
    const auto drum = [&](uint64_t slot, Vec3 at) {
        place(s, slot, Torch, kDrum, {at.x, 1.5f, at.z});
        s.meta[slot].set(game::Meta::kFreefall, true);
        s.meta[slot].set(game::Meta::kAwake, false);
    };
    const auto plank = [&](uint64_t slot, Vec3 at) {
        place(s, slot, Wood, kLying, {at.x, 2.02f + above, at.z});  // dropped from just above
        s.meta[slot].set(game::Meta::kFreefall, true);
        return slot;
    };
    // Between two drums, one on each side of it.
    drum(20000, {300.0f, 0.0f, 300.0f - across});
    drum(20001, {300.0f, 0.0f, 300.0f + across});
    const uint64_t between = plank(20002, {300.0f, 0.0f, 300.0f});
    // Beside two drums, one at its -z side and one at its -x end: both push it toward +x and +z.
    drum(20003, {320.0f, 0.0f, 320.0f - across});
    drum(20004, {319.5f - across, 0.0f, 320.0f});
    const uint64_t beside = plank(20005, {320.0f, 0.0f, 320.0f});

    ASSERT_TRUE(runTicks(s, kTicks));
    EXPECT_FALSE(s.meta[between].has(game::Meta::kAwake));
    EXPECT_GT(lowestPoint(s, between).above, 2.0f) << "borne between the drums";
    EXPECT_FALSE(s.meta[beside].has(game::Meta::kAwake));
    EXPECT_LT(lowestPoint(s, beside).above, 0.05f) << "slid off the drums to the ground";
    EXPECT_GT(s.pos[beside].x, 320.0f) << "away from the drums";
    EXPECT_GT(s.pos[beside].z, 320.0f) << "away from the drums";

    // One drum, awake already (so its first move is no waking one), rolls away: the plank wakes
    // and comes down.
    s.meta[20001].set(game::Meta::kAwake, true);
    s.res[20001].stamina = 0;
    s.vel[20001] = {0.0f, 0.0f, 1.5f};
    ASSERT_TRUE(runTicks(s, kTicks));
    EXPECT_FALSE(s.meta[between].has(game::Meta::kAwake));
    EXPECT_LT(lowestPoint(s, between).above, 0.05f) << "fell when a drum bearing it rolled away";
}

}  // namespace
