/*
 * Checks the world population pass: looking up models by name, spawning bees and men, scattering
 * trees where there is grass, placing the Morvalen group and the chest, and the log of the whole
 * pass. Each test starts from freshWorld, which resets the shared test State and gives it a known
 * model list and uniform terrain. Generators are seeded with rng::kWorldSeed, so positions and the
 * number of draws can be compared exactly against a reference generator replayed by hand. Agents
 * are expected from slot 1 up, and trees and the chest from slot 16385, one past the actor_cursor
 * that freshWorld sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "game/state.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"
#include "world/population.h"
#include "world/random.h"

namespace {

// Appends a zeroed model that has only a name and aabb_min.y, the foot height that tree placement
// subtracts from the ground height.
void addModel(State& s, const char* name, float foot_y) {
    model::Model& m = s.models[s.model_count++];
    std::memset(&m, 0, sizeof m);
    std::strncpy(m.name, name, sizeof m.name);
    m.aabb_min = Vec3{0, foot_y, 0};
}

// A fresh State with the start-up model set's names, flat ground at height 2 and grass
// everywhere set to `grass`.
State& freshWorld(uint8_t grass) {
    State& s = resetTestState();
    // Trees and the chest are expected from slot 16385, right after this cursor.
    s.actor_cursor = 16384;
    // The Morvalen test places bodies relative to this point.
    s.fly_pos = Vec3{3793.8379f, 757.84546f, 5337.2686f};
    const char* names[] = {"tree0",    "tree0big",    "tree0bigger", "tree1", "tree1big", "tree1bigger", "tree2",
                           "tree2big", "tree2bigger", "bee",         "axis",  "net",      "arrow",       "wood",
                           "torch",    "skeleton",    "humanoid",    "ball",  "bow",      "pants",       "chest"};
    // With the foot at -1.5 on ground of height 2, a tree stands at y 3.5.
    for (const char* n : names) addModel(s, n, -1.5f);
    // The map is 4096 x 4096 texels over 8192 world units, so one texel spans 2 units and world x
    // 4096 falls in texel column 2048.
    std::fill(s.map.height.data, s.map.height.data + 4096 * 4096, 2.0f);
    std::fill(s.map.grass.data, s.map.grass.data + 4096 * 4096, grass);
    return s;
}

TEST(Population, FindModelMatchesTheFirstNameWithThePrefix) {
    State& s = freshWorld(0);
    // "tree1big" also starts with "tree1", but the first match in list order, index 3, wins.
    EXPECT_EQ(population::findModel(s, "tree1"), 3u);
    EXPECT_EQ(population::findModel(s, "tree1big"), 4u);
    EXPECT_EQ(population::findModel(s, "humanoid"), 16u);
    EXPECT_EQ(population::findModel(s, "chest"), 20u);
    // No match gives 0, the same value as the first model's index.
    EXPECT_EQ(population::findModel(s, "dragon"), 0u);
    s.model_count = 0;
    // With no models the lookup also gives 0.
    EXPECT_EQ(population::findModel(s, "bee"), 0u);
}

TEST(Population, BeesAndMenTakeTheFirstAgentSlotsAndFourDrawsEach) {
    State& s = freshWorld(0);
    rng::Xoshiro256 g = rng::kWorldSeed;
    population::spawnBees(s, g);
    population::spawnMen(s, g);

    // The first bee uses the seed's first two floats, scaled by the 8192 world size, and its y is
    // the bare ground height 2 with no foot offset.
    EXPECT_EQ(s.pos[1].x, 8192.0f * 0.96253389f);
    EXPECT_EQ(s.pos[1].z, 8192.0f * 0.46722081f);
    EXPECT_EQ(s.pos[1].y, 2.0f);
    rng::Xoshiro256 ref = rng::kWorldSeed;
    // Replays 11000 agents times four outputs each; the two states must then match.
    for (int i = 0; i < 4 * 11000; ++i) ref.next();
    EXPECT_EQ(std::memcmp(ref.s, g.s, sizeof g.s), 0) << "four outputs per bee and per man";

    for (uint64_t slot = 1; slot <= 10000; ++slot) {
        ASSERT_EQ(s.meta[slot].kind(), Kind::Bee);
        ASSERT_EQ(s.actor_model[slot], 9u);
        const game::Agent& a = s.agents[slot];
        ASSERT_EQ(a.activity.tag, game::Action::MoveLoc);
        ASSERT_EQ(a.activity.data.move_loc.radius, 10.0f);
        ASSERT_EQ(a.speed, 1.0f);
        // Positions are clamped to [8, 8184], leaving 8 units of margin at each edge.
        ASSERT_GE(s.pos[slot].x, 8.0f);
        ASSERT_LE(s.pos[slot].x, 8184.0f);
        ASSERT_EQ(s.rot[slot].w, 1.0f);
    }
    for (uint64_t slot = 10001; slot <= 11000; ++slot) {
        ASSERT_EQ(s.meta[slot].kind(), Kind::Man);
        ASSERT_EQ(s.actor_model[slot], 15u);
        ASSERT_EQ(s.agents[slot].activity.tag, game::Action::Idle);
        ASSERT_EQ(s.inv[slot].gold, 1000);
        ASSERT_EQ(s.inv[slot].slots[0].kind, Kind::Wood);
        ASSERT_EQ(s.inv[slot].slots[0].count, 1);
        ASSERT_EQ(s.inv[slot].slots[1].kind, Inventory::kEmpty);
    }
    EXPECT_FALSE(s.meta[11001].inUse());
}

TEST(Population, TreesFollowTheGrassAndTakeTheNonAgentSlots) {
    State& s = freshWorld(0);
    // Grass only on the right half of the map (texel columns 2048 and up, x >= 4096).
    for (uint64_t z = 0; z < 4096; ++z) std::fill_n(s.map.grass.data + z * 4096 + 2048, 2048, uint8_t{255});
    rng::Xoshiro256 g = rng::kWorldSeed;
    // With only half the map grassed, the full kTrees are still placed.
    EXPECT_EQ(population::placeTrees(s, g), population::kTrees);
    for (uint64_t slot = 16385; slot < 16385 + population::kTrees; ++slot) {
        ASSERT_EQ(s.meta[slot].kind(), Kind::Tree);
        ASSERT_GE(s.pos[slot].x, 4096.0f);
        ASSERT_EQ(s.pos[slot].y, 3.5f);  // ground 2 minus the model's foot at -1.5
        // Tree models come from the first nine names, indices 0 to 8.
        ASSERT_LE(s.actor_model[slot], 8u);
        const Quat q = s.rot[slot];
        // Only w and y may be non-zero, so the rotation is a pure yaw with unit length.
        ASSERT_EQ(std::fabs(q.w * q.w + q.y * q.y - 1.0f) < 1e-6f, true);
        ASSERT_EQ(q.x, 0.0f);
        ASSERT_EQ(q.z, 0.0f);
        // x must be a zero whose sign matches y, so a negative sine leaves -0.0 in x.
        ASSERT_EQ(std::signbit(q.x), std::signbit(q.y));
    }
    EXPECT_FALSE(s.meta[16385 + population::kTrees].inUse());
}

// On grass that accepts every point, each tree takes x, z, the grass draw, the model draw and the
// yaw, in this order.
TEST(Population, EachTreeTakesItsDrawsInOrder) {
    State& s = freshWorld(255);
    rng::Xoshiro256 g = rng::kWorldSeed;
    population::placeTrees(s, g);
    // The tree table's order of names, as indices into freshWorld's model list.
    const uint64_t table[9] = {3, 6, 0, 4, 7, 1, 5, 8, 2};
    rng::Xoshiro256 ref = rng::kWorldSeed;
    for (uint64_t slot = 16385; slot < 16385 + 3; ++slot) {
        // Raw x spans [2, 8190) and is clamped to [8, 8184] when placed.
        const float x = 2.0f + 8188.0f * rng::randomFloat(ref);
        const float z = 2.0f + 8188.0f * rng::randomFloat(ref);
        // The grass draw is still consumed, although at grass 255 every point passes.
        rng::randomBelow8(ref, 251);
        const uint64_t model = table[rng::randomBelow64(ref, 9)];
        // The yaw is drawn in [0, 10) radians and halved for the quaternion.
        const float half = rng::randomFloat(ref) * 10.0f * 0.5f;
        EXPECT_EQ(s.actor_model[slot], model) << slot;
        EXPECT_EQ(s.pos[slot].x, std::clamp(x, 8.0f, 8184.0f)) << slot;
        EXPECT_EQ(s.pos[slot].z, std::clamp(z, 8.0f, 8184.0f)) << slot;
        EXPECT_EQ(s.rot[slot].w, std::cos(half)) << slot;
        EXPECT_EQ(s.rot[slot].y, std::sin(half)) << slot;
    }
}

TEST(Population, TreePassGivesUpOnAMapWithoutGrass) {
    for (uint8_t grass : {uint8_t{0}, uint8_t{1}}) {
        State& s = freshWorld(grass);
        rng::Xoshiro256 g = rng::kWorldSeed;
        LogCapture log;
        // With grass 0 and also with grass 1, the pass places nothing under the third argument
        // 5000, leaves slot 16385 free and logs a warning.
        EXPECT_EQ(population::placeTrees(s, g, 5000), 0u);
        EXPECT_FALSE(s.meta[16385].inUse());
        EXPECT_NE(log.text().find("warning|"), std::string::npos);
    }
}

TEST(Population, MorvalenAndTheChestCarryTheirItems) {
    State& s = freshWorld(0);
    population::spawnMorvalen(s);
    population::spawnChest(s);
    for (uint64_t i = 0; i < 10; ++i) {
        const uint64_t slot = 1 + i;
        ASSERT_EQ(s.meta[slot].kind(), Kind::Morvalen);
        EXPECT_EQ(s.actor_model[slot], 16u);
        // Morvalen i stands i units further along x from fly_pos, and 10 units further along z.
        EXPECT_EQ(s.pos[slot].x, 3793.8379f + static_cast<float>(i));
        EXPECT_EQ(s.pos[slot].y, 3.5f);
        EXPECT_EQ(s.pos[slot].z, 5337.2686f + 10.0f);
        const game::Agent& a = s.agents[slot];
        EXPECT_EQ(a.activity.tag, game::Action::MoveLoc);
        EXPECT_EQ(a.activity.data.move_loc.target.x,
                  s.pos[slot].x + static_cast<float>(static_cast<int>(i) - 100));
        EXPECT_EQ(a.activity.data.move_loc.target.z, s.pos[slot].z - 100.0f);
        // Speed is i / 10, so the first one stands still and the tenth moves at 0.9.
        EXPECT_EQ(a.speed, static_cast<float>(i) / 10.0f);
        const Inventory& inv = s.inv[slot];
        EXPECT_EQ(inv.gold, 1000);
        EXPECT_EQ(inv.slots[0].kind, Kind::Pants);
        EXPECT_EQ(inv.slots[1].kind, Kind::Wood);
        // A worn slot of 0 means the pants are worn, and nothing is held.
        EXPECT_EQ(inv.wear(), 0);
        EXPECT_EQ(inv.hand(), Inventory::kNoSlot);
    }
    EXPECT_EQ(s.agents[1].speed, 0.0f);
    EXPECT_EQ(s.agents[10].speed, 0.9f);
    const uint64_t chest = 16385;
    ASSERT_EQ(s.meta[chest].kind(), Kind::Chest);
    EXPECT_EQ(s.actor_model[chest], 20u);
    EXPECT_EQ(s.pos[chest].x, 3793.8379f - 4.0f);
    EXPECT_EQ(s.inv[chest].slots[0].kind, Kind::Pants);
    EXPECT_EQ(s.inv[chest].slots[1].kind, Kind::Arrow);
    EXPECT_EQ(s.inv[chest].gold, 0);
    // The chest carries items but wears nothing.
    EXPECT_EQ(s.inv[chest].wear(), Inventory::kNoSlot);
}

TEST(Population, WholePassLogsItsStepsAndTheCounts) {
    State& s = freshWorld(255);
    // Set so the log's model and mesh line has a known mesh count.
    s.mesh_count = 168;
    LogCapture log;
    population::populateWorld(s, population::Placing::place);
    const auto lines = log.messages();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "| Step 12: Generating bee swarm actors...");
    EXPECT_EQ(lines[1], "| Step 12: Bee swarm actors generated");
    EXPECT_EQ(lines[2], "| Step 13: Placing trees...");
    EXPECT_EQ(lines[3], "| Step 13: Trees placed (100000 trees)");
    EXPECT_EQ(lines[4], "| Models:     21 | Meshes:     168");
    // 10000 bees + 1000 men + 100000 trees + 10 Morvalen + 1 chest = 111011, and 111011 / 131072
    // is 84.69%.
    EXPECT_NE(log.text().find("Active:           111011 /       131072 (84.69%)"), std::string::npos);
}

}  // namespace
