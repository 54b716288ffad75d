// The simulation over the generated world, in process: 300 ticks of the whole population. The
// game loads the whole asset tree, so this binary is apart from the small tick tests and skips
// when the tree has not been generated.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "game/kinds.h"
#include "game/state.h"
#include "sim/physics.h"
#include "sim/tick.h"
#include "tests/support/quiet_game.h"
#include "world/terrain.h"

namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(math::quat::Quat q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

// The first alive Man standing where the ground is level.
uint64_t manOnFlatGround(const State& s) {
    for (uint64_t i = 0; i < kAgentCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != Man || s.res[i].health == 0) continue;
        if (terrainNormalAt(s, s.pos[i].x, s.pos[i].z).y > 0.9999f) return i;
    }
    return kActorCapacity;
}

// A wandering agent as it started: where it stood, where it was headed and how fast.
struct Wanderer {
    uint64_t slot;
    Kind kind;
    Vec3 start;
    Vec3 target;
    float speed;
};

std::vector<Wanderer> wanderers(const State& s) {
    std::vector<Wanderer> list;
    for (uint64_t i = 0; i < kAgentCapacity; ++i) {
        if (!s.meta[i].inUse() || s.agents[i].activity.tag != game::Action::MoveLoc) continue;
        const game::Agent& a = s.agents[i];
        list.push_back(
            {i, static_cast<Kind>(s.meta[i].kind()), s.pos[i], a.activity.data.move_loc.target, a.speed});
    }
    return list;
}

float across(Vec3 a, Vec3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z)); }

// The Morvalen of speed 0 stays, the others come nearer their targets; nine bees in ten fly
// more than 5 units.
void expectWandered(const State& s, const std::vector<Wanderer>& list) {
    uint64_t morvalen = 0, bees = 0, flown = 0;
    for (const Wanderer& w : list) {
        const float moved = across(s.pos[w.slot], w.start);
        if (w.kind == Morvalen) {
            ++morvalen;
            if (w.speed == 0.0f) {
                EXPECT_LT(moved, 0.01f) << "Morvalen " << w.slot;
            } else {
                EXPECT_LT(across(s.pos[w.slot], w.target), across(w.start, w.target) - 1.0f)
                    << "Morvalen " << w.slot;
            }
        } else if (w.kind == Bee) {
            ++bees;
            flown += moved > 5.0f ? 1 : 0;
        }
        EXPECT_TRUE(finite(s.agents[w.slot].desired_rot)) << "agent " << w.slot;
    }
    EXPECT_EQ(morvalen, 10u);
    EXPECT_GT(flown, bees * 9 / 10);
}

TEST(WorldTick, ThreeHundredTicksOfTheWholeWorld) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = createQuietGame();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    const uint64_t dead = manOnFlatGround(s);
    ASSERT_LT(dead, kActorCapacity);
    s.res[dead].health = 0;  // and laid down a little above the ground, to fall and settle
    s.pos[dead].y = terrain::heightAt(s, s.pos[dead].x, s.pos[dead].z) + 0.8f;
    s.camera_pos = {-1000.0f, 0.0f, -1000.0f};  // no thumps or dust: this run is about motion
    const std::vector<Wanderer> wandering = wanderers(s);
    for (int k = 0; k < 300; ++k) {
        s.frame_arena.reset();
        ASSERT_TRUE(simulationTick(s, s.frame_arena.allocator())) << "tick " << k;
    }
    uint64_t men = 0, bees = 0;
    for (uint64_t i = 0; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse()) continue;
        ASSERT_TRUE(finite(s.pos[i]) && finite(s.vel[i]) && finite(s.rot[i])) << "slot " << i;
        if (s.res[i].health == 0) continue;
        const float above = s.pos[i].y - terrain::heightAt(s, s.pos[i].x, s.pos[i].z);
        if (s.meta[i].kind() == Man) {
            ++men;
            EXPECT_NEAR(above, 0.75f, 0.1f) << "man " << i;
        } else if (s.meta[i].kind() == Bee) {
            ++bees;
            EXPECT_TRUE(above > 2.0f && above < 8.0f) << "bee " << i << " at " << above;
        }
    }
    EXPECT_GT(men, 900u);
    EXPECT_GT(bees, 9000u);
    EXPECT_FALSE(s.meta[dead].has(game::Meta::kAwake)) << "the dead man on flat ground sleeps";
    EXPECT_TRUE(s.meta[dead].has(game::Meta::kFreefall));
    expectWandered(s, wandering);
}

}  // namespace
