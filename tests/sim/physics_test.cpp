#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/contacts.h"
#include "sim/physics.h"
#include "tests/sim/body_fixture.h"

namespace {

using namespace bodies;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(math::quat::Quat q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

TEST(Physics, OnlyFastProjectilesAreCutIntoSubsteps) {
    struct Case {
        Category category;
        float speed_sq;
        uint32_t count;
        float fraction;
    };
    const Case cases[] = {
        {Category::Projectile, 30.01f * 30.01f, 50, 0.02f},
        {Category::Projectile, 400.0f, 10, 0.1f},
        {Category::Projectile, 100.0f, 10, 0.1f},
        {Category::Projectile, 25.0f, 1, 1.0f},
        {Category::Projectile, 16.0f, 1, 1.0f},
        {Category::Item, 900.0f, 1, 1.0f},
        {Category::Walker, 900.0f, 1, 1.0f},
    };
    for (const Case& c : cases) {
        const Substeps plan = substepsFor(c.category, c.speed_sq);
        EXPECT_EQ(plan.count, c.count) << c.speed_sq;
        EXPECT_EQ(plan.fraction, c.fraction) << c.speed_sq;
    }
}

TEST(Physics, AnArrowStopsAtTheFirstSubstepThatTouches) {
    State& s = bodyState();
    place(s, 10, Man, kUpright, {100.0f, 1.0f, 100.0f});
    const uint64_t arrow = place(s, 20000, Arrow, kLying, {98.975f, 1.0f, 100.0f});
    s.vel[arrow] = {30.0f, 0.0f, 0.0f};  // 0.01 units a substep of 1/50 tick
    Context c(s);
    ASSERT_TRUE(bodyStep(c.t, ActorVisit{arrow, true, true, true, false, 900.0f}));
    // The arrow's end (0.5 ahead, radius 0.25) touches the man's capsule once past x = 99.
    EXPECT_EQ(c.t.contact_count, 1u);
    EXPECT_NEAR(s.pos[arrow].x, 98.975f + 3.0f * 0.01f * 0.999f, 1e-4f);  // three substeps, then damping
}

// A man jumping with 5 units a second on a slope rising `rise` per texel along x.
struct Jump {
    float apex;
    bool landed;
};
Jump jumpOnSlope(float rise) {
    State& s = bodyState();
    slopeAlongX(s, rise);
    const float x = 4000.0f, z = 4000.0f;
    const float ground = terrain::heightAt(s, x, z);
    const uint64_t man = place(s, 7, Man, kUpright, {x, ground + 0.75f, z});
    s.meta[man].set(game::Meta::kFreefall, true);
    s.vel[man] = {0.0f, 5.0f, 0.0f};
    Jump j{0.0f, false};
    for (int k = 0; k < 120 && !j.landed; ++k) {
        EXPECT_TRUE(runTicks(s, 1));
        j.apex = std::fmax(j.apex, s.pos[man].y - (ground + 0.75f));
        j.landed = !s.meta[man].has(game::Meta::kFreefall);
    }
    return j;
}

TEST(Physics, AJumpLandsOnlyWhereTheGroundIsFlatEnough) {
    const Jump gentle = jumpOnSlope(0.5f);  // normal y about 0.97
    EXPECT_NEAR(gentle.apex, 25.0f / (2.0f * 9.8f), 0.1f);
    EXPECT_TRUE(gentle.landed);
    const Jump steep = jumpOnSlope(5.0f);  // normal y about 0.37
    EXPECT_FALSE(steep.landed);
}

TEST(Physics, ABeeSettlesFiveUnitsAboveTheGround) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    const uint64_t bee = place(s, 3, Bee, kUpright, {500.0f, 20.0f, 500.0f});
    ASSERT_TRUE(runTicks(s, 900));
    EXPECT_NEAR(s.pos[bee].y, 5.0f, 0.05f);
    EXPECT_TRUE(s.meta[bee].has(game::Meta::kAwake));  // agents never rest
}

TEST(Physics, ADeadBodyOnFlatGroundFallsAsleep) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    const uint64_t man = place(s, 3, Man, kUpright, {500.0f, 0.76f, 500.0f});
    s.res[man].health = 0;
    ASSERT_TRUE(runTicks(s, 300));
    EXPECT_FALSE(s.meta[man].has(game::Meta::kAwake));
    EXPECT_NEAR(s.pos[man].y, 0.75f, 0.01f);
}

TEST(Physics, ABodyLyingWithBothEndsOnFlatGroundComesToRest) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    const uint64_t wood = place(s, 20000, Wood, kLying, {500.0f, 0.3f, 500.0f});
    s.meta[wood].set(game::Meta::kFreefall, true);
    s.meta[wood].set(game::Meta::kAwake, true);
    ASSERT_TRUE(runTicks(s, 300));
    EXPECT_FALSE(s.meta[wood].has(game::Meta::kAwake));
    EXPECT_NEAR(s.pos[wood].y, 0.25f, 0.01f);  // resting on its radius, not hovering
    EXPECT_NEAR(s.pos[wood].x, 500.0f, 0.01f);
}

TEST(Physics, ADeadBodyOnASteepSlopeKeepsSliding) {
    State& s = bodyState();
    slopeAlongX(s, 2.0f);
    const float x = 4000.0f;
    const uint64_t man = place(s, 3, Man, kUpright, {x, terrain::heightAt(s, x, 500.0f) + 0.76f, 500.0f});
    s.res[man].health = 0;
    ASSERT_TRUE(runTicks(s, 300));
    EXPECT_TRUE(s.meta[man].has(game::Meta::kAwake));
    EXPECT_LT(s.pos[man].x, x - 1.0f);  // downhill
}

TEST(Physics, NotANumberInGivesAFinitePositionOut) {
    State& s = bodyState();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint64_t wood = place(s, 20000, Wood, kLying, {nan, 5.0f, 300.0f});
    s.meta[wood].set(game::Meta::kFreefall, true);
    s.vel[wood] = {nan, nan, nan};
    s.ang_vel[wood] = {nan, 0.0f, 0.0f};
    const uint64_t bee = place(s, 4, Bee, kUpright, {nan, nan, nan});
    ASSERT_TRUE(runTicks(s, 1));
    EXPECT_TRUE(finite(s.pos[wood]));
    EXPECT_TRUE(finite(s.rot[wood]));
    EXPECT_TRUE(finite(s.pos[bee]));
}

}  // namespace

namespace {

TEST(Physics, TheNormalUnderAPointOffTheMapIsTheEdgeTexels) {
    State& s = bodyState();
    s.map.normal.data[0][0] = 200;
    s.map.normal.data[0][1] = 60;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3 corner = terrainNormalAt(s, 0.5f, 0.5f);
    EXPECT_EQ(terrainNormalAt(s, -3.0f, -40.0f), corner);
    EXPECT_EQ(terrainNormalAt(s, nan, nan), corner);
    EXPECT_NEAR(length(corner), 1.0f, 1e-6f);
}

}  // namespace
