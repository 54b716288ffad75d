/*
 * Exercises the agent code of the simulation through its step functions. agentDecision sets
 * movement inputs, desired rotation and wander targets; turnToward turns a body by a bounded step;
 * agentMovement applies inputs, jumps, attacks, footsteps, animation and player facing. Each test
 * starts from resetTestState with the camera far off, places actors with placeActor, and builds a
 * TickContext for one tick. Effects gated by distance to the camera are checked through draws from
 * the tick's random generator and calls recorded by a fake audio backend. The last tests run whole
 * ticks through simulationTick to check which slots decide.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/audio_state.h"
#include "sim/agents.h"
#include "sim/deaths.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/heard_effect.h"
#include "tests/support/sim_world.h"
#include "tests/support/test_state.h"
#include "world/create.h"
#include "world/terrain.h"

namespace {

// Camera spot far from every test actor, so sounds, dust and the pitch draws they take stay off
// unless a test moves the camera.
constexpr Vec3 kFar{5000.0f, 500.0f, 5000.0f};

ActorVisit visit(uint64_t slot) { return ActorVisit{slot, true, false, false, true, 0.0f}; }

uint64_t spawnAgent(State& s, Kind kind, Vec3 pos) { return placeActor(s, kind, pos); }

// Resets the shared test state and returns it, so each case starts from the same world; model
// indices 1 and 2 are the ones spawned arrows and fireballs get in actor_model.
State& freshWorld() {
    State& s = resetTestState();
    s.camera_pos = kFar;
    nameModel(s, 1, "arrow");
    nameModel(s, 2, "ball");
    return s;
}

// Puts the agent on a MoveLoc activity with an arrival radius of 10 and no pending new target.
void wanderTo(game::Agent& a, Vec3 target, float speed) {
    a.activity.tag = game::Action::MoveLoc;
    a.activity.data.move_loc = {target, 10.0f, 0};
    a.speed = speed;
}

// Forward direction of a rotation: -z rotated by q.
Vec3 facing(Quat q) { return math::quat::rotate(q, {0.0f, 0.0f, -1.0f}); }

// The bee stands at (100, 0, 100) facing -z. A target ahead gives forward input equal to the
// speed; one at 90 degrees gives side input with the sign of its side; one behind gives neither.
// In every case desired_rot turns to face the target, and with no arrival the wander generator
// stays at the world seed.
TEST(AgentDecision, SteersTowardTheTargetByWhereItLies) {
    struct Case {
        const char* name;
        Vec3 target;
        float fwd, side;
        Vec3 dir;
    } cases[] = {
        {"ahead", {100, 0, 40}, 2.0f, 0.0f, {0, 0, -1}},
        {"right, at 90 degrees", {160, 0, 100}, 0.0f, 2.0f, {1, 0, 0}},
        {"left, at 90 degrees", {40, 0, 100}, 0.0f, -2.0f, {-1, 0, 0}},
        {"behind", {100, 0, 160}, 0.0f, 0.0f, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        State& s = freshWorld();
        const uint64_t a = spawnAgent(s, Bee, {100, 0, 100});
        wanderTo(s.agents[a], c.target, 2.0f);
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentDecision(t, visit(a)));
        EXPECT_NEAR(s.agents[a].move_fwd, c.fwd, 1e-6f) << c.name;
        EXPECT_NEAR(s.agents[a].move_side, c.side, 1e-6f) << c.name;
        const Vec3 f = facing(s.agents[a].desired_rot);
        EXPECT_NEAR(f.x, c.dir.x, 1e-6f) << c.name;
        EXPECT_NEAR(f.z, c.dir.z, 1e-6f) << c.name;
        EXPECT_EQ(s.agents[a].activity.data.move_loc.target, c.target) << c.name;
        EXPECT_EQ(std::memcmp(t.wander.s, rng::kWorldSeed.s, sizeof t.wander.s), 0) << c.name;
    }
}

// Heights that rise along x much faster than along z, so a height looked up with x and z
// swapped is far off.
void tiltedMap(State& s) {
    // Height grows by 0.25 per x step and 0.01 per z step.
    for (uint64_t z = 0; z < terrain::kSide; ++z)
        for (uint64_t x = 0; x < terrain::kSide; ++x)
            s.map.height.data[z * terrain::kSide + x] =
                0.25f * static_cast<float>(x) + 0.01f * static_cast<float>(z);
}

TEST(AgentDecision, ArrivalsTakeTheWanderTargetsInOrderEveryTick) {
    State& s = freshWorld();
    tiltedMap(s);
    // a is 4 units from its target and b is within 6 of its own, both inside the radius, so both
    // agents arrive.
    const uint64_t a = spawnAgent(s, Bee, {100, 0, 100});
    const uint64_t b = spawnAgent(s, Bee, {300, 0, 300});
    // Replays the wander generator from the world seed. The first arrival takes two draws, x then
    // z, each scaled by 8192, and the next arrival takes the next two; y is read from the tilted
    // map.
    rng::Xoshiro256 g = rng::kWorldSeed;
    Vec3 expected[2];
    for (Vec3& e : expected) {
        e.x = 8192.0f * rng::randomFloat(g);
        e.z = 8192.0f * rng::randomFloat(g);
        e.y = terrain::heightAt(s, e.x, e.z);
    }
    // Guards the setup: heights at (x, z) and (z, x) differ by more than 10, so a lookup with the
    // two swapped cannot pass.
    ASSERT_GT(std::fabs(expected[0].y - terrain::heightAt(s, expected[0].z, expected[0].x)), 10.0f);
    // Both ticks expect the same two targets, so each tick's context restarts the wander generator
    // from the world seed, and arrival resets radius to 10 and new_target to 0.
    for (int tick = 0; tick < 2; ++tick) {
        wanderTo(s.agents[a], {104, 0, 100}, 1.0f);
        wanderTo(s.agents[b], {300, 3, 305}, 1.0f);
        s.agents[a].activity.data.move_loc.radius = 12.0f;  // a new target brings its own radius
        s.agents[a].activity.data.move_loc.new_target = 9;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentDecision(t, visit(a)));
        ASSERT_TRUE(agentDecision(t, visit(b)));
        EXPECT_EQ(s.agents[a].activity.data.move_loc.target, expected[0]);
        EXPECT_EQ(s.agents[b].activity.data.move_loc.target, expected[1]);
        EXPECT_EQ(s.agents[a].activity.data.move_loc.radius, 10.0f);
        EXPECT_EQ(s.agents[a].activity.data.move_loc.new_target, 0);
        // The rest of the decision still steers toward the old target, straight right.
        EXPECT_NEAR(s.agents[a].move_side, 1.0f, 1e-6f);
    }
}

// A target straight above the agent, or exactly on it, leaves no horizontal direction. The
// decision must then keep the rotation and both inputs, and movement must still produce finite
// velocity and rotation.
TEST(AgentDecision, StraightUnderTheTargetKeepsInputsAndRotation) {
    const Vec3 targets[] = {{100, 50, 100}, {100, 0, 100}};  // far above; reached exactly
    for (Vec3 target : targets) {
        State& s = freshWorld();
        const uint64_t a = spawnAgent(s, Bee, {100, 0, 100});
        wanderTo(s.agents[a], target, 1.0f);
        const Quat before = lookRotation({1, 0, 1}, {0, 1, 0});
        s.agents[a].desired_rot = before;
        s.agents[a].move_fwd = 0.25f;
        s.agents[a].move_side = -0.5f;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentDecision(t, visit(a)));
        EXPECT_EQ(s.agents[a].desired_rot, before);
        EXPECT_EQ(s.agents[a].move_fwd, 0.25f);
        EXPECT_EQ(s.agents[a].move_side, -0.5f);
        ASSERT_TRUE(agentMovement(t, visit(a)));
        EXPECT_TRUE(std::isfinite(s.vel[a].x) && std::isfinite(s.rot[a].w));
    }
}

// Idle keeps whatever inputs it had, while Talk and Attack set both forward and side input to
// zero.
TEST(AgentDecision, IdleKeepsInputsOtherActionsStop) {
    const std::pair<game::Action, float> cases[] = {
        {game::Action::Idle, 0.7f}, {game::Action::Talk, 0.0f}, {game::Action::Attack, 0.0f}};
    for (auto [action, fwd] : cases) {
        State& s = freshWorld();
        const uint64_t a = spawnAgent(s, Man, {100, 0, 100});
        s.agents[a].activity.tag = action;
        s.agents[a].move_fwd = 0.7f;
        s.agents[a].move_side = 0.7f;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentDecision(t, visit(a)));
        EXPECT_EQ(s.agents[a].move_fwd, fwd);
        EXPECT_EQ(s.agents[a].move_side, fwd);
    }
}

// Angle of the rotation between two unit quaternions. The absolute dot treats q and -q as one
// rotation, and the clamp keeps acos in its domain when rounding pushes the dot past 1.
double angleBetween(Quat a, Quat b) {
    const double c = std::fabs(double{a.w} * b.w + double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z);
    return 2.0 * std::acos(c > 1.0 ? 1.0 : c);
}

// Identity faces -z, so reaching +z is a half turn of pi radians. At 0.01 radian a tick that is
// about 314.2 steps, hence 315 ticks give or take 2. Each step must shrink the remaining angle and
// stay within 0.0101 radian.
TEST(AgentTurning, FromMinusZToPlusZTheShortWayWithoutOvershoot) {
    const Quat target = lookRotation({0, 0, 1}, {0, 1, 0});
    Quat q = math::quat::kIdentity;
    double left = angleBetween(q, target);
    int ticks = 0;
    while (!(q == target) && ticks < 1000) {
        const Quat next = turnToward(q, target);
        const double now = angleBetween(next, target);
        EXPECT_LT(now, left);
        EXPECT_LE(angleBetween(q, next), 0.0101);
        // The body stays upright: forward keeps y = 0 while it sweeps.
        EXPECT_NEAR(facing(next).y, 0.0f, 1e-5f);
        left = now;
        q = next;
        ++ticks;
    }
    // The last step lands on the target exactly, not merely near it.
    EXPECT_EQ(q, target);
    EXPECT_NEAR(ticks, 315, 2);
}

// A desired rotation and its negative are one rotation: the body turns toward either the short
// way, a step of 0.01 radian a tick, and arrives at it exactly.
TEST(AgentTurning, TheNegativeOfTheTargetTurnsTheSameWay) {
    const Quat start = lookRotation({1, 0, 0.2f}, {0, 1, 0});
    const Quat target = lookRotation({-0.3f, 0, -1}, {0, 1, 0});
    const Quat negated{-target.w, -target.x, -target.y, -target.z};
    const auto arrived = [&](Quat q) { return q == target || q == negated; };
    // Guards the setup: the dot of start and target is negative, so target and negated lie on
    // opposite sides of start, and the loop checks that both give the same facing every tick.
    ASSERT_LT(start.w * target.w + start.x * target.x + start.y * target.y + start.z * target.z, 0.0f);
    Quat a = start, b = start;
    int ticks = 0;
    while (!arrived(a) && ticks < 1000) {
        a = turnToward(a, target);
        b = turnToward(b, negated);
        const Vec3 fa = facing(a), fb = facing(b);
        ASSERT_NEAR(fa.x, fb.x, 1e-5f) << ticks;
        ASSERT_NEAR(fa.z, fb.z, 1e-5f) << ticks;
        ++ticks;
    }
    EXPECT_TRUE(arrived(a));
    EXPECT_TRUE(arrived(b));
    EXPECT_NEAR(ticks, angleBetween(start, target) / 0.01, 2.0);
}

TEST(AgentTurning, SnapsWhenCloserThanOneStep) {
    // Forward (0.004, 0, -1) lies about 0.004 radian from identity, less than one step, so
    // turnToward returns the target itself.
    const Quat d = lookRotation({0.004f, 0, -1}, {0, 1, 0});
    EXPECT_EQ(turnToward(math::quat::kIdentity, d), d);
}

// One attack setup: the hand nibble and slot 0's stack before the attack, the projectile kind
// expected (none when nothing spawns), whether the strike animation restarts, and slot 0's count
// afterwards.
struct AttackCase {
    const char* name;
    uint8_t hand;      // equipment nibble
    uint8_t stack[2];  // kind, count of slot 0
    Kind shot;         // none: nothing spawned
    bool animates;
    uint8_t count_after;
};

// Arrows spend one per shot, the staff fires a fireball and keeps its count, and pants neither
// fire nor animate. Hand 0xF and a hand nibble of 9 both strike without firing, and 9 leaves slot
// 0's arrows alone.
TEST(AgentAttack, ByWhatTheHandHolds) {
    const AttackCase cases[] = {
        {"empty hand", 0xF, {Inventory::kEmpty, 0}, none, true, 0},
        {"the last arrow", 0, {Arrow, 1}, Arrow, true, 0},
        {"arrows left", 0, {Arrow, 5}, Arrow, true, 4},
        {"the staff", 0, {Staff, 1}, Fireball, true, 1},
        {"pants", 0, {Pants, 1}, none, false, 1},
        {"nibble 9", 9, {Arrow, 3}, none, true, 3},
        {"nibble on an empty stack", 0, {Inventory::kEmpty, 0}, none, true, 0},
    };
    for (const AttackCase& c : cases) {
        State& s = freshWorld();
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.vel[m] = {1, 0, 0};
        s.look[m] = lookRotation({1, 0, 0}, {0, 1, 0});
        s.rot[m] = s.look[m];
        s.agents[m].desired_rot = s.look[m];
        s.inv[m].slots[0] = {c.stack[0], c.stack[1]};
        s.inv[m].setHand(c.hand);
        s.agents[m].attack = 1;
        s.agents[m].jump = 1;
        s.meta[m].set(game::Meta::kFreefall, true);  // no jump: stays where it is
        // Stale spin on slot 16384, the first slot past the agents and the one the projectile
        // takes; the shot must zero it.
        s.ang_vel[16384] = {3, 3, 3};                // an old tumbling body's spin
        s.agents[m].anim_state = 0;
        s.agents[m].anim_time = 0.5f;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        EXPECT_EQ(s.agents[m].attack, 0) << c.name;
        EXPECT_EQ(s.agents[m].jump, 0) << c.name;
        // An attack that animates sets state 2 and restarts the clock at 0; otherwise the clock
        // just advances one tick. Both attack and jump are cleared either way.
        EXPECT_EQ(s.agents[m].anim_state, c.animates ? 2 : 0) << c.name;
        EXPECT_EQ(s.agents[m].anim_time, c.animates ? 0.0f : 0.5f + kTickSeconds) << c.name;
        EXPECT_EQ(s.inv[m].slots[0].count, c.count_after) << c.name;
        if (c.shot == none) {
            EXPECT_FALSE(s.meta[16384].inUse()) << c.name;
            continue;
        }
        const uint64_t n = 16384;
        ASSERT_TRUE(s.meta[n].inUse()) << c.name;
        EXPECT_EQ(s.meta[n].kind(), c.shot) << c.name;
        EXPECT_TRUE(s.meta[n].has(game::Meta::kFreefall)) << c.name;
        EXPECT_EQ(s.res[n].owner.word, m) << c.name;
        EXPECT_EQ(s.actor_model[n], c.shot == Arrow ? 1u : 2u) << c.name;
        const Vec3 a = facing(s.look[m]);
        // Projectile velocity is the shooter's facing times 30.01 for an arrow or 20 for a
        // fireball, plus the shooter's own (1, 0, 0). It starts 0.5 ahead and 0.72 up, with the
        // shooter's look as rotation.
        const float speed = c.shot == Arrow ? 30.01f : 20.0f;
        EXPECT_EQ(s.vel[n], (a * speed + Vec3{1, 0, 0})) << c.name;
        EXPECT_EQ(s.pos[n], (Vec3{100, 10, 100} + 0.5f * a + Vec3{0, 0.72f, 0})) << c.name;
        EXPECT_EQ(s.rot[n], s.look[m]) << c.name;
        EXPECT_EQ(s.ang_vel[n], (Vec3{0, 0, 0})) << c.name;
    }
}

// The last arrow leaves slot 0 empty and puts the hand back at 0xF.
TEST(AgentAttack, LastArrowEmptiesTheHand) {
    State& s = freshWorld();
    const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
    s.inv[m].slots[0] = {Arrow, 1};
    s.inv[m].setHand(0);
    s.agents[m].attack = 1;
    TickContext t = tickContext(s);
    ASSERT_TRUE(agentMovement(t, visit(m)));
    EXPECT_EQ(s.inv[m].hand(), 0xF);
    EXPECT_EQ(s.inv[m].slots[0].kind, Inventory::kEmpty);
}

// With the camera 59 units from the fireball's start, one pitch draw is taken; at 61 none is
// taken, so the pitch is drawn only within 60.
TEST(AgentAttack, ShotPitchIsDrawnOnlyWithinSixtyUnits) {
    const std::pair<float, int> cases[] = {{59.0f, 1}, {61.0f, 0}};
    for (auto [distance, draws] : cases) {
        State& s = freshWorld();
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.inv[m].slots[0] = {Staff, 1};
        s.inv[m].setHand(0);
        s.agents[m].attack = 1;
        // The fireball starts 0.5 ahead (-z) and 0.72 up.
        s.camera_pos = Vec3{100, 10.72f, 99.5f} + Vec3{distance, 0, 0};
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        EXPECT_TRUE(drewFromTick(t.random, s.tick, draws)) << distance;
    }
}

// One backend lives for the whole run and is reset by assignment on every call, so calls recorded
// by an earlier test do not carry over.
audio::FakeBackend& freshFake() {
    static audio::FakeBackend* fake = new audio::FakeBackend{};
    *fake = audio::FakeBackend{};
    return *fake;
}

// The shot's effect: its file, where it starts relative to the camera, and the pitch from the
// tick generator's first draw. A file that cannot be loaded changes nothing else.
TEST(AgentAttack, ShotSoundsFromWhereTheProjectileStarts) {
    // When the load fails, only the load call is recorded, yet the arrow still spawns, the strike
    // still animates and the pitch is still drawn.
    for (bool missing : {false, true}) {
        audio::FakeBackend& fake = freshFake();
        if (missing) fake.fail_paths[0] = "src/data/snd/arrow_shot.wav";
        Result<AudioState*> a = startAudio(fake.backend());
        ASSERT_TRUE(a);
        fake.clearCalls();
        State& s = freshWorld();
        s.audio = *a;
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.inv[m].slots[0] = {Arrow, 9};
        s.inv[m].setHand(0);
        s.agents[m].attack = 1;
        s.camera_pos = {110, 10, 100};
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        EXPECT_TRUE(drewFromTick(t.random, s.tick, 1));
        EXPECT_EQ(s.meta[16384].kind(), Arrow);
        EXPECT_EQ(s.agents[m].anim_state, 2);
        ASSERT_GE(fake.call_count, 1u);
        EXPECT_STREQ(fake.calls[0].path, "src/data/snd/arrow_shot.wav");
        if (missing) {
            EXPECT_EQ(fake.call_count, 1u);
            continue;
        }
        // Rebuilds the tick's generator to get the expected pitch, 0.8 + 0.4 × the first draw.
        rng::Xoshiro256 g = tickGenerator(s.tick);
        const float pitch = 0.8f + 0.4f * rng::randomFloat(g);
        // Position is sent relative to the camera, measured from the projectile's start.
        const Vec3 from = s.pos[16384] - s.camera_pos;
        bool heard = false;
        for (uint32_t i = 0; i < fake.call_count; ++i) {
            const audio::Call& c = fake.calls[i];
            if (c.op == audio::Op::soundSetPosition) {
                EXPECT_EQ((Vec3{c.value[0], c.value[1], c.value[2]}), from);
            } else if (c.op == audio::Op::soundSetVolume) {
                EXPECT_EQ(c.value[0], 1.0f);
            } else if (c.op == audio::Op::soundSetPitch) {
                EXPECT_EQ(c.value[0], pitch);
            }
            heard = heard || c.op == audio::Op::soundStart;
        }
        EXPECT_TRUE(heard);
    }
}

// From the ground, a jump sets vertical velocity to 5, lifts the body by 0.01 and marks it in
// freefall. In the air, velocity and height stay as they were. The jump request is cleared either
// way.
TEST(AgentMovement, JumpOnlyFromTheGround) {
    for (bool falling : {false, true}) {
        State& s = freshWorld();
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.meta[m].set(game::Meta::kFreefall, falling);
        s.vel[m] = {0, -1, 0};
        s.agents[m].jump = 1;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        EXPECT_EQ(s.vel[m].y, falling ? -1.0f : 5.0f);
        EXPECT_EQ(s.pos[m].y, falling ? 10.0f : 10.01f);
        EXPECT_TRUE(s.meta[m].has(game::Meta::kFreefall));
        EXPECT_EQ(s.agents[m].jump, 0);
    }
}

// Running with stamina pushes 0.75 and spends one point, so 1 drops to 0 and still pushes fully.
// With none left, a runner pushes like a walker, 0.375. Walking regains a point, capped at 255.
TEST(AgentMovement, ForceAndStamina) {
    struct Case {
        uint8_t run, stamina;
        float push;  // along -z for a full forward input
        uint8_t after;
    } cases[] = {
        {1, 10, 0.75f, 9}, {1, 1, 0.75f, 0}, {1, 0, 0.375f, 0}, {0, 255, 0.375f, 255}, {0, 3, 0.375f, 4},
    };
    for (const Case& c : cases) {
        State& s = freshWorld();
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.agents[m].move_fwd = 1.0f;
        s.agents[m].run = c.run;
        s.res[m].stamina = c.stamina;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        EXPECT_EQ(s.vel[m].z, -c.push) << int{c.stamina};
        EXPECT_EQ(s.res[m].stamina, c.after) << int{c.stamina};
        EXPECT_EQ(s.agents[m].run, c.run);
    }
}

// With the identity rotation the body's right is +x, so side input 1 moves only x.
TEST(AgentMovement, SideInputPushesTowardTheBodysRight) {
    State& s = freshWorld();
    const uint64_t b = spawnAgent(s, Bee, {100, 10, 100});
    s.agents[b].move_side = 1.0f;
    TickContext t = tickContext(s);
    ASSERT_TRUE(agentMovement(t, visit(b)));
    EXPECT_EQ(s.vel[b], (Vec3{75.0f * 0.0033f, 0, 0}));
}

TEST(AgentMovement, FootstepAtThePhaseWrap) {
    struct Case {
        const char* name;
        float kCameraDistance;
        float phase;
        float speed;
        bool freefall;
        uint64_t dust;
        int draws;  // randomFloat calls: pitch, then 3 + 1 per dust particle
    } cases[] = {
        {"near", 10.0f, 0.99f, 60.0f, false, 10, 1 + 40},
        {"past the middle", 10.0f, 0.2f, 60.0f, false, 10, 1 + 40},
        {"heard, not seen", 55.0f, 0.99f, 60.0f, false, 0, 1},
        {"too far", 70.0f, 0.99f, 60.0f, false, 0, 0},
        {"in the air", 10.0f, 0.99f, 60.0f, true, 0, 0},
        {"short of the middle", 10.0f, 0.2f, 30.0f, false, 0, 0},
        {"standing still", 10.0f, 0.99f, 0.0f, false, 0, 0},
    };
    for (const Case& c : cases) {
        State& s = freshWorld();
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.camera_pos = Vec3{100 + c.kCameraDistance, 10, 100};
        s.vel[m] = {c.speed, 0, 0};  // 60: half a cycle a tick
        s.agents[m].walk_phase = c.phase;
        s.meta[m].set(game::Meta::kFreefall, c.freefall);
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        // fmod keeps the expected phase in [0, 1) after a wrap.
        EXPECT_NEAR(s.agents[m].walk_phase, std::fmod(c.phase + c.speed / 120.0f, 1.0f), 1e-5f) << c.name;
        EXPECT_EQ(s.particle_count, c.dust) << c.name;
        EXPECT_TRUE(drewFromTick(t.random, s.tick, c.draws)) << c.name;
        // Dust spawns at the feet, 0.75 below the body, lives between 1 and 2, and rises at about
        // 1 with less than 1 of spread.
        for (uint64_t p = 0; p < s.particle_count; ++p) {
            const Particle& d = s.particles[p];
            EXPECT_EQ(d.type, 2);
            EXPECT_EQ(d.pos, (Vec3{100, 10 - 0.75f, 100}));
            EXPECT_TRUE(d.life >= 1.0f && d.life < 2.0f);
            EXPECT_LT(length(d.vel - Vec3{0, 1, 0}), 1.0f);
        }
    }
}

// Only three places are left and 10 particles are wanted, so the count stops at kParticleCapacity.
TEST(AgentMovement, FootstepDustStopsAtTheParticleCap) {
    State& s = freshWorld();
    const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
    s.camera_pos = {100, 10, 100};
    s.vel[m] = {60, 0, 0};
    s.agents[m].walk_phase = 0.4f;
    s.particle_count = kParticleCapacity - 3;
    TickContext t = tickContext(s);
    ASSERT_TRUE(agentMovement(t, visit(m)));
    EXPECT_EQ(s.particle_count, kParticleCapacity);
}

// The Morvalen cycle runs 81 ticks: state 1 for 61, state 2 for 19, state 0 for 1. The loop counts
// runs of equal state over 163 ticks (two cycles and one tick) and checks the first six.
TEST(AgentAnimation, MorvalenCycles61Then19Then1Ticks) {
    State& s = freshWorld();
    const uint64_t m = spawnAgent(s, Morvalen, {100, 10, 100});
    TickContext t = tickContext(s);
    uint8_t runs_state[8] = {};
    int runs_length[8] = {};
    int runs = 0;
    // 255 is not a state, so the first tick always opens run 0.
    uint8_t last = 255;
    for (int tick = 0; tick < 2 * 81 + 1 && runs < 8; ++tick) {
        ASSERT_TRUE(agentMovement(t, visit(m)));
        const uint8_t now = s.agents[m].anim_state;
        if (now != last) {
            runs_state[runs] = now;
            ++runs;
            last = now;
        }
        ++runs_length[runs - 1];
    }
    const uint8_t states[] = {1, 2, 0, 1, 2, 0};
    const int lengths[] = {61, 19, 1, 61, 19, 1};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(runs_state[r], states[r]) << r;
        EXPECT_EQ(runs_length[r], lengths[r]) << r;
    }
}

// A Man in state 2 keeps that state, and its clock grows past 1 without wrapping.
TEST(AgentAnimation, OthersRunTheClockWithoutReset) {
    State& s = freshWorld();
    const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
    s.agents[m].anim_state = 2;
    s.agents[m].anim_time = 0.99f;
    TickContext t = tickContext(s);
    ASSERT_TRUE(agentMovement(t, visit(m)));
    EXPECT_EQ(s.agents[m].anim_state, 2);
    EXPECT_EQ(s.agents[m].anim_time, 0.99f + 0.055f);
}

// The player's body turns to the part of the look that lies across the ground, while look aims
// along the full vector. A look straight up has no ground part and a NaN look has none usable, so
// both keep the old rotations. The identity desired_rot is not followed.
TEST(PlayerFacing, BodyAcrossTheGroundAimAlongTheLook) {
    struct Case {
        Vec3 look;
        bool keeps;
    } cases[] = {
        {{0.6f, -0.8f, 0.0f}, false},
        {{0.0f, 1.0f, 0.0f}, true},
        {{NAN, 0.0f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        State& s = freshWorld();
        const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
        s.player = PlayerState{m, {}, true};
        s.look_target = c.look;
        const Quat body = lookRotation({1, 0, 1}, {0, 1, 0});
        s.rot[m] = body;
        s.look[m] = body;
        s.agents[m].desired_rot = math::quat::kIdentity;
        TickContext t = tickContext(s);
        ASSERT_TRUE(agentMovement(t, visit(m)));
        if (c.keeps) {
            EXPECT_EQ(s.rot[m], body);
            EXPECT_EQ(s.look[m], body);
        } else {
            EXPECT_EQ(s.rot[m], lookRotation({1, 0, 0}, {0, 1, 0}));
            EXPECT_EQ(s.look[m], lookRotation(c.look, {0, 1, 0}));
        }
    }
}

// Whole ticks: an agent decides only in the ticks where its slot plus the tick number is a
// multiple of three, and never from a slot above the agent slots (it does not move either:
// such a slot has no agent record).
TEST(AgentDecision, OnlyEveryThirdTickByTheSlotAndOnlyInAgentSlots) {
    // Over ticks 30, 31 and 32, each bee's turn comes exactly once. Its target lies 30 units to
    // its right, so a nonzero move_side marks a tick in which it decided.
    for (uint64_t tick : {30u, 31u, 32u}) {
        State& s = freshWorld();
        s.tick = tick;
        uint64_t bees[3];
        for (uint64_t k = 0; k < 3; ++k) {
            bees[k] = spawnAgent(s, Bee, {100.0f + 50.0f * k, 0, 100});
            wanderTo(s.agents[bees[k]], {130.0f + 50.0f * k, 0, 100}, 1.0f);
        }
        const uint64_t stray = 16384;
        // A bee that is in use and awake in slot 16384, past the agent slots; its rotation and x
        // velocity must stay as set.
        s.meta[stray] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, Bee);
        s.res[stray] = freshRes(kindInfo(Bee));
        s.pos[stray] = {400, 0, 100};
        s.rot[stray] = math::quat::kIdentity;
        const Vec3 stray_vel = s.vel[stray];
        Arena arena = Arena::over(pageAllocator());
        ASSERT_TRUE(simulationTick(s, arena.allocator()));
        arena.release();
        for (uint64_t k = 0; k < 3; ++k)
            EXPECT_EQ(s.agents[bees[k]].move_side != 0.0f, (bees[k] + tick) % 3 == 0) << bees[k] << " " << tick;
        EXPECT_EQ(s.rot[stray], math::quat::kIdentity) << tick;
        EXPECT_EQ(s.vel[stray].x, stray_vel.x) << tick;
    }
}

// An agent record for a slot past the agent slots would lie in the records that follow the
// agent array: for slot 16384 + 1000 (1000 x 72 bytes = 3600 x 20) the vitals of slots 3600 to
// 3603. Those slots are free here, so their bytes are the test's own: they read as an agent that
// a decision would stop (move_fwd over slot 3602's timer). A tick in which the stray slot's turn
// comes round must leave them as they were.
TEST(AgentDecision, AStraySlotPastTheAgentSlotsReadsNoAgentRecord) {
    // These asserts pin the layout the byte overlay relies on, so the test fails to build rather
    // than probing the wrong bytes if the layout shifts.
    static_assert(offsetof(State, res) == offsetof(State, agents) + sizeof(State::agents));
    constexpr uint64_t kStray = kAgentCapacity + 1000;
    constexpr uint64_t kFirstUnder = 1000 * sizeof(game::Agent) / sizeof(game::Res);
    static_assert(kFirstUnder * sizeof(game::Res) == 1000 * sizeof(game::Agent));
    static_assert(offsetof(game::Agent, move_fwd) == 2 * sizeof(game::Res) + offsetof(game::Res, timer));
    State& s = freshWorld();
    s.tick = 31;  // (17384 + 31) is a multiple of three: the stray slot's turn
    ASSERT_EQ((kStray + s.tick) % 3, 0u);
    s.meta[kStray] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, Bee);
    s.res[kStray] = freshRes(kindInfo(Bee));
    s.pos[kStray] = {400, 0, 100};
    s.rot[kStray] = math::quat::kIdentity;
    s.res[kFirstUnder].health = static_cast<uint8_t>(game::Action::MoveTarget);
    s.res[kFirstUnder + 2].timer = 1.5f;
    // Snapshot of the records of slots 3600 to 3603, compared byte for byte after the tick.
    unsigned char before[4 * sizeof(game::Res)];
    std::memcpy(before, &s.res[kFirstUnder], sizeof before);
    Arena arena = Arena::over(pageAllocator());
    ASSERT_TRUE(simulationTick(s, arena.allocator()));
    arena.release();
    // These four slots stay free, so nothing in the tick has a reason to write their records.
    for (uint64_t k = 0; k < 4; ++k) ASSERT_FALSE(s.meta[kFirstUnder + k].inUse());
    EXPECT_EQ(std::memcmp(before, &s.res[kFirstUnder], sizeof before), 0);
    EXPECT_EQ(s.res[kFirstUnder + 2].timer, 1.5f);
}

}  // namespace

namespace {

// The footstep sounds from the walker's place, at half volume, with the first draw as pitch.
TEST(AgentMovement, FootstepSoundFromTheWalker) {
    State& s = freshWorld();
    const audio::FakeBackend& fake = freshFakeAudio(s);
    const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
    s.camera_pos = {110, 12, 95};
    s.vel[m] = {60, 0, 0};
    // Speed 60 from phase 0.99 wraps this tick, and the camera about 11.4 units away is close
    // enough to hear the step.
    s.agents[m].walk_phase = 0.99f;
    TickContext t = tickContext(s);
    ASSERT_TRUE(agentMovement(t, visit(m)));
    const HeardEffect heard = firstEffect(fake);
    rng::Xoshiro256 g = tickGenerator(s.tick);
    EXPECT_EQ(heard.path, "src/data/snd/footstep_grass_4.wav");
    EXPECT_EQ(heard.at, s.pos[m] - s.camera_pos);
    EXPECT_EQ(heard.volume, 0.5f);
    EXPECT_EQ(heard.pitch, 0.8f + 0.4f * rng::randomFloat(g));
}

// A shot whose spawn finds no free slot: the arrow is still taken from the hand and the bow
// still strikes, but nothing flies and nothing sounds (no pitch drawn).
TEST(AgentAttack, AShotWithNoFreeSlot) {
    State& s = freshWorld();
    const uint64_t m = spawnAgent(s, Man, {100, 10, 100});
    // Every slot from kAgentCapacity up to kActorCapacity is taken as Wood, so the shot's spawn
    // has nowhere to go.
    for (uint64_t i = kAgentCapacity; i < kActorCapacity; ++i)
        s.meta[i] = game::Meta::make(game::Meta::kInUse, Wood);
    s.inv[m].slots[0] = {Arrow, 3};
    s.inv[m].setHand(0);
    s.agents[m].attack = 1;
    s.camera_pos = {101, 10, 100};
    TickContext t = tickContext(s);
    ASSERT_TRUE(agentMovement(t, visit(m)));
    // The arrow is spent (3 to 2) and the strike animates even though nothing spawned.
    EXPECT_EQ(s.inv[m].slots[0].count, 2);
    EXPECT_EQ(s.agents[m].anim_state, 2);
    EXPECT_TRUE(drewFromTick(t.random, s.tick, 0));
    // No Wood record was overwritten by a projectile.
    for (uint64_t i = kAgentCapacity; i < kActorCapacity; ++i) ASSERT_EQ(s.meta[i].kind(), Wood) << i;
}

}  // namespace
