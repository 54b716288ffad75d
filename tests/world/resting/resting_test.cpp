// The game's bodies dropped on ordinary ground of the generated terrain (slopes of about 8 to
// 18 degrees) come to rest where they land. The game loads the whole asset tree, so this binary
// is apart from the small world tests and skips when the tree has not been generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "game/alloc.h"
#include "game/math.h"
#include "tests/support/body_drop.h"
#include "tests/world/resting/world_bodies.h"

namespace {

using namespace world_bodies;

constexpr BodyKind kBodies[] = {kWood, kArrow, kTorch, kPants, kDeadMan, kDeadBee};
constexpr int kPerKind = 4;

TEST(WorldResting, BodiesComeToRestOnOrdinaryGround) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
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
    for (int t = 0; t < 900; ++t) {
        ASSERT_TRUE(tick(s)) << "tick " << t;
        for (BodyDrop& d : drops) d.watch(s, t);
    }
    for (const BodyDrop& d : drops) {
        const std::string what = d.name + " on " + std::to_string(d.slope_degrees) + " degrees";
        EXPECT_GE(d.touch_tick, 0) << what;
        EXPECT_TRUE(d.asleep(s)) << what;
        EXPECT_LT(d.strayed(s), 0.5f) << what;
    }
}

// Fifty items of four kinds dropped one above another on each of eight spots of ordinary
// ground: within 15 s every one sleeps, and none lies inside another by more than a few
// hundredths (a body that falls into a gap a little narrower than itself between two that
// already sleep stays wedged there).
TEST(WorldResting, PilesOfFiftyItemsFallAsleepWithoutSinkingIntoEachOther) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    const BodyKind items[] = {kBodies[0], kBodies[2], kBodies[3], kBodies[1]};
    const std::vector<Vec3> ground = ordinaryGround(s, 8);
    ASSERT_EQ(ground.size(), 8u);
    std::vector<uint64_t> bodies;
    for (size_t p = 0; p < ground.size(); ++p) {
        const float h = terrain::heightAt(s, ground[p].x, ground[p].z);
        for (uint64_t k = 0; k < 50; ++k) {
            const SpawnResult r = spawnActor(s, kindInfo(items[k % 4].kind));
            ASSERT_TRUE(r.ok);
            s.actor_model[r.index] = population::findModel(s, items[k % 4].model);
            s.pos[r.index] = {ground[p].x, h + 0.6f + 0.3f * static_cast<float>(k), ground[p].z};
            s.vel[r.index] = {};  // a spawn keeps what an earlier body of the slot left
            s.ang_vel[r.index] = {};
            const float yaw = 0.37f * static_cast<float>(k) + static_cast<float>(p);
            s.rot[r.index] = {std::cos(yaw), 0.0f, std::sin(yaw), 0.0f};
            s.meta[r.index].set(game::Meta::kFreefall, true);
            bodies.push_back(r.index);
        }
    }
    const auto awake = [&](uint64_t i) { return s.meta[i].inUse() && s.meta[i].has(game::Meta::kAwake); };
    for (int t = 0; t < 900 && std::any_of(bodies.begin(), bodies.end(), awake); ++t)
        ASSERT_TRUE(tick(s)) << "tick " << t;
    EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(), awake), 0);
    for (size_t p = 0; p < ground.size(); ++p) {
        float deepest = 0.0f;
        for (size_t a = p * 50; a < p * 50 + 50; ++a)
            for (size_t b = a + 1; b < p * 50 + 50; ++b)
                if (s.meta[bodies[a]].inUse() && s.meta[bodies[b]].inUse())
                    deepest = std::fmax(deepest, capsuleOverlap(s, bodies[a], bodies[b]));
        EXPECT_LT(deepest, 0.1f) << "pile " << p;
    }
}

// Where a run and a jump downhill stay on ground that leans at most 4 degrees: texel centres
// with the way down the slope there, each leaning at most 4 degrees for 16 units along that way,
// at least 64 units apart.
struct GentleRun {
    Vec3 from, downhill;
};

std::vector<GentleRun> gentleRuns(const State& s, size_t wanted) {
    const float cos_4_degrees = 0.99756f;
    std::vector<GentleRun> found;
    const auto apart = [&](Vec3 p) {
        for (const GentleRun& r : found)
            if (dot(r.from - p, r.from - p) < 64.0f * 64.0f) return false;
        return true;
    };
    for (uint32_t z = 200; z < 3900 && found.size() < wanted; z += 7) {
        for (uint32_t x = 200; x < 3900 && found.size() < wanted; x += 5) {
            const Vec3 from{2.0f * x + 1.0f, 0.0f, 2.0f * z + 1.0f};
            if (!apart(from)) continue;
            const Vec3 n = terrainNormalAt(s, from.x, from.z);
            const Vec3 downhill = normalize(Vec3{n.x, 0.0f, n.z});  // stored normals always lean a little
            bool gentle = true;
            for (float d = 0.0f; d <= 16.0f && gentle; d += 1.0f) {
                const Vec3 p = from + downhill * d;
                gentle = terrainNormalAt(s, p.x, p.z).y >= cos_4_degrees;
            }
            if (gentle) found.push_back({from, downhill});
        }
    }
    return found;
}

// Men and Morvalen running downhill on ground of up to 4 degrees jump: each lands within 10 units
// of where it took off and is back on the ground within 1.2 s. (Their run of a second stays on
// such ground, and the jump about 7 units past it.)
TEST(WorldResting, RunningJumpsLandNearTheirTakeOff) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    const std::vector<GentleRun> runs = gentleRuns(s, 24);
    ASSERT_EQ(runs.size(), 24u);
    std::vector<uint64_t> jumpers;
    for (size_t k = 0; k < runs.size(); ++k) {
        const Kind kind = k % 4 == 3 ? Morvalen : Man;
        const SpawnResult r = spawnActor(s, kindInfo(kind));
        ASSERT_TRUE(r.ok);
        s.actor_model[r.index] = population::findModel(s, kind == Man ? "skeleton" : "humanoid");
        const Vec3 at = runs[k].from;
        const Quat facing = lookRotation(runs[k].downhill, {0.0f, 1.0f, 0.0f});
        s.pos[r.index] = {at.x, terrain::heightAt(s, at.x, at.z) + 0.75f, at.z};
        s.rot[r.index] = facing;
        game::Agent& a = s.agents[r.index];
        a.desired_rot = facing;
        a.move_fwd = 1.0f;
        a.run = 1;
        jumpers.push_back(r.index);
    }
    for (int t = 0; t < 60; ++t) ASSERT_TRUE(tick(s));
    std::vector<Vec3> take_off;
    for (uint64_t i : jumpers) {
        s.agents[i].jump = 1;
        take_off.push_back(s.pos[i]);
    }
    std::vector<int> landed(jumpers.size(), -1);
    for (int t = 0; t < 600; ++t) {
        ASSERT_TRUE(tick(s));
        for (size_t k = 0; k < jumpers.size(); ++k)
            if (landed[k] < 0 && !s.meta[jumpers[k]].has(game::Meta::kFreefall)) {
                landed[k] = t + 1;
                const Vec3 d = s.pos[jumpers[k]] - take_off[k];
                EXPECT_LT(std::sqrt(d.x * d.x + d.z * d.z), 10.0f) << "jumper " << k;
            }
    }
    for (size_t k = 0; k < jumpers.size(); ++k) {
        EXPECT_GT(landed[k], 0) << "jumper " << k;
        EXPECT_LE(landed[k], 72) << "jumper " << k;
    }
}

}  // namespace
