/*
 * Checks how actors die and what explosions do. It covers explosionStrength, explosionStep,
 * deathStep and fireballTrail called directly, and simulationTick for whole ticks. Each test
 * starts from freshWorld, places actors through placeActor and builds its TickContext over the
 * shared grid. A test that runs explosionStep must fill that grid from its own state first,
 * because the step finds nearby bodies through the grid. Random use is checked by counting how
 * many draws the tick's generator gave, or by replaying the same draws through tickGenerator.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/deaths.h"
#include "sim/particles.h"
#include "tests/support/heard_effect.h"
#include "tests/support/sim_world.h"
#include "tests/support/test_state.h"

namespace {

// Camera parked far from every test site, so effects gated by camera distance stay off until a
// test moves the camera close.
constexpr Vec3 kFar{5000.0f, 500.0f, 5000.0f};
constexpr uint64_t kBodyModel = 3;

// Created on first use and never deleted, so every test shares one grid and must refill it for its
// own state before anything reads it.
CollisionGrid& grid() {
    static CollisionGrid* g = new CollisionGrid;
    return *g;
}

TickContext context(State& s) { return tickContext(s, &grid()); }

// Builds the visit the step functions take for one slot, with the remaining fields the same for
// every call.
ActorVisit visit(uint64_t slot) { return ActorVisit{slot, true, false, false, false, 0.0f}; }

// Models "wood" (1), "ball" (2) and an upright capsule body (3) of radius 1 and mass 2.
State& freshWorld() {
    State& s = resetTestState();
    s.camera_pos = kFar;
    nameModel(s, 1, "wood");
    nameModel(s, 2, "ball");
    nameModel(s, kBodyModel, "body");
    // One capsule whose axis runs from y -0.5 to 0.5 with radius 0.5, so the body spans y -1 to 1
    // around its position.
    s.colliders[0] = {math::collider::Collider::kCapsule, {.capsule = {{0, -0.5f, 0}, {0, 0.5f, 0}, 0.5f}}};
    s.collider_count = 1;
    model::Model& m = s.models[kBodyModel];
    m.colliders[0] = 0;
    m.collider_count = 1;
    m.radius = 1.0f;
    // Inverse mass 0.5, a mass of 2; every explosion push in these tests is scaled by this 0.5.
    m.inv_mass = 0.5f;
    return s;
}

// Bodies default to the capsule model; trees pass model 0 and explosions or fireballs pass model
// 2.
uint64_t place(State& s, Kind kind, Vec3 pos, uint64_t model = kBodyModel) {
    return placeActor(s, kind, pos, model);
}

TEST(Explosion, StrengthByDistance) {
    // The argument is the squared distance: d = 2 gives (4 - 5) / -5 = 0.2, and at d = 2.3 the
    // square 5.29 is past 5, so the strength is 0.
    const std::pair<float, float> cases[] = {{0.0f, 1.0f}, {2.0f, 0.2f}, {2.3f, 0.0f}, {10.0f, 0.0f}};
    for (auto [d, e] : cases) EXPECT_FLOAT_EQ(explosionStrength(d * d), e) << d;
}

TEST(Explosion, FirstVisitPushesAndHurtsNearBodies) {
    struct Case {
        const char* name;
        Kind kind;
        Vec3 offset;
        uint8_t health;
        bool pushed;
    } cases[] = {
        {"man at the centre", Man, {0, 0, 0}, 66, false},  // d = 0: no direction to push along
        {"man at 2", Man, {2, 0, 0}, 94, true},           {"man at 2.3", Man, {2.3f, 0, 0}, 100, false},
        {"wood at 1", Wood, {0, 1, 0}, 100, true},        {"man out of reach", Man, {0, 6.0f, 0}, 100, false},
    };
    // Damage is trunc(34 × strength). At d = 0 that is 34, leaving 66; at d = 2 it is trunc(6.8) =
    // 6, leaving 94. Wood at 1 is pushed but loses no health.
    for (const Case& c : cases) {
        State& s = freshWorld();
        const Vec3 centre{200, 30, 200};
        const uint64_t e = place(s, Explosion, centre, 2);
        const uint64_t j = place(s, c.kind, centre + c.offset);
        // The body starts asleep so the test can see whether the explosion wakes it.
        s.meta[j].set(game::Meta::kAwake, false);  // lying asleep
        fillCollisionGrid(s, grid());
        TickContext t = context(s);
        ASSERT_TRUE(explosionStep(t, visit(e)));
        EXPECT_EQ(s.res[j].health, c.health) << c.name;
        EXPECT_EQ(s.res[j].hurt, 100 - c.health) << c.name;
        const float e2 = explosionStrength(dot(c.offset, c.offset));
        // Expected push is offset × strength × radius² (1) × 3.141592 × inverse mass 0.5; at d = 2
        // that is 2 × 0.2 × 3.141592 × 0.5 ≈ 0.628 along x.
        const Vec3 push = c.offset * (e2 * 1.0f * 3.141592f) * 0.5f;
        EXPECT_EQ(s.vel[j], push) << c.name;
        EXPECT_EQ(length(s.vel[j]) > 0.0f, c.pushed) << c.name;
        EXPECT_EQ(s.meta[j].has(game::Meta::kAwake), e2 > 0.0f) << c.name;  // woken by what reaches it
        // The first visit moves the timer from 1 down to 0.95, one twentieth of the way.
        EXPECT_FLOAT_EQ(s.res[e].timer, 0.95f) << c.name;
    }
}

TEST(Explosion, ActsOnlyWhileItsTimerIsExactlyOne) {
    State& s = freshWorld();
    const uint64_t e = place(s, Explosion, {200, 30, 200}, 2);
    const uint64_t j = place(s, Man, {201, 30, 200});
    // The largest float below 1 already counts as a later visit, so the body stays unhurt.
    s.res[e].timer = 0.99999994f;
    fillCollisionGrid(s, grid());
    TickContext t = context(s);
    ASSERT_TRUE(explosionStep(t, visit(e)));
    EXPECT_EQ(s.res[j].health, 100);
}

TEST(Explosion, BurnsDownInTwentyVisits) {
    State& s = freshWorld();
    const uint64_t e = place(s, Explosion, {200, 30, 200}, 2);
    fillCollisionGrid(s, grid());
    TickContext t = context(s);
    for (int visitNo = 1; visitNo <= 20; ++visitNo) {
        ASSERT_EQ(s.res[e].health, 100) << visitNo;
        ASSERT_TRUE(explosionStep(t, visit(e)));
    }
    // The twentieth visit ends the timer at 0 and drops health to 0, which is what deathStep then
    // acts on.
    EXPECT_EQ(s.res[e].health, 0);
    EXPECT_EQ(s.res[e].timer, 0.0f);
    ASSERT_TRUE(deathStep(t, e));
    EXPECT_FALSE(s.meta[e].inUse());
    // The freed slot keeps its kind.
    EXPECT_EQ(s.meta[e].kind(), Explosion);
}

TEST(Deaths, FelledTreeLeavesSevenPiecesOfWood) {
    State& s = freshWorld();
    const Vec3 at{300, 40, 300};
    const uint64_t tree = place(s, Tree, at, 0);
    const Quat turned = lookRotation({1, 0, 0}, {0, 1, 0});
    s.rot[tree] = turned;
    s.res[tree].health = 0;
    // The following slots start with spin so the test can prove the new wood pieces are reset to
    // none.
    for (uint64_t k = 1; k <= 7; ++k) s.ang_vel[tree + k] = {1, 2, 3};
    TickContext t = context(s);
    ASSERT_TRUE(deathStep(t, tree));
    EXPECT_FALSE(s.meta[tree].inUse());
    // Across the pieces x alternates between -1 and -0.5, y climbs by 0.2 and z steps by 0.25 from
    // -1, wrapping back after -0.25.
    const Vec3 offsets[7] = {{-1, 0, -1},    {-0.5f, 0.2f, -0.75f}, {-1, 0.4f, -0.5f}, {-0.5f, 0.6f, -0.25f},
                             {-1, 0.8f, -1}, {-0.5f, 1.0f, -0.75f}, {-1, 1.2f, -0.5f}};
    for (uint64_t k = 0; k < 7; ++k) {
        const uint64_t w = tree + 1 + k;
        ASSERT_TRUE(s.meta[w].inUse()) << k;
        EXPECT_EQ(s.meta[w].kind(), Wood) << k;
        EXPECT_TRUE(s.meta[w].has(game::Meta::kFreefall)) << k;
        EXPECT_EQ(s.actor_model[w], 1u) << k;
        EXPECT_EQ(woodOffset(static_cast<int>(k)), offsets[k]) << k;
        // The offset is added without turning it by the tree's rotation; only the rotation itself
        // is copied onto each piece.
        EXPECT_EQ(s.pos[w], at + offsets[k]) << k;
        EXPECT_EQ(s.vel[w], (Vec3{0, 0, 0})) << k;
        EXPECT_EQ(s.ang_vel[w], (Vec3{0, 0, 0})) << k;
        EXPECT_EQ(s.rot[w], turned) << k;
    }
    // Exactly seven pieces: the eighth following slot stays free.
    EXPECT_FALSE(s.meta[tree + 8].inUse());
}

TEST(Deaths, FireballBurstsIntoAnExplosionAndFire) {
    struct Case {
        const char* name;
        float kCameraDistance;
        uint64_t particles_before;
        uint64_t made;
        int draws;  // pitch, then 3 + 1 per particle
    } cases[] = {
        {"near", 10.0f, 0, 100, 1 + 400},
        {"nearly full store", 10.0f, 4050, 46, 1 + 46 * 4},
        {"heard only", 55.0f, 0, 0, 1},
        {"far", 100.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        State& s = freshWorld();
        const Vec3 at{400, 50, 400};
        const uint64_t f = place(s, Fireball, at, 2);
        s.rot[f] = lookRotation({0, 0, 1}, {0, 1, 0});
        // The Fireball's velocity and the next slot's stale timer and spin are set so the test can
        // show the new Explosion inherits none of them.
        s.vel[f] = {5, 5, 5};
        s.res[f].health = 0;
        s.res[f + 1].timer = 0.3f;
        s.ang_vel[f + 1] = {1, 1, 1};
        s.particle_count = c.particles_before;
        s.camera_pos = at + Vec3{0, c.kCameraDistance, 0};
        TickContext t = context(s);
        ASSERT_TRUE(deathStep(t, f));
        EXPECT_FALSE(s.meta[f].inUse()) << c.name;
        const uint64_t e = f + 1;
        ASSERT_TRUE(s.meta[e].inUse()) << c.name;
        EXPECT_EQ(s.meta[e].kind(), Explosion) << c.name;
        EXPECT_FALSE(s.meta[e].has(game::Meta::kFreefall)) << c.name;
        EXPECT_EQ(s.res[e].timer, 1.0f) << c.name;
        EXPECT_EQ(s.actor_model[e], 2u) << c.name;
        EXPECT_EQ(s.pos[e], at) << c.name;
        EXPECT_EQ(s.vel[e], (Vec3{0, 0, 0})) << c.name;
        EXPECT_EQ(s.ang_vel[e], (Vec3{0, 0, 0})) << c.name;
        EXPECT_EQ(s.rot[e], s.rot[f]) << c.name;
        EXPECT_EQ(s.particle_count, c.particles_before + c.made) << c.name;
        // Passes only if the tick's generator advanced by exactly this many draws.
        EXPECT_TRUE(drewFromTick(t.random, s.tick, c.draws)) << c.name;
        for (uint64_t p = c.particles_before; p < s.particle_count; ++p) {
            EXPECT_EQ(s.particles[p].type, 1);
            EXPECT_EQ(s.particles[p].pos, at);
            EXPECT_TRUE(s.particles[p].life >= 1.0f && s.particles[p].life < 2.0f);
        }
    }
}

TEST(Deaths, OtherKindsAreRemovedWithNothingLeft) {
    // Explosion is listed as well: a finished explosion leaves nothing in the next slot either.
    for (Kind kind : {Wood, Arrow, Torch, Staff, Pants, Chest, Explosion}) {
        State& s = freshWorld();
        const uint64_t a = place(s, kind, {100, 10, 100});
        s.res[a].health = 0;
        TickContext t = context(s);
        ASSERT_TRUE(deathStep(t, a));
        EXPECT_FALSE(s.meta[a].inUse()) << int{kind};
        EXPECT_FALSE(s.meta[a + 1].inUse()) << int{kind};
    }
}

TEST(FireballTrail, TwoFireParticlesWithinFiftyUnits) {
    for (float distance : {10.0f, 55.0f}) {
        State& s = freshWorld();
        const Vec3 at{400, 50, 400};
        const uint64_t f = place(s, Fireball, at, 2);
        s.camera_pos = at + Vec3{distance, 0, 0};
        TickContext t = context(s);
        ASSERT_TRUE(fireballTrail(t, visit(f)));
        // Within 50 units the trail makes two particles, each from one ball draw of three values;
        // at 55 it makes none and draws nothing.
        ASSERT_EQ(s.particle_count, distance < 50.0f ? 2u : 0u);
        for (uint64_t p = 0; p < s.particle_count; ++p) {
            EXPECT_EQ(s.particles[p].life, 2.0f);
            EXPECT_EQ(s.particles[p].type, 1);
            // Each velocity is a point in the unit ball times 3, so its length stays under 3.
            EXPECT_LT(length(s.particles[p].vel), 3.0f);
        }
        EXPECT_TRUE(drewFromTick(t.random, s.tick, static_cast<int>(3 * s.particle_count)));
    }
}

}  // namespace

namespace {

// A burning-out Fireball in one slot and a Man standing beside it on the ground; the Explosion takes the slot
// after `cursor`. It acts on its first visit: in this tick when its slot comes after the Fireball's.
TEST(Explosion, ActsInTheSameTickOnlyFromAHigherSlot) {
    // With cursor 20200 the Explosion lands after the Fireball's slot and acts in that same tick.
    // With 16384 it lands before it and only acts on the next tick.
    const std::pair<uint64_t, int> cases[] = {{20200, 1}, {16384, 2}};  // explosion cursor, ticks
    for (auto [cursor, ticks] : cases) {
        State& s = freshWorld();
        s.actor_cursor = 20099;
        const uint64_t f = place(s, Fireball, {500, 0.75f, 500}, 2);
        s.res[f].health = 0;
        const uint64_t m = place(s, Man, {501, 0.75f, 500});  // standing: the ground rule keeps it there
        // Moving the cursor decides which slot the Explosion spawned by the dying Fireball will
        // take.
        s.actor_cursor = cursor;
        Arena arena = Arena::over(pageAllocator());
        for (int tick = 1; tick <= ticks; ++tick) {
            EXPECT_EQ(s.res[m].health, 100) << cursor;
            // The arena is reset before each tick so each tick starts from empty scratch memory.
            arena.reset();
            ASSERT_TRUE(simulationTick(s, arena.allocator()));
        }
        EXPECT_FALSE(s.meta[f].inUse());
        EXPECT_EQ(s.meta[cursor + 1].kind(), Explosion);
        // The Man stands 1 unit away: strength (1 - 5) / -5 = 0.8, damage trunc(27.2) = 27,
        // leaving 73.
        EXPECT_EQ(s.res[m].health, 100 - trunc(34.0f * explosionStrength(1.0f))) << cursor;
        arena.release();
    }
}

}  // namespace

namespace {

// A Fireball falling onto flat ground dies on touching it and bursts on its next visit.
TEST(Deaths, FireballThatTouchesTheGroundBursts) {
    State& s = freshWorld();
    // With the capsule model the ball's bottom starts 0.2 above the ground, so falling at 5 units
    // per tick reaches it within the ten ticks allowed.
    const uint64_t f = place(s, Fireball, {600, 0.8f, 600}, kBodyModel);
    s.meta[f].set(game::Meta::kFreefall, true);
    s.vel[f] = {0, -5, 0};
    Arena arena = Arena::over(pageAllocator());
    bool burst = false;
    for (int tick = 0; tick < 10 && !burst; ++tick) {
        arena.reset();
        ASSERT_TRUE(simulationTick(s, arena.allocator()));
        // The loop stops on the tick the slot is freed, so the next slot is checked right after
        // the burst.
        burst = !s.meta[f].inUse();
    }
    EXPECT_TRUE(burst);
    EXPECT_EQ(s.meta[f + 1].kind(), Explosion);
    EXPECT_TRUE(s.meta[f + 1].inUse());
    arena.release();
}

}  // namespace

namespace {

// The area effect finds its victims through the grid's nine cells around the explosion, as the
// grid lists them (where they stood when it was built), in and only in those cells, at the map's
// edges too. Every victim is moved to 1 unit from the centre before the explosion acts.
TEST(Explosion, ScansTheNineCellsAroundItThroughTheGrid) {
    struct Case {
        const char* name;
        Vec3 centre;
        float listed[4][2];  // x, z where each body is listed
        bool hurt[4];
    } cases[] = {
        {"neighbour cells",
         {200, 30, 200},
         {{185, 185}, {215, 215}, {185, 215}, {230, 200}},  // (-1,-1), (1,1), (-1,1), two columns away
         {true, true, true, false}},
        {"the last column",
         {8184, 30, 4000},
         {{8170, 4000}, {8180, 4010}, {8, 4020}, {20, 3980}},
         {true, true, false, false}},
        {"the first row", {300, 30, 8}, {{300, 8}, {290, 20}, {300, 8180}, {300, 40}}, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        State& s = freshWorld();
        const uint64_t e = place(s, Explosion, c.centre, 2);
        uint64_t bodies[4];
        for (int k = 0; k < 4; ++k) bodies[k] = place(s, Man, {c.listed[k][0], 30, c.listed[k][1]});
        // The grid records the positions each body was listed at; the bodies are moved only after
        // this.
        fillCollisionGrid(s, grid());
        for (int k = 0; k < 4; ++k) {
            const float a = 1.57f * static_cast<float>(k);
            // All four bodies end up 1 unit from the centre, so being hurt depends only on whether
            // their listed cell was among the nine scanned. The cases across the map edge show the
            // scan does not wrap.
            s.pos[bodies[k]] = c.centre + Vec3{std::cos(a), 0.0f, std::sin(a)};
        }
        TickContext t = context(s);
        ASSERT_TRUE(explosionStep(t, visit(e)));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s.res[bodies[k]].health < 100, c.hurt[k]) << c.name << " " << k;
    }
}

// The strength is (d2 + (-5)) / (-5) in single precision, then times the model's radius squared
// and 3.141592, the inverse mass and the offset; the damage is trunc(34 e). Distances where the
// other ways of writing it (1 - d2 / 5, full pi) give other bits.
TEST(Explosion, PushAndDamageToTheBit) {
    for (float x : {0.3f, 0.7f, 1.1f, 1.3f, 1.7f, 1.9f, 2.1f}) {
        State& s = freshWorld();
        s.models[kBodyModel].radius = 0.93f;
        const Vec3 centre{200, 30, 200};
        const uint64_t e = place(s, Explosion, centre, 2);
        const uint64_t j = place(s, Man, centre + Vec3{x, 0.0f, 0.0f});
        fillCollisionGrid(s, grid());
        TickContext t = context(s);
        ASSERT_TRUE(explosionStep(t, visit(e)));
        // Taken from the rounded float positions rather than from x, since 200 + x loses bits.
        const float dx = (centre.x + x) - centre.x;  // the offset as the positions give it
        const float strength = (dx * dx + -5.0f) / -5.0f;
        const float k = strength * (0.93f * 0.93f) * 3.141592f;
        EXPECT_EQ(s.vel[j].x, dx * k * 0.5f) << x;
        EXPECT_EQ(s.res[j].health, 100 - static_cast<int>(34.0f * strength)) << x;
    }
}

}  // namespace

namespace {

// The burst's fire and the trail: each particle's velocity from its own ball draw, the ball
// drawn before the life, after the sound's pitch; the burst sounds from the Fireball's place.
TEST(Deaths, BurstAndTrailParticlesByTheirDraws) {
    State& s = freshWorld();
    const audio::FakeBackend& fake = freshFakeAudio(s);
    const Vec3 at{400, 50, 400};
    s.camera_pos = at + Vec3{0, 10, 0};
    const uint64_t f = place(s, Fireball, at, 2);
    TickContext t = context(s);
    // The trail's six draws come first, then the burst continues from the same generator in
    // t.random.
    ASSERT_TRUE(fireballTrail(t, visit(f)));
    s.res[f].health = 0;
    ASSERT_TRUE(deathStep(t, f));
    ASSERT_EQ(s.particle_count, 102u);
    // Replays this tick's sequence from its start: two trail balls, then the pitch, then a ball
    // and a life for each burst particle.
    rng::Xoshiro256 g = tickGenerator(s.tick);
    for (uint64_t p = 0; p < 2; ++p) {
        EXPECT_EQ(s.particles[p].vel, randomInBall(g) * 3.0f) << p;
        EXPECT_EQ(s.particles[p].life, 2.0f);
    }
    const float pitch = 0.8f + 0.4f * rng::randomFloat(g);
    for (uint64_t p = 2; p < 102; ++p) {
        const Vec3 b = randomInBall(g);
        EXPECT_EQ(s.particles[p].life, 1.0f + rng::randomFloat(g)) << p;
        // Burst fire moves upward: the ball point raised by 1 on y, then scaled by 5.
        EXPECT_EQ(s.particles[p].vel, (b + Vec3{0, 1, 0}) * 5.0f) << p;
    }
    const HeardEffect heard = firstEffect(fake);
    EXPECT_EQ(heard.path, "src/data/snd/fireball.wav");
    // The sound is placed relative to the camera.
    EXPECT_EQ(heard.at, at - s.camera_pos);
    EXPECT_EQ(heard.volume, 1.5f);
    EXPECT_EQ(heard.pitch, pitch);
}

}  // namespace
