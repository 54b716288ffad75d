#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/contacts.h"
#include "sim/physics.h"
#include "tests/sim/body_fixture.h"
#include "tests/support/body_drop.h"
#include "tests/support/game_models.h"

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

// A man running downhill with the generated humanoid model jumps: with nothing to push against
// in the air he keeps the speed he took off with, and lands a jump's length away.
TEST(Physics, ARunningJumpLandsNearItsTakeOff) {
    for (float degrees : {0.0f, 4.0f}) {
        State& s = bodyState();
        slopeAlongX(s, 2.0f * std::tan(degrees * 3.14159265f / 180.0f));
        const uint64_t model = registerGameModel(s, "data/obj/humanoid.bin", "humanoid");
        ASSERT_NE(model, 0u);
        const float x = 4000.0f, z = 500.0f;
        const uint64_t man = place(s, 7, Man, model, {x, terrain::heightAt(s, x, z) + 0.75f, z});
        const Quat downhill{0.70710678f, 0.0f, 0.70710678f, 0.0f};  // facing -x
        s.rot[man] = downhill;
        game::Agent& agent = s.agents[man];
        agent.desired_rot = downhill;
        agent.move_fwd = 1.0f;
        agent.run = 1;
        ASSERT_TRUE(runTicks(s, 60));
        agent.jump = 1;
        const Vec3 take_off = s.pos[man];
        int ticks = 0;
        do {
            ASSERT_TRUE(runTicks(s, 1));
        } while (s.meta[man].has(game::Meta::kFreefall) && ++ticks < 600);
        const Vec3 d = s.pos[man] - take_off;
        EXPECT_LT(std::sqrt(d.x * d.x + d.z * d.z), 10.0f) << degrees << " degrees";
        EXPECT_GT(std::sqrt(d.x * d.x + d.z * d.z), 4.0f) << degrees << " degrees";
        EXPECT_LE(ticks, 72) << degrees << " degrees";  // 1.2 s
    }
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

namespace {

using namespace bodies;

Quat hamilton(Quat a, Quat b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// One tick of a body in the air, step by step as the rules say: gravity, the move, the turn by
// (dt / 2) (0, w) q, then the damping of 0.999 and 0.98.
TEST(PhysicsTick, ATumblingItemInTheAir) {
    State& s = bodyState();
    const uint64_t wood = place(s, 20000, Wood, kLying, {500.0f, 100.0f, 500.0f});
    s.meta[wood].set(game::Meta::kFreefall, true);
    const float n0 = std::sqrt(0.9f * 0.9f + 0.1f * 0.1f + 0.3f * 0.3f + 0.2f * 0.2f);
    const Quat q0{0.9f / n0, 0.1f / n0, -0.3f / n0, 0.2f / n0};
    const Vec3 v0{1.0f, 2.0f, 3.0f}, w0{0.3f, -0.2f, 0.5f};
    s.rot[wood] = q0;
    s.vel[wood] = v0;
    s.ang_vel[wood] = w0;
    Context c(s);
    ASSERT_TRUE(bodyStep(c.t, ActorVisit{wood, true, true, false, false, dot(v0, v0)}));
    Vec3 v = v0;
    v.y -= 0.16333333f;
    const Vec3 p = Vec3{500.0f, 100.0f, 500.0f} + v * 0.016666666f;
    const Quat d = hamilton(Quat{0.0f, w0.x, w0.y, w0.z}, q0);
    const float h = 0.016666666f / 2.0f;
    const Quat r{q0.w + h * d.w, q0.x + h * d.x, q0.y + h * d.y, q0.z + h * d.z};
    const float len = std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
    EXPECT_EQ(s.pos[wood], p);
    EXPECT_EQ(s.rot[wood], (Quat{r.w / len, r.x / len, r.y / len, r.z / len}));
    EXPECT_EQ(s.vel[wood], v * 0.999f);
    EXPECT_EQ(s.ang_vel[wood], w0 * 0.98f);
}

// A fast arrow falls and moves substep by substep: 50 of 1/50 tick, gravity in each.
TEST(PhysicsTick, AFreefallingArrowInSubsteps) {
    State& s = bodyState();
    const Vec3 p0{500.0f, 100.0f, 500.0f}, v0{30.0f, 1.0f, -2.0f};
    const uint64_t arrow = place(s, 20000, Arrow, kLying, p0);
    s.meta[arrow].set(game::Meta::kFreefall, true);
    s.vel[arrow] = v0;
    Context c(s);
    ASSERT_TRUE(bodyStep(c.t, ActorVisit{arrow, true, true, true, false, dot(v0, v0)}));
    Vec3 p = p0, v = v0;
    for (int k = 0; k < 50; ++k) {
        v.y -= 0.16333333f * 0.02f;
        p += v * (0.02f * 0.016666666f);
    }
    EXPECT_EQ(s.pos[arrow], p);
    EXPECT_EQ(s.vel[arrow], v * 0.999f);
}

// Living agents: a walker stands on the ground with its horizontal speed rubbed by 0.9, a flyer
// is pulled toward 5 units above the ground and damped by 0.95; the spin of both is zeroed.
TEST(PhysicsTick, AWalkerAndAFlyerWithAKnownSpeed) {
    State& s = bodyState();
    slopeAlongX(s, 0.5f);
    const Vec3 v0{2.0f, -1.0f, -3.0f};
    const uint64_t man = place(s, 3, Man, kUpright, {500.0f, 300.0f, 500.0f});
    const uint64_t bee = place(s, 4, Bee, kUpright, {600.0f, 160.0f, 600.0f});
    for (uint64_t i : {man, bee}) {
        s.vel[i] = v0;
        s.ang_vel[i] = {1.0f, 2.0f, 3.0f};
    }
    Context c(s);
    ASSERT_TRUE(bodyStep(c.t, ActorVisit{man, true, false, false, false, dot(v0, v0)}));
    ASSERT_TRUE(bodyStep(c.t, ActorVisit{bee, true, false, false, false, dot(v0, v0)}));
    const Vec3 walked = Vec3{500.0f, 300.0f, 500.0f} + v0 * 0.016666666f;
    EXPECT_EQ(s.pos[man], (Vec3{walked.x, terrain::heightAt(s, walked.x, walked.z) + 0.75f, walked.z}));
    const Vec3 damped = v0 * 0.999f;
    EXPECT_EQ(s.vel[man], (Vec3{damped.x * 0.9f, 0.0f, damped.z * 0.9f}));
    const Vec3 flown = Vec3{600.0f, 160.0f, 600.0f} + v0 * 0.016666666f;
    EXPECT_EQ(s.pos[bee], flown);
    Vec3 lifted = damped;
    lifted.y = lifted.y + (terrain::heightAt(s, flown.x, flown.z) - flown.y + 5.0f) * 0.2f;
    EXPECT_EQ(s.vel[bee], lifted * 0.95f);
    EXPECT_EQ(s.ang_vel[man], (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(s.ang_vel[bee], (Vec3{0.0f, 0.0f, 0.0f}));
}

// A resting capsule tipped so that only one end reaches into flat ground: the terrain's push
// there (restitution 1.1) turns it by the inverse inertia turned with the body, then the 0.95
// friction; the other end, out of the ground, does nothing.
TEST(PhysicsTick, ATiltedCapsuleTouchingWithOneEnd) {
    State& s = bodyState();
    slopeAlongX(s, 0.0f);
    s.models[kLying].inv_inertia = {1.0f, 4.0f, 9.0f};
    const uint64_t wood = place(s, 20000, Wood, kLying, {500.0f, 0.5f, 500.0f});
    s.meta[wood].set(game::Meta::kFreefall, true);
    const float half = 0.3f;  // turned about z: the -x end low
    const Quat q{std::cos(half), 0.0f, 0.0f, std::sin(half)};
    s.rot[wood] = q;
    const Vec3 v0{0.4f, -2.0f, 0.0f};
    s.vel[wood] = v0;
    Context c(s);
    ASSERT_TRUE(bodyStep(c.t, ActorVisit{wood, true, true, false, false, dot(v0, v0)}));
    // The expectation, worked with the inertia as a matrix R diag(I^-1) R^T.
    const double cz = std::cos(2.0 * half), sz = std::sin(2.0 * half);
    const double R[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    const double inv[3] = {1, 4, 9};
    double M[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            M[a][b] = R[a][0] * inv[0] * R[b][0] + R[a][1] * inv[1] * R[b][1] + R[a][2] * inv[2] * R[b][2];
    double v[3] = {0.4, -2.0 - 0.16333333, 0.0};
    const double pos[3] = {500.0, 0.5 + v[1] * 0.016666666, 500.0};
    for (double& c : v) c *= 0.999;                   // the damping comes before the ground
    const double r[3] = {-0.5 * cz, -0.5 * sz, 0.0};  // the low end, from the centre
    const double depth = 0.0 - (pos[1] + r[1] - 0.25);
    ASSERT_GT(depth, 0.0);
    ASSERT_GT(pos[1] - r[1] - 0.25, 0.0);  // the high end is out of the ground
    // The stored normal of flat ground (two bytes) leans a little: take it as the ground gives it.
    const Vec3 nf = terrainNormalAt(s, static_cast<float>(pos[0] + r[0]), static_cast<float>(pos[2] + r[2]));
    const double n[3] = {nf.x, nf.y, nf.z};
    const auto cross3 = [](const double* x, const double* y, double* out) {
        out[0] = x[1] * y[2] - x[2] * y[1];
        out[1] = x[2] * y[0] - x[0] * y[2];
        out[2] = x[0] * y[1] - x[1] * y[0];
    };
    double rxn[3], t[3], txr[3];
    cross3(r, n, rxn);
    for (int a = 0; a < 3; ++a) t[a] = M[a][0] * rxn[0] + M[a][1] * rxn[1] + M[a][2] * rxn[2];
    cross3(t, r, txr);
    const double turning = n[0] * txr[0] + n[1] * txr[1] + n[2] * txr[2];
    const double vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];  // no spin yet
    const double j = -1.1 * vn / (2.0 + turning);
    double w[3];
    for (int a = 0; a < 3; ++a) {
        v[a] = (v[a] + j * 2.0 * n[a]) * 0.95;
        w[a] = t[a] * j * 0.95;
    }
    // The slide across n loses up to tan 30 degrees of the push along n.
    const double along = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    double across[3], speed = 0.0;
    for (int a = 0; a < 3; ++a) {
        across[a] = v[a] - along * n[a];
        speed += across[a] * across[a];
    }
    speed = std::sqrt(speed);
    const double lost = 0.57735027 * j * 2.0;
    for (int a = 0; a < 3; ++a) v[a] -= across[a] * (lost < speed ? lost / speed : 1.0);
    EXPECT_NEAR(s.vel[wood].x, v[0], 1e-4);
    EXPECT_NEAR(s.vel[wood].y, v[1], 1e-4);
    EXPECT_NEAR(s.ang_vel[wood].x, w[0], 1e-4);
    EXPECT_NEAR(s.ang_vel[wood].y, w[1], 1e-4);
    EXPECT_NEAR(s.ang_vel[wood].z, w[2], 1e-4);
    EXPECT_NEAR(s.pos[wood].y, pos[1] + depth * n[1], 1e-5);
}

}  // namespace

namespace {

using namespace bodies;

// What one tick does to a living man in the air, worked here in the rules' own order: gravity,
// the move, the spin zeroed, the damping; then at each end of each capsule that reaches into
// the ground (both placed before that capsule corrects anything) the push j = -1.1 vn / m with
// the inverse inertia in world axes, the velocity changed by (j n) times the inverse mass, the
// 0.95 friction and the whole depth; landing on an upward normal; then the ground rule.
struct Motion {
    Vec3 pos, vel, spin;
    bool freefall;
};

Vec3 perAxis(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

void pushOutOfGround(const State& s, const model::Model& m, Vec3 p, float radius, Motion& b) {
    const float h = terrain::heightAt(s, p.x, p.z);
    if (!(h >= p.y - radius)) return;
    const float depth = h - (p.y - radius);
    const Vec3 n = terrainNormalAt(s, p.x, p.z);
    const Vec3 r = p - b.pos;
    const float vn = dot(b.vel + cross(b.spin, r), n);
    if (vn <= 0.0f) {
        const float denom = m.inv_mass + dot(n, cross(perAxis(m.inv_inertia, cross(r, n)), r));
        if (denom != 0.0f) {
            const float j = -1.1f * vn / denom;
            const Vec3 jn{j * n.x, j * n.y, j * n.z};
            b.vel += jn * m.inv_mass;
            b.spin += perAxis(m.inv_inertia, cross(r, jn));
        }
    }
    b.vel *= 0.95f;
    b.spin *= 0.95f;
    b.pos += n * depth;
    if (n.y > 0.5f) b.freefall = false;
}

Motion livingManTick(const State& s, uint64_t slot) {
    const model::Model& m = s.models[s.actor_model[slot]];
    const Quat q = s.rot[slot];
    Motion b{s.pos[slot], s.vel[slot], {}, true};
    b.vel.y -= 0.16333333f;
    b.pos += b.vel * 0.016666666f;
    b.vel *= 0.999f;
    for (uint64_t k = 0; k < m.collider_count; ++k) {
        const math::collider::Capsule& c = s.colliders[m.colliders[k]].shape.capsule;
        const Vec3 a = b.pos + math::quat::rotate(q, c.a), e = b.pos + math::quat::rotate(q, c.b);
        pushOutOfGround(s, m, a, c.radius, b);
        pushOutOfGround(s, m, e, c.radius, b);
    }
    if (!b.freefall) {
        b.pos.y = terrain::heightAt(s, b.pos.x, b.pos.z) + 0.75f;
        b.vel = {b.vel.x * 0.9f, 0.0f, b.vel.z * 0.9f};
    }
    return b;
}

// A living man landing on a tilted plane, moving sideways, in several directions: the step
// gives the worked result bit for bit. A resting body's mends (the grip, the inertia turned
// with the body, the second end's smaller push) never reach a living agent.
TEST(PhysicsTick, ALivingManLandingOnATiltedPlaneExactly) {
    State& s = bodyState();
    slopeAlongX(s, 0.35f);
    const uint64_t model = registerGameModel(s, "data/obj/humanoid.bin", "humanoid");
    ASSERT_NE(model, 0u);
    const Vec3 sideways[] = {{1.3f, -2.0f, 2.9f},  {-2.7f, -1.1f, 0.45f}, {0.37f, -3.3f, -1.9f},
                             {3.1f, -0.6f, -0.2f}, {-0.9f, -2.6f, -3.4f}, {2.2f, -1.7f, 1.05f}};
    int landed = 0;
    for (uint64_t k = 0; k < std::size(sideways); ++k) {
        const float x = 3000.0f + 37.0f * static_cast<float>(k), z = 800.0f;
        const uint64_t man = place(s, 7 + k, Man, model, {x, 0.0f, z});
        const float yaw = 0.9f * static_cast<float>(k);
        s.rot[man] = {std::cos(yaw), 0.0f, std::sin(yaw), 0.0f};
        s.meta[man].set(game::Meta::kFreefall, true);
        BodyDrop{"man", man, 0.0f}.lift(s, 0.01f);
        s.vel[man] = sideways[k];
        const Motion want = livingManTick(s, man);
        Context c(s);
        ASSERT_TRUE(bodyStep(c.t, ActorVisit{man, true, false, false, false, dot(s.vel[man], s.vel[man])}));
        EXPECT_EQ(s.vel[man], want.vel) << k;
        EXPECT_EQ(s.pos[man], want.pos) << k;
        EXPECT_EQ(s.ang_vel[man], want.spin) << k;
        EXPECT_EQ(s.meta[man].has(game::Meta::kFreefall), want.freefall) << k;
        landed += want.freefall ? 0 : 1;
    }
    EXPECT_GT(landed, 0);
}

// A resting body lying with both ends on flat ground, moving apart from it (no push from the
// ground) and sliding across it just under or just over one tick of gravity along a 30 degree
// slope at its second end, after the damping and two frictions: under it stops, over it slides.
TEST(PhysicsTick, ASlideStopsJustUnderTheStickSpeed) {
    const float stick = 0.16333333f * 0.5f;  // sin 30 degrees
    for (float part : {0.99f, 1.01f}) {
        State& s = bodyState();
        slopeAlongX(s, 0.0f);
        const uint64_t wood = place(s, 20000, Wood, kLying, {500.0f, 0.2f, 500.0f});
        s.meta[wood].set(game::Meta::kFreefall, true);
        const Vec3 n = terrainNormalAt(s, 500.0f, 500.0f);
        const Vec3 across = normalize(cross(Vec3{1.0f, 0.0f, 0.0f}, n));
        const float slide = stick * part / (0.999f * 0.95f * 0.95f);
        s.vel[wood] = across * slide + n * 0.5f + Vec3{0.0f, 0.16333333f, 0.0f};
        Context c(s);
        ASSERT_TRUE(bodyStep(c.t, ActorVisit{wood, true, true, false, false, dot(s.vel[wood], s.vel[wood])}));
        const float left = dot(s.vel[wood], across);
        if (part < 1.0f)
            EXPECT_NEAR(left, 0.0f, 1e-6f);
        else
            EXPECT_NEAR(left, stick * part, 1e-4f);
    }
}

}  // namespace
