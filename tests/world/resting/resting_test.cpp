// The game's bodies dropped on ordinary ground of the generated terrain (slopes of about 8 to
// 18 degrees) come to rest where they land. The game loads the whole asset tree, so this binary
// is apart from the small world tests and skips when the tree has not been generated.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "game/actors.h"
#include "game/alloc.h"
#include "game/kinds.h"
#include "sim/physics.h"
#include "sim/tick.h"
#include "tests/support/body_drop.h"
#include "tests/support/quiet_game.h"
#include "world/population.h"

namespace {

struct BodyKind {
    const char* name;
    Kind kind;
    const char* model;
    bool dead;
};

constexpr BodyKind kBodies[] = {
    {"wood", Wood, "wood", false},    {"arrow", Arrow, "arrow", false},    {"torch", Torch, "torch", false},
    {"pants", Pants, "pants", false}, {"dead man", Man, "skeleton", true}, {"dead bee", Bee, "bee", true},
};
constexpr int kPerKind = 4;

// Texel centres whose normal leans 8 to 18 degrees, at least 64 units apart, scanned in a fixed
// order over the map.
std::vector<Vec3> ordinaryGround(const State& s, size_t wanted) {
    std::vector<Vec3> found;
    for (uint32_t z = 200; z < 3900 && found.size() < wanted; z += 61) {
        for (uint32_t x = 200; x < 3900 && found.size() < wanted; x += 53) {
            const float wx = 2.0f * x + 1.0f, wz = 2.0f * z + 1.0f;
            const float ny = terrainNormalAt(s, wx, wz).y;
            if (ny >= 0.95f && ny <= 0.99f) found.push_back({wx, 0.0f, wz});
        }
    }
    return found;
}

TEST(WorldResting, BodiesComeToRestOnOrdinaryGround) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = createQuietGame();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    for (uint64_t i = 0; i < kActorCapacity; ++i) s.meta[i].setFlags(0);  // only the dropped bodies
    s.camera_pos = {-1000.0f, 0.0f, -1000.0f};                            // no thumps or dust
    const std::vector<Vec3> ground = ordinaryGround(s, std::size(kBodies) * kPerKind);
    ASSERT_EQ(ground.size(), std::size(kBodies) * kPerKind);
    std::vector<BodyDrop> drops;
    for (size_t k = 0; k < ground.size(); ++k) {
        const BodyKind& body = kBodies[k % std::size(kBodies)];
        const SpawnResult r = spawnActor(s, kindInfo(body.kind));
        ASSERT_TRUE(r.ok);
        s.actor_model[r.index] = population::findModel(s, body.model);
        s.pos[r.index] = ground[k];
        s.vel[r.index] = {};
        s.ang_vel[r.index] = {};
        const float yaw = 0.7f * static_cast<float>(k);
        s.rot[r.index] = {std::cos(yaw), 0.0f, std::sin(yaw), 0.0f};
        if (body.dead)
            s.res[r.index].health = 0;
        else
            s.meta[r.index].set(game::Meta::kFreefall, true);
        const float degrees = std::acos(terrainNormalAt(s, ground[k].x, ground[k].z).y) * 57.29578f;
        drops.push_back(BodyDrop{body.name, r.index, degrees});
        drops.back().lift(s, 0.5f);
    }
    for (int tick = 0; tick < 900; ++tick) {
        s.frame_arena.reset();
        ASSERT_TRUE(simulationTick(s, s.frame_arena.allocator())) << "tick " << tick;
        for (BodyDrop& d : drops) d.watch(s, tick);
    }
    for (const BodyDrop& d : drops) {
        const std::string what = d.name + " on " + std::to_string(d.slope_degrees) + " degrees";
        EXPECT_GE(d.touch_tick, 0) << what;
        EXPECT_TRUE(d.asleep(s)) << what;
        EXPECT_LT(d.strayed(s), 0.5f) << what;
    }
}

}  // namespace
