// The living world as a player sees it, in process: a few hundred frames through `frame` over
// the generated world at the start view, with men walking past the Morvalen line and one of
// them casting fireballs, checked after every frame for what a player would notice. The game
// loads the whole asset tree, so this binary is apart and skips when the tree is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "game/kinds.h"
#include "game/state.h"
#include "sim/frame.h"
#include "tests/support/quiet_game.h"
#include "world/terrain.h"

namespace {

uint64_t g_nowUs = 0;
uint64_t testClock() { return g_nowUs; }

constexpr int kFrames = 300;
constexpr uint64_t kWalkers = 12;
// Men placed overlapping a tree or one another at start-up are pushed apart by the first
// ticks' contacts, after the ground rule, and may stand off the ground until the next tick.
constexpr int kSettleFrames = 3;

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }
bool finite(math::quat::Quat q) { return finite(q.w) && finite(q.x) && finite(q.y) && finite(q.z); }

float aboveGround(const State& s, uint64_t i) { return s.pos[i].y - terrain::heightAt(s, s.pos[i].x, s.pos[i].z); }

// The first failures of one kind, with the frames they were seen in; later ones are only counted.
struct Findings {
    std::string first;
    uint64_t count = 0;
    void add(int frame, const std::string& what) {
        if (count++ < 12) first += "frame " + std::to_string(frame) + ": " + what + "\n";
    }
};

struct Check {
    Findings not_finite, man_height, bee_height, skeleton, particles;
};

void checkActors(const State& s, int frame, Check& c) {
    for (uint64_t i = 0; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse()) continue;
        const std::string slot = "slot " + std::to_string(i);
        if (!finite(s.pos[i]) || !finite(s.vel[i]) || !finite(s.rot[i]) || !finite(s.ang_vel[i]) ||
            !finite(s.look[i]) || !finite(s.res[i].timer))
            c.not_finite.add(frame, slot);
        if (i < kAgentCapacity) {
            const game::Agent& a = s.agents[i];
            if (!finite(a.walk_phase) || !finite(a.anim_time) || !finite(a.desired_rot) || !finite(a.move_fwd) ||
                !finite(a.move_side))
                c.not_finite.add(frame, slot + " agent");
        }
        const uint8_t kind = s.meta[i].kind();
        const bool alive = s.res[i].health != 0;
        const float above = aboveGround(s, i);
        if (kind == Man || kind == Morvalen) {
            const bool standing = alive && !s.meta[i].has(game::Meta::kFreefall);
            const bool ok = standing ? std::fabs(above - 0.75f) < 0.1f : above > -0.3f && above < 10.0f;
            if (!ok && frame >= kSettleFrames) c.man_height.add(frame, slot + " at " + std::to_string(above));
        } else if (kind == Bee && alive && !(above > -0.5f && above < 12.0f)) {
            c.bee_height.add(frame, slot + " at " + std::to_string(above));
        }
    }
}

void checkSkeletonsAndParticles(const State& s, int frame, Check& c) {
    if (s.skeleton_count > kSkeletonCapacity) c.skeleton.add(frame, "count " + std::to_string(s.skeleton_count));
    std::set<uint64_t> posed;
    for (uint64_t k = 0; k < s.skeleton_count && k < kSkeletonCapacity; ++k) {
        const Skeleton& sk = s.skeletons[k];
        if (sk.actor >= kActorCapacity || !s.meta[sk.actor].inUse())
            c.skeleton.add(frame, "record " + std::to_string(k) + " on a freed slot");
        if (!posed.insert(sk.actor).second) c.skeleton.add(frame, "two records for one actor");
        for (const Bone& b : sk.bones)
            if (!finite(b.world_pos) || !finite(b.world_rot))
                c.not_finite.add(frame, "skeleton " + std::to_string(k));
    }
    if (s.particle_count > kParticleCapacity) c.particles.add(frame, "count " + std::to_string(s.particle_count));
    for (uint64_t k = 0; k < s.particle_count && k < kParticleCapacity; ++k) {
        const Particle& p = s.particles[k];
        if (!finite(p.life) || !finite(p.pos) || !finite(p.vel))
            c.not_finite.add(frame, "particle " + std::to_string(k));
    }
}

// Men taken from their places to walk past the camera toward points beyond it; the first one
// holds a Staff and casts.
std::vector<uint64_t> gatherWalkers(State& s) {
    std::vector<uint64_t> men;
    for (uint64_t i = 0; i < kAgentCapacity && men.size() < kWalkers; ++i)
        if (s.meta[i].inUse() && s.meta[i].kind() == Man && s.res[i].health != 0) men.push_back(i);
    const Vec3 c = s.camera_pos;
    for (size_t k = 0; k < men.size(); ++k) {
        const uint64_t i = men[k];
        const float x = c.x - 12.0f + 2.0f * static_cast<float>(k);
        const float z = c.z + 4.0f + static_cast<float>(k % 3);
        s.pos[i] = {x, terrain::heightAt(s, x, z) + 0.75f, z};
        s.vel[i] = {};
        game::Agent& a = s.agents[i];
        a.activity.tag = game::Action::MoveLoc;
        a.activity.data.move_loc = {{x + 30.0f * (k % 2 == 0 ? 1.0f : -1.0f), s.pos[i].y, z + 20.0f}, 1.0f, 0};
        a.speed = 1.0f;
    }
    Inventory& inv = s.inv[men[0]];
    inv.add(Staff);
    for (uint8_t k = 0; k < Inventory::kSlotCount; ++k)
        if (inv.slots[k].kind == Staff) inv.setHand(k);
    return men;
}

Status runFrame(State& s) {
    g_nowUs += 16667;
    window::WindowBuffer events{};
    return frame(s, events);
}

TEST(WorldLife, AFewHundredFramesAtTheMorvalenLine) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = createQuietGame();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    frame_clock = testClock;
    g_nowUs = s.last_frame_us;
    s.camera_pos = s.fly_pos;
    s.look_dir = s.look_target;
    const std::vector<uint64_t> men = gatherWalkers(s);
    ASSERT_EQ(men.size(), kWalkers);
    const uint64_t caster = men[0];

    Check check;
    uint64_t most_skeletons = 0, most_particles = 0;
    float arm_travel = 0.0f;
    Vec3 last_arm{};
    uint64_t freed = kActorCapacity;
    for (int f = 0; f < kFrames; ++f) {
        if (f % 40 == 10) {
            s.look[caster] = lookRotation({0.3f, -0.4f, 1.0f}, {0, 1, 0});
            s.agents[caster].attack = 1;
        }
        if (f == 120) s.res[men[1]].health = 0;  // falls and lies posed at rest
        if (f == 160 && s.skeleton_count > 0) {
            freed = s.skeletons[0].actor;  // its actor leaves the world between two frames
            s.meta[freed].setFlags(0);
        }
        ASSERT_TRUE(runFrame(s)) << "frame " << f;
        checkActors(s, f, check);
        checkSkeletonsAndParticles(s, f, check);
        most_skeletons = std::max(most_skeletons, s.skeleton_count);
        most_particles = std::max(most_particles, s.particle_count);
        for (uint64_t k = 0; k < s.skeleton_count; ++k) {
            const Skeleton& sk = s.skeletons[k];
            if (s.meta[sk.actor].kind() != Morvalen) continue;
            const Vec3 arm = sk.bones[14].world_pos - sk.bones[0].world_pos;
            if (f > 0) arm_travel = std::max(arm_travel, length(arm - last_arm));
            last_arm = arm;
            break;
        }
    }
    EXPECT_EQ(check.not_finite.count, 0u) << check.not_finite.first;
    EXPECT_EQ(check.man_height.count, 0u) << check.man_height.first;
    EXPECT_EQ(check.bee_height.count, 0u) << check.bee_height.first;
    EXPECT_EQ(check.skeleton.count, 0u) << check.skeleton.first;
    EXPECT_EQ(check.particles.count, 0u) << check.particles.first;
    EXPECT_NE(freed, kActorCapacity);

    // The scene was alive: all sixteen records in use, dust and fire, a Morvalen's arm moving,
    // and the bees at their hover height by the end.
    EXPECT_EQ(most_skeletons, kSkeletonCapacity);
    EXPECT_GT(most_particles, 20u);
    EXPECT_GT(arm_travel, 0.01f);
    uint64_t bees = 0, hovering = 0;
    for (uint64_t i = 0; i < kAgentCapacity; ++i) {
        if (!s.meta[i].inUse() || s.meta[i].kind() != Bee || s.res[i].health == 0) continue;
        ++bees;
        const float above = aboveGround(s, i);
        if (above > 2.0f && above < 8.0f) ++hovering;
    }
    EXPECT_GT(bees, 9000u);
    EXPECT_EQ(hovering, bees);
}

}  // namespace
