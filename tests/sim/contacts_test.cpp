#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "game/audio_state.h"
#include "sim/contacts.h"
#include "sim/particles.h"
#include "tests/sim/body_fixture.h"
#include "tests/support/fake_audio_backend.h"
#include "world/create.h"

namespace {

using namespace bodies;

TEST(Contacts, ClosestPointsOfTwoSegments) {
    struct Case {
        const char* name;
        Vec3 p1, d1, p2, d2;
        Vec3 on_first, on_second;
    };
    const Case cases[] = {
        {"crossing", {-1, 0, 0}, {2, 0, 0}, {0, 1, -1}, {0, 0, 2}, {0, 0, 0}, {0, 1, 0}},
        // Parallel: the first is taken at its middle, t follows from it.
        {"parallel", {0, 0, 0}, {2, 0, 0}, {0.5f, 1, 0}, {4, 0, 0}, {1, 0, 0}, {1, 1, 0}},
        {"parallel apart", {0, 0, 0}, {2, 0, 0}, {5, 1, 0}, {1, 0, 0}, {2, 0, 0}, {5, 1, 0}},
        {"end clamps", {0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {0, 1, 0}, {1, 0, 0}, {3, 1, 0}},
        {"coincident", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}},
        {"first is a point", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 4}, {1, 2, 3}, {0, 0, 3}},
        {"both points", {1, 2, 3}, {0, 0, 0}, {4, 5, 6}, {0, 0, 0}, {1, 2, 3}, {4, 5, 6}},
        {"point behind", {0, 0, -1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 4}, {0, 0, -1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SegmentPoints got = closestSegmentPoints(c.p1, c.d1, c.p2, c.d2);
        EXPECT_EQ(got.on_first, c.on_first) << c.name;
        EXPECT_EQ(got.on_second, c.on_second) << c.name;
    }
}

// Contacts that slot `i` records with the other bodies where they stand.
uint64_t contactsOf(State& s, uint64_t i) {
    Context c(s);
    const Result<bool> found = detectContacts(c.t, i);
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(*found, c.t.contact_count != 0);
    return c.t.contact_count;
}

TEST(Contacts, DetectionSkipRules) {
    const Vec3 at{200.0f, 1.0f, 200.0f};
    const Vec3 beside{200.3f, 1.0f, 200.0f};
    struct Case {
        const char* name;
        Kind kind_i;
        uint64_t slot_i;
        Kind kind_j;
        uint64_t slot_j;
        int owner;  // 0 none, 1 j owns i, 2 i owns j, 3 i owned by slot 9, not in use
        uint64_t model_j;
        uint64_t expected;
        int sleeper = 0;  // 1: j's awake bit clear, 2: j dead too
    };
    const Case cases[] = {
        {"two men, lower slot visits", Man, 3, Man, 5, 0, kUpright, 1},
        {"two men, higher slot visits", Man, 5, Man, 3, 0, kUpright, 0},
        {"arrow against a lower slot", Arrow, 20001, Man, 5, 0, kUpright, 1},
        {"fireball against a lower slot", Fireball, 20001, Man, 5, 0, kUpright, 0},
        {"fireball against a higher slot", Fireball, 20001, Wood, 20002, 0, kUpright, 1},
        {"arrow and its shooter", Arrow, 20001, Man, 5, 1, kUpright, 0},
        {"shooter and its arrow", Man, 5, Arrow, 20001, 2, kUpright, 0},
        {"arrow of another shooter", Arrow, 20001, Man, 5, 3, kUpright, 1},
        {"man against a lower tree", Man, 16000, Tree, 20001, 0, kTrunk, 1},
        {"wood against a lower chest", Wood, 30000, Chest, 20001, 0, kUpright, 1},
        {"other body without colliders", Man, 3, Man, 5, 0, kBare, 0},
        {"an explosion is a body too", Man, 3, Explosion, 20001, 0, kUpright, 1},
        {"the empty row is not physical", Man, 3, none, 20001, 0, kUpright, 0},
        // A lower slot that sleeps has no visit of its own, so the higher one tests it.
        {"wood against a lower sleeping wood", Wood, 20002, Wood, 20001, 0, kUpright, 1, 1},
        {"man against a lower sleeping corpse", Man, 5, Man, 3, 0, kUpright, 1, 2},
        {"man against a lower living man, awake bit clear", Man, 5, Man, 3, 0, kUpright, 0, 1},
    };
    for (const Case& c : cases) {
        State& s = bodyState();
        place(s, c.slot_i, c.kind_i, kUpright, at);
        place(s, c.slot_j, c.kind_j, c.model_j, beside);
        if (c.owner == 1) s.res[c.slot_i].owner = game::ActorRef::to(c.slot_j);
        if (c.owner == 2) s.res[c.slot_j].owner = game::ActorRef::to(c.slot_i);
        if (c.owner == 3) s.res[c.slot_i].owner = game::ActorRef::to(9);
        if (c.sleeper != 0) s.meta[c.slot_j].set(game::Meta::kAwake, false);
        if (c.sleeper == 2) s.res[c.slot_j].health = 0;
        Context ctx(s);
        EXPECT_TRUE(detectContacts(ctx.t, c.slot_i).has_value());
        EXPECT_EQ(ctx.t.contact_count, c.expected) << c.name;
    }
}

TEST(Contacts, NoContactWithoutColliderOrBeyondTheKindRadii) {
    State& s = bodyState();
    place(s, 3, Man, kBare, {200.0f, 1.0f, 200.0f});
    place(s, 5, Man, kUpright, {200.3f, 1.0f, 200.0f});
    EXPECT_EQ(contactsOf(s, 3), 0u);
    // Capsules that would overlap, but the kinds' radii (0.75 + 0.75) keep them apart.
    State& t = bodyState();
    place(t, 3, Man, kLying, {200.0f, 1.0f, 200.0f});
    place(t, 5, Man, kLying, {201.5f, 1.0f, 200.0f});
    t.colliders[t.models[kLying].colliders[0]].shape.capsule.radius = 0.9f;
    EXPECT_EQ(contactsOf(t, 3), 0u);
    // A lying body (here the dead one) reaches as far as its capsules.
    t.res[5].health = 0;
    EXPECT_EQ(contactsOf(t, 3), 1u);
}

TEST(Contacts, AFreedSlotLeftInTheGridIsNoBody) {
    State& s = bodyState();
    place(s, 3, Man, kUpright, {200.0f, 1.0f, 200.0f});
    place(s, 5, Man, kUpright, {200.3f, 1.0f, 200.0f});
    Context c(s);
    s.meta[5].setFlags(0);  // removed after the grid was built
    EXPECT_EQ(*detectContacts(c.t, 3), false);
}

TEST(Contacts, OnePerOverlappingCapsulePairInLoopOrder) {
    State& s = bodyState();
    addCapsuleModel(s, kLying, {0.0f, 0.3f, 0.0f}, {0.0f, 0.4f, 0.0f}, 0.25f, 2.0f);  // a second capsule
    place(s, 3, Man, kLying, {200.0f, 1.0f, 200.0f});
    place(s, 5, Man, kUpright, {200.3f, 1.0f, 200.0f});
    Context c(s);
    ASSERT_TRUE(detectContacts(c.t, 3));
    ASSERT_EQ(c.t.contact_count, 2u);
    EXPECT_EQ(c.t.contacts[0].point_a.y, 1.0f);  // the lying capsule first
    EXPECT_EQ(c.t.contacts[1].point_a.x, 200.0f);
}

// A contact between a (moving along -x at speed) and b, touching at a's position.
Contact headOn(const State& s, uint64_t a, uint64_t b) {
    return Contact{a, b, 0.1f, {1.0f, 0.0f, 0.0f}, s.pos[a], s.pos[a] - Vec3{0.1f, 0.0f, 0.0f}};
}

TEST(Contacts, AnArrowHeadOnIntoAManHurtsItAndRebounds) {
    State& s = bodyState();
    const uint64_t man = place(s, 5, Man, kUpright, {100.0f, 1.0f, 100.0f});
    const uint64_t arrow = place(s, 20000, Arrow, kLying, {100.3f, 1.0f, 100.0f});
    s.vel[arrow] = {-30.0f, 0.0f, 0.0f};
    Context c(s);
    c.t.contacts[c.t.contact_count++] = headOn(s, arrow, man);
    s.meta[man].set(game::Meta::kAwake, false);
    ASSERT_TRUE(resolveContacts(c.t));
    EXPECT_EQ(s.res[man].health, 66);
    EXPECT_EQ(s.res[man].hurt, 34);
    EXPECT_EQ(s.res[arrow].health, 100);
    // Impact speed -30, both lever arms along the normal: J = 45 / (2 + 0.5).
    const float j = -1.5f * -30.0f / (2.0f + 0.5f);
    EXPECT_EQ(s.vel[arrow].x, -30.0f + j * 2.0f);
    EXPECT_EQ(s.vel[man].x, 0.0f - j * 0.5f);
    EXPECT_EQ(s.ang_vel[man], (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(s.pos[arrow].x, 100.3f + 0.105f * 2.0f / 2.5f, 1e-5f);
    EXPECT_NEAR(s.pos[man].x, 100.0f - 0.105f * 0.5f / 2.5f, 1e-5f);
    EXPECT_TRUE(s.meta[man].has(game::Meta::kAwake));
    EXPECT_TRUE(s.meta[arrow].has(game::Meta::kAwake));
    EXPECT_EQ(s.res[arrow].spawn_mark, 0);  // it has hurt: from the next tick on it only pushes
    // The next tick: the arrow still moving into the man pushes him and wakes him, unhurt.
    s.vel[arrow] = {-30.0f, 0.0f, 0.0f};
    s.vel[man] = {0.0f, 0.0f, 0.0f};
    s.res[man].hurt = 0;
    s.meta[man].set(game::Meta::kAwake, false);
    c.t.contact_count = 0;
    c.t.contacts[c.t.contact_count++] = headOn(s, arrow, man);
    ASSERT_TRUE(resolveContacts(c.t));
    EXPECT_EQ(s.res[man].health, 66);
    EXPECT_EQ(s.res[man].hurt, 0);
    EXPECT_EQ(s.vel[man].x, 0.0f - j * 0.5f);
    EXPECT_TRUE(s.meta[man].has(game::Meta::kAwake));
}

// Every hard contact of the arrow's first hurting tick hurts, whoever it strikes; the mark is
// spent only after the tick's last contact. (Bodies that no impulse moves keep the arrow's
// impact speed from one contact to the next.)
TEST(Contacts, AnArrowHurtsWithEveryContactOfItsFirstHurtingTick) {
    State& s = bodyState();
    for (uint64_t m : {kUpright, kLying}) {
        s.models[m].inv_mass = 0.0f;
        s.models[m].inv_inertia = {0.0f, 0.0f, 0.0f};
    }
    const uint64_t man = place(s, 5, Man, kUpright, {100.0f, 1.0f, 100.0f});
    const uint64_t other = place(s, 6, Man, kUpright, {100.0f, 1.0f, 100.0f});
    const uint64_t arrow = place(s, 20000, Arrow, kLying, {100.3f, 1.0f, 100.0f});
    s.vel[arrow] = {-30.0f, 0.0f, 0.0f};
    Context c(s);
    for (uint64_t target : {man, man, other}) c.t.contacts[c.t.contact_count++] = headOn(s, arrow, target);
    ASSERT_TRUE(resolveContacts(c.t));
    EXPECT_EQ(s.res[man].health, 32);
    EXPECT_EQ(s.res[man].hurt, 68);
    EXPECT_EQ(s.res[other].health, 66);
    EXPECT_EQ(s.res[arrow].spawn_mark, 0);
}

TEST(Contacts, AManWalkingIntoATreeTakesTheWholeSeparation) {
    State& s = bodyState();
    const uint64_t tree = place(s, 20000, Tree, kTrunk, {100.0f, 0.0f, 100.0f});
    const uint64_t man = place(s, 5, Man, kUpright, {101.2f, 0.75f, 100.0f});
    s.vel[man] = {-2.0f, 0.0f, 0.0f};
    Context c(s);
    ASSERT_TRUE(detectContacts(c.t, man));
    ASSERT_EQ(c.t.contact_count, 1u);
    const Contact k = c.t.contacts[0];
    EXPECT_EQ(k.normal, (Vec3{1.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(k.depth, 0.05f, 1e-5f);
    ASSERT_TRUE(resolveContacts(c.t));
    EXPECT_EQ(s.pos[tree], (Vec3{100.0f, 0.0f, 100.0f}));
    EXPECT_EQ(s.pos[man].x, 101.2f + k.depth * 1.05f);
    EXPECT_GT(s.vel[man].x, 0.0f);   // bounced
    EXPECT_LT(s.vel[tree].x, 0.0f);  // kept by the tree, never used to move it
}

// A piece of wood meeting another that sleeps, or lies awake but slow. Slower than a hard hit,
// the other lies still: it is not woken or moved, and the moving one takes the whole separation
// and loses its speed into it (the impulse by its inverse mass alone, turning nothing); resting
// on it, its slow slide stops; pressed from the side or below, it is held where it is. A hard hit
// wakes the sleeper and shares both as between any two bodies.
TEST(Contacts, ABodyLyingStillMetGentlyIsNotMovedAHardHitWakesIt) {
    struct Case {
        const char* name;
        Vec3 normal, vel;
        bool below_awake;
        Vec3 below_vel;
        bool still;
        Vec3 after;
    };
    const Vec3 up{0.0f, 1.0f, 0.0f}, side{1.0f, 0.0f, 0.0f};
    const Case cases[] = {
        {"from above, sliding slowly", up, {0.05f, -0.5f, 0.0f}, false, {}, true, {0.0f, 0.0f, 0.0f}},
        {"from above, sliding fast",
         up,
         {0.6f, -0.5f, 0.0f},
         false,
         {},
         true,
         {0.6f - 0.57735027f * 0.5f, 0.0f, 0.0f}},
        {"from above, just under a hard hit", up, {0.0f, -1.0f, 0.0f}, false, {}, true, {0.0f, 0.0f, 0.0f}},
        {"from the side, held", side, {-0.5f, -0.16f, 0.3f}, false, {}, true, {0.0f, 0.0f, 0.0f}},
        {"onto a slow body awake", up, {0.0f, -0.5f, 0.0f}, true, {0.05f, 0.0f, 0.0f}, true, {0.0f, 0.0f, 0.0f}},
        {"onto a body awake, not slow", up, {0.0f, -0.5f, 0.0f}, true, {0.07f, 0.0f, 0.0f}, false, {}},
        {"a hard hit", up, {0.05f, -2.0f, 0.0f}, false, {}, false, {}},
    };
    for (const Case& k : cases) {
        State& s = bodyState();
        const Vec3 low{300.0f, 0.25f, 300.0f};
        const Vec3 high = low + k.normal * 0.4f;
        const uint64_t below = place(s, 20000, Wood, kLying, low);
        const uint64_t above = place(s, 20001, Wood, kLying, high);
        s.meta[below].set(game::Meta::kAwake, k.below_awake);
        s.vel[below] = k.below_vel;
        s.vel[above] = k.vel;
        Context c(s);
        c.t.contacts[c.t.contact_count++] = Contact{above, below, 0.1f, k.normal, high, low};
        ASSERT_TRUE(resolveContacts(c.t));
        EXPECT_TRUE(s.meta[above].has(game::Meta::kAwake)) << k.name;
        if (!k.still) {
            EXPECT_TRUE(s.meta[below].has(game::Meta::kAwake)) << k.name;
            EXPECT_NE(s.pos[below], low) << k.name;
            continue;
        }
        EXPECT_EQ(s.meta[below].has(game::Meta::kAwake), k.below_awake) << k.name;
        EXPECT_EQ(s.pos[below], low) << k.name;
        EXPECT_EQ(s.vel[below], k.below_vel) << k.name;
        EXPECT_NEAR(s.vel[above].x, k.after.x, 1e-6f) << k.name;
        EXPECT_NEAR(s.vel[above].y, k.after.y, 1e-6f) << k.name;
        EXPECT_NEAR(s.vel[above].z, k.after.z, 1e-6f) << k.name;
        EXPECT_EQ(s.ang_vel[above], (Vec3{0.0f, 0.0f, 0.0f})) << k.name;
        EXPECT_EQ(s.pos[above], high + k.normal * (0.1f * 1.05f)) << k.name;
    }
}

TEST(Contacts, ACoincidentPairPushesStraightUp) {
    State& s = bodyState();
    place(s, 3, Wood, kUpright, {300.0f, 1.0f, 300.0f});
    place(s, 4, Wood, kUpright, {300.0f, 1.0f, 300.0f});
    Context c(s);
    ASSERT_TRUE(detectContacts(c.t, 3));
    ASSERT_EQ(c.t.contact_count, 1u);
    EXPECT_EQ(c.t.contacts[0].normal, (Vec3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(c.t.contacts[0].depth, 0.5f);
}

// A hard hit (impact speed 2) at `from_camera` units from the camera; returns the particles made
// and whether the tick generator moved.
struct HitResult {
    uint64_t particles;
    bool drew;
    uint32_t thumps;
};
audio::FakeBackend& fake() {
    static audio::FakeBackend* made = new audio::FakeBackend{};
    return *made;
}
AudioState* fakeAudio() {
    fake() = audio::FakeBackend{};
    static AudioState* a = *startAudio(fake().backend());
    fake().clearCalls();
    return a;
}
uint32_t thumpsStarted() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < fake().call_count; ++i)
        if (fake().calls[i].op == audio::Op::soundInitFromFile &&
            std::string(fake().calls[i].path) == "src/data/snd/thump.wav")
            ++n;
    return n;
}
HitResult hardHitAt(float from_camera, uint64_t particles_before) {
    State& s = bodyState();
    s.audio = fakeAudio();
    const uint64_t a = place(s, 3, Wood, kUpright, {400.0f, 1.0f, 400.0f});
    const uint64_t b = place(s, 4, Wood, kUpright, {399.9f, 1.0f, 400.0f});
    s.vel[a] = {-2.0f, 0.0f, 0.0f};
    s.camera_pos = s.pos[a] + Vec3{0.0f, 0.0f, from_camera};
    s.particle_count = particles_before;
    Context c(s);
    c.t.contacts[c.t.contact_count++] = headOn(s, a, b);
    const rng::Xoshiro256 before = c.t.random;
    EXPECT_TRUE(resolveContacts(c.t));
    return {s.particle_count - particles_before, before.s[0] != c.t.random.s[0], thumpsStarted()};
}

TEST(Contacts, HardHitsRaiseDustNearTheCamera) {
    const HitResult near = hardHitAt(10.0f, 0);
    EXPECT_EQ(near.particles, 10u);
    EXPECT_EQ(near.thumps, 1u);
    const HitResult nearly_full = hardHitAt(10.0f, kParticleCapacity - 3);
    EXPECT_EQ(nearly_full.particles, 3u);
    const HitResult thump_only = hardHitAt(55.0f, 0);  // within 60 the pitch is still drawn
    EXPECT_EQ(thump_only.particles, 0u);
    EXPECT_TRUE(thump_only.drew);
    EXPECT_EQ(thump_only.thumps, 1u);
    const HitResult far = hardHitAt(61.0f, 0);
    EXPECT_EQ(far.particles, 0u);
    EXPECT_FALSE(far.drew);
    EXPECT_EQ(far.thumps, 0u);
}

TEST(Contacts, DustDrawsTheBallBeforeTheLife) {
    State& s = bodyState();
    s.audio = fakeAudio();
    const uint64_t a = place(s, 3, Wood, kUpright, {400.0f, 1.0f, 400.0f});
    const uint64_t b = place(s, 4, Wood, kUpright, {399.9f, 1.0f, 400.0f});
    s.vel[a] = {-2.0f, 0.0f, 0.0f};
    s.camera_pos = s.pos[a];
    Context c(s);
    const Contact hit = headOn(s, a, b);
    c.t.contacts[c.t.contact_count++] = hit;
    rng::Xoshiro256 g = c.t.random;
    ASSERT_TRUE(resolveContacts(c.t));
    const float pitch = 0.8f + 0.4f * rng::randomFloat(g);
    ASSERT_EQ(thumpsStarted(), 1u);
    for (uint32_t i = 0; i < fake().call_count; ++i) {
        if (fake().calls[i].op == audio::Op::soundSetPitch) {
            EXPECT_EQ(fake().calls[i].value[0], pitch);
        }
        if (fake().calls[i].op == audio::Op::soundSetPosition) {
            EXPECT_EQ(fake().calls[i].value[0], hit.point_a.x - s.camera_pos.x);  // the camera sits on a
            EXPECT_EQ(fake().calls[i].value[2], 0.0f);
        }
    }
    const Vec3 ball = randomInBall(g);
    const float life = 1.0f + rng::randomFloat(g);
    ASSERT_GE(s.particle_count, 1u);
    EXPECT_EQ(s.particles[0].life, life);
    EXPECT_EQ(s.particles[0].vel, (ball + Vec3{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(s.particles[0].type, 2);
    const Vec3 ball_b = randomInBall(g);
    EXPECT_EQ(s.particles[1].vel, (ball_b - Vec3{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(s.particles[0].pos, hit.point_a);
    EXPECT_EQ(s.particles[1].pos, hit.point_b);
}

TEST(Contacts, RestingCountsSlowTicks) {
    State& s = bodyState();
    place(s, 3, Wood, kUpright, {400.0f, 1.0f, 400.0f});
    s.vel[3] = {0.059f, -0.059f, 0.059f};
    s.res[3].stamina = 45;
    for (int k = 0; k < 44; ++k) restingRule(s, 3);
    EXPECT_TRUE(s.meta[3].has(game::Meta::kAwake));
    restingRule(s, 3);
    EXPECT_FALSE(s.meta[3].has(game::Meta::kAwake));
    EXPECT_EQ(s.res[3].stamina, 46);
    s.vel[3].y = 0.06f;
    restingRule(s, 3);
    EXPECT_EQ(s.res[3].stamina, 45);
    s.vel[3].y = std::nanf("");
    s.res[3].stamina = 1;
    restingRule(s, 3);
    EXPECT_EQ(s.res[3].stamina, 45);  // not a number is never slow
}

}  // namespace

namespace {

// A flat model (mass 0) has an infinite inverse mass: it is taken as 0, so neither the
// impulse nor the separation can produce a number that is not finite.
TEST(Contacts, AnInfiniteInverseMassMovesNothingAndMakesNoNaN) {
    State& s = bodyState();
    s.models[kLying].inv_mass = std::numeric_limits<float>::infinity();
    EXPECT_EQ(usableInverseMass(s.models[kLying]), 0.0f);
    const uint64_t flat = place(s, 3, Wood, kLying, {300.0f, 1.0f, 300.0f});
    const uint64_t other = place(s, 4, Wood, kUpright, {300.2f, 1.0f, 300.0f});
    s.vel[flat] = {1.0f, 0.0f, 0.0f};
    Context c(s);
    ASSERT_TRUE(detectContacts(c.t, flat));
    ASSERT_EQ(c.t.contact_count, 1u);
    ASSERT_TRUE(resolveContacts(c.t));
    for (uint64_t i : {flat, other}) {
        EXPECT_TRUE(std::isfinite(s.vel[i].x) && std::isfinite(s.pos[i].x)) << i;
        EXPECT_TRUE(std::isfinite(s.ang_vel[i].y)) << i;
    }
    EXPECT_EQ(s.vel[flat].x, 1.0f);  // no impulse moves it
    // Two bodies that no impulse moves share the separation evenly.
    s.models[kUpright].inv_mass = 0.0f;
    const Vec3 before_flat = s.pos[flat], before_other = s.pos[other];
    ASSERT_TRUE(resolveContacts(c.t));
    EXPECT_NEAR(before_flat.x - s.pos[flat].x, s.pos[other].x - before_other.x, 1e-6f);
}

}  // namespace

namespace {

using namespace bodies;

// An arrow hurts when the impact speed is below -3, strictly, in either place of the contact.
TEST(Contacts, AnArrowHurtsOnlyBelowAnImpactSpeedOfMinusThree) {
    struct Case {
        bool arrow_first;
        float speed;
        uint8_t health;
    } cases[] = {{true, 3.0f, 100}, {true, 3.0002f, 66}, {false, 3.0f, 100}, {false, 3.0002f, 66}};
    for (const Case& c : cases) {
        State& s = bodyState();
        const uint64_t man = place(s, 5, Man, kUpright, {100.0f, 1.0f, 100.0f});
        // The normal points from the second body toward the first: +x.
        const uint64_t arrow = place(s, 20000, Arrow, kLying, {c.arrow_first ? 100.3f : 99.7f, 1.0f, 100.0f});
        s.vel[arrow] = {c.arrow_first ? -c.speed : c.speed, 0.0f, 0.0f};
        Context ctx(s);
        ctx.t.contacts[ctx.t.contact_count++] = c.arrow_first ? headOn(s, arrow, man) : headOn(s, man, arrow);
        ASSERT_TRUE(resolveContacts(ctx.t));
        EXPECT_EQ(s.res[man].health, c.health) << c.arrow_first << " " << c.speed;
    }
}

// A Fireball that touches a body is spent, whichever place of the contact it has.
TEST(Contacts, AFireballTouchingABodyIsSpent) {
    for (bool fireball_first : {true, false}) {
        State& s = bodyState();
        const uint64_t man = place(s, 5, Man, kUpright, {100.0f, 1.0f, 100.0f});
        const uint64_t ball = place(s, 20000, Fireball, kLying, {100.3f, 1.0f, 100.0f});
        Context ctx(s);
        ctx.t.contacts[ctx.t.contact_count++] = fireball_first ? headOn(s, ball, man) : headOn(s, man, ball);
        ASSERT_TRUE(resolveContacts(ctx.t));
        EXPECT_EQ(s.res[ball].health, 0) << fireball_first;
        EXPECT_EQ(s.res[man].health, 100) << fireball_first;
    }
}

// Both lever arms are taken from point_a: a spinning second body whose own closest point lies
// elsewhere still meets the first at point_a, and the impulse turns both about it.
TEST(Contacts, TheImpulseTurnsBothBodiesAboutPointA) {
    State& s = bodyState();
    s.models[kUpright].inv_inertia = {1.0f, 2.0f, 3.0f};
    const uint64_t a = place(s, 5, Man, kUpright, {100.0f, 1.0f, 100.0f});
    const uint64_t b = place(s, 6, Man, kUpright, {99.0f, 1.0f, 100.0f});
    s.vel[a] = {-1.0f, 0.0f, 0.0f};
    s.ang_vel[b] = {0.0f, 0.0f, 2.0f};
    const Vec3 pa{99.6f, 1.3f, 100.1f}, pb{99.4f, 0.8f, 100.1f};
    Context ctx(s);
    ctx.t.contacts[ctx.t.contact_count++] = Contact{a, b, 0.05f, {1.0f, 0.0f, 0.0f}, pa, pb};
    ASSERT_TRUE(resolveContacts(ctx.t));
    // r_a = (-0.4, 0.3, 0.1), r_b = (0.6, 0.3, 0.1); w_b x r_b = (-0.6, 1.2, 0): vn = -1 - (-0.6).
    const double vn = -1.0 + 0.6;
    const double ra[3] = {-0.4, 0.3, 0.1}, rb[3] = {0.6, 0.3, 0.1};
    const double inv[3] = {1, 2, 3};
    // n = x: r x n = (0, r.z, -r.y); n . ((I^-1 (r x n)) x r) = I_y r_z^2 + I_z r_y^2.
    const auto turning = [&](const double* r) { return inv[1] * r[2] * r[2] + inv[2] * r[1] * r[1]; };
    const double k = 0.5 + 0.5 + turning(ra) + turning(rb);
    const double j = -1.5 * vn / k;
    EXPECT_NEAR(s.vel[a].x, -1.0 + j * 0.5, 1e-5);
    EXPECT_NEAR(s.vel[b].x, -j * 0.5, 1e-5);
    EXPECT_NEAR(s.ang_vel[a].y, inv[1] * ra[2] * j, 1e-5);
    EXPECT_NEAR(s.ang_vel[a].z, -inv[2] * ra[1] * j, 1e-5);
    EXPECT_NEAR(s.ang_vel[b].y, -inv[1] * rb[2] * j, 1e-5);
    EXPECT_NEAR(s.ang_vel[b].z, 2.0 + inv[2] * rb[1] * j, 1e-5);
}

}  // namespace

namespace {

using namespace bodies;

// A body looks for others in the nine cells around it in the order (-1,-1), (-1,0), (-1,1),
// (0,-1), ..., (1,1), as the grid lists them: trees listed one in each cell, all moved next to
// the man before he looks, are met in that order.
TEST(Contacts, DetectionTakesTheNineCellsInOrder) {
    State& s = bodyState();
    const Vec3 at{200.0f, 1.0f, 200.0f};  // cell (12, 12)
    const uint64_t man = place(s, 3, Man, kUpright, at);
    uint64_t slot = 20000;
    uint64_t in_cell_order[9];
    // Slots given so that slot order differs from the cell order.
    const int order_of_slots[9] = {4, 0, 7, 2, 8, 5, 1, 3, 6};
    for (int k = 0; k < 9; ++k) {
        const int cell = order_of_slots[k];
        const float dx = static_cast<float>(cell / 3 - 1), dz = static_cast<float>(cell % 3 - 1);
        in_cell_order[cell] = place(s, slot++, Tree, kTrunk, {at.x + 16.0f * dx, -5.0f, at.z + 16.0f * dz});
    }
    Context c(s);  // the grid lists the trees where they stand now
    for (uint64_t tree : in_cell_order) s.pos[tree] = at + Vec3{0.5f, -5.0f, 0.0f};
    const Result<bool> found = detectContacts(c.t, man);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(c.t.contact_count, 9u);
    for (uint64_t k = 0; k < 9; ++k) EXPECT_EQ(c.t.contacts[k].b, in_cell_order[k]) << k;
}

}  // namespace
