#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/kinds.h"
#include "render/render.h"
#include "sim/skeleton.h"
#include "tests/support/test_state.h"

namespace {

using math::quat::Quat;
using math::quat::rotate;

// The humanoid's bone points: equal segments in every limb.
const Vec3 kPoints[16] = {
    {0, 0, 0},         {-0.1f, -0.05f, 0}, {-0.1f, -0.385f, 0}, {-0.1f, -0.72f, 0},
    {0.1f, -0.05f, 0}, {0.1f, -0.385f, 0}, {0.1f, -0.72f, 0},   {0, 0.2f, 0},
    {0, 0.4f, 0},      {-0.22f, 0.45f, 0}, {-0.22f, 0.25f, 0},  {-0.22f, 0.05f, 0},
    {0.22f, 0.45f, 0}, {0.22f, 0.25f, 0},  {0.22f, 0.05f, 0},   {0, 0.55f, 0},
};
constexpr Vec3 kCamera{100.0f, 50.0f, 100.0f};
constexpr uint64_t kHumanoidModel = 1;

float dist(Vec3 a, Vec3 b) { return length(a - b); }

void expectNear(Vec3 got, Vec3 want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

bool finiteBone(const Bone& b) {
    const float v[7] = {b.world_pos.x, b.world_pos.y, b.world_pos.z, b.world_rot.w,
                        b.world_rot.x, b.world_rot.y, b.world_rot.z};
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

// The humanoid model, its bone points moved by `root` (the pelvis point is then not the origin).
State& worldWithHumanoidModel(Vec3 root = {0, 0, 0}) {
    State& s = resetTestState();
    s.model_count = 2;
    for (int k = 0; k < 16; ++k) s.models[kHumanoidModel].bones[k] = kPoints[k] + root;
    s.models[kHumanoidModel].bone_count = 16;
    s.camera_pos = kCamera;
    return s;
}

void placeActor(State& s, uint64_t slot, Kind kind, Vec3 p) {
    s.meta[slot] = game::Meta::make(game::Meta::kInUse, kind);
    s.pos[slot] = p;
    s.rot[slot] = math::quat::kIdentity;
    s.res[slot].health = 100;
    s.actor_model[slot] = kHumanoidModel;
}

// A skeleton lookup as the tick builds it, from the records in use.
struct Lookup {
    Arena arena = Arena::over(pageAllocator());
    PoseMap map{};
    explicit Lookup(State& s) {
        EXPECT_TRUE(map.reserve(arena.allocator(), kSkeletonCapacity));
        for (uint64_t i = 0; i < s.skeleton_count; ++i) map.put(s.skeletons[i].actor, &s.skeletons[i]);
    }
    ~Lookup() { arena.release(); }
};

void createFor(State& s, std::initializer_list<uint64_t> slots) {
    Lookup lookup(s);
    for (uint64_t slot : slots) createSkeleton(s, lookup.map, slot);
}

std::vector<uint64_t> recordActors(const State& s) {
    std::vector<uint64_t> actors;
    for (uint64_t i = 0; i < s.skeleton_count; ++i) actors.push_back(s.skeletons[i].actor);
    return actors;
}

// A standing Man near the camera with its skeleton made and posed.
Skeleton& posedMan(State& s, uint64_t slot, Vec3 p) {
    placeActor(s, slot, Man, p);
    createFor(s, {slot});
    cullAndPoseSkeletons(s);
    return s.skeletons[0];
}

TEST(Skeleton, CreationFillsTheRecordFromTheBonePoints) {
    State& s = worldWithHumanoidModel();
    placeActor(s, 3, Man, kCamera + Vec3{10, -30, 0});
    createFor(s, {3});
    ASSERT_EQ(s.skeleton_count, 1u);
    const Skeleton& sk = s.skeletons[0];
    EXPECT_EQ(sk.actor, 3u);
    EXPECT_EQ(sk.bones[0].parent, Bone::kNoParent);
    EXPECT_EQ(sk.bones[0].world_pos, (Vec3{0, 0, 0}));
    const uint64_t parents[16] = {127, 0, 1, 2, 0, 4, 5, 0, 7, 8, 9, 10, 8, 12, 13, 8};
    for (uint64_t k = 1; k < 16; ++k) {
        EXPECT_EQ(sk.bones[k].parent, parents[k]) << k;
        EXPECT_EQ(sk.bones[k].local_offset, kPoints[k] - kPoints[parents[k]]) << k;
        EXPECT_EQ(sk.bones[k].world_pos, sk.bones[k].local_offset) << k;
        EXPECT_EQ(sk.bones[k].world_rot, math::quat::kIdentity);
        EXPECT_FLOAT_EQ(sk.bones[k].length, length(kPoints[k] - kPoints[parents[k]])) << k;
    }
    EXPECT_NEAR(sk.bones[2].length, 0.335f, 1e-6f);
    EXPECT_NEAR(sk.bones[11].length, 0.2f, 1e-6f);
}

TEST(Skeleton, CreationAndCullTable) {
    struct Case {
        const char* what;
        Vec3 offset;  // from the camera
        Kind kind;
        uint64_t model;
        bool made;  // a record after creation
        bool kept;  // still there after the cull
    };
    const Case cases[] = {
        {"near man", {10, 0, 10}, Man, kHumanoidModel, true, true},
        {"near Morvalen", {-20, 5, 0}, Morvalen, kHumanoidModel, true, true},
        {"beyond 50 horizontally", {40, 0, 31}, Man, kHumanoidModel, false, false},
        {"exactly 50 horizontally", {30, 0, 40}, Man, kHumanoidModel, false, false},
        {"just within 50 horizontally", {30, 0, 39.99f}, Man, kHumanoidModel, true, true},
        {"exactly 50 away, 40 of it below: kept", {30, -40, 0}, Man, kHumanoidModel, true, true},
        {"just beyond 50 away: culled", {30, -40.01f, 0}, Man, kHumanoidModel, true, false},
        {"40 away, 40 below: made, then culled", {40, -40, 0}, Man, kHumanoidModel, true, false},
        {"bee has no skeleton", {1, 0, 1}, Bee, kHumanoidModel, false, false},
        {"model beyond the table", {1, 0, 1}, Man, 7, false, false},
        {"model index past capacity", {1, 0, 1}, Man, 1u << 20, false, false},
    };
    for (const Case& c : cases) {
        State& s = worldWithHumanoidModel();
        placeActor(s, 5, c.kind, kCamera + c.offset);
        s.actor_model[5] = c.model;
        createFor(s, {5});
        EXPECT_EQ(s.skeleton_count, c.made ? 1u : 0u) << c.what;
        cullAndPoseSkeletons(s);
        EXPECT_EQ(s.skeleton_count, c.kept ? 1u : 0u) << c.what;
    }
}

TEST(Skeleton, SeventeenthHumanoidStaysUnposedUntilARecordIsFree) {
    State& s = worldWithHumanoidModel();
    std::vector<uint64_t> slots;
    for (uint64_t i = 0; i < 17; ++i) {
        placeActor(s, 100 + i, Man, kCamera + Vec3{static_cast<float>(i), -1, 0});
        slots.push_back(100 + i);
    }
    Lookup lookup(s);
    for (uint64_t slot : slots) createSkeleton(s, lookup.map, slot);
    EXPECT_EQ(s.skeleton_count, 16u);
    for (uint64_t i = 0; i < 16; ++i) EXPECT_EQ(s.skeletons[i].actor, 100 + i);

    // The next tick: the mapped ones make nothing new; once one leaves, the 17th gets its record.
    s.meta[103] = game::Meta{};
    cullAndPoseSkeletons(s);
    EXPECT_EQ(s.skeleton_count, 15u);
    createFor(s, {100, 101, 102, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116});
    EXPECT_EQ(s.skeleton_count, 16u);
    EXPECT_EQ(s.skeletons[15].actor, 116u);
}

TEST(Skeleton, CullMovesTheLastRecordIntoTheGap) {
    State& s = worldWithHumanoidModel();
    for (uint64_t slot : {10, 11, 12, 13, 14}) placeActor(s, slot, Man, kCamera + Vec3{1, -1, 1});
    createFor(s, {10, 11, 12, 13, 14});
    ASSERT_EQ(recordActors(s), (std::vector<uint64_t>{10, 11, 12, 13, 14}));
    s.meta[11] = game::Meta{};             // freed
    s.pos[14] = kCamera + Vec3{0, 60, 0};  // far: the record moved into 11's gap goes too
    cullAndPoseSkeletons(s);
    EXPECT_EQ(recordActors(s), (std::vector<uint64_t>{10, 13, 12}));
}

TEST(Skeleton, StandingPoseHandsAndFeet) {
    State& s = worldWithHumanoidModel();
    const Vec3 p = kCamera + Vec3{5, -2, 5};
    const Skeleton& sk = posedMan(s, 7, p);
    // At rest k = 0.05: the root bobs by 0.1 k sin 0 = 0.
    expectNear(sk.bones[0].world_pos, p, 0);
    EXPECT_EQ(sk.bones[0].world_rot, math::quat::kIdentity);
    expectNear(sk.bones[11].world_pos, p + Vec3{-0.2f, 0.1f, 0});
    expectNear(sk.bones[14].world_pos, p + Vec3{0.2f, 0.1f, 0});
    for (LimbChain arm : {kArmMinusX, kArmPlusX}) {
        EXPECT_NEAR(dist(sk.bones[arm.b].world_pos, sk.bones[arm.a].world_pos), 0.2f, 1e-5f);
        EXPECT_NEAR(dist(sk.bones[arm.c].world_pos, sk.bones[arm.b].world_pos), 0.2f, 1e-5f);
        EXPECT_GT(sk.bones[arm.b].world_pos.z, p.z) << "elbows bend back";
    }
    // The feet aim 0.78 +- 0.01 below p, beyond the legs' reach of 0.67: the legs stand straight.
    expectNear(sk.bones[3].world_pos, p + Vec3{-0.1f, -0.72f, 0});
    expectNear(sk.bones[6].world_pos, p + Vec3{0.1f, -0.72f, 0});
    for (uint32_t k = 0; k < 16; ++k) EXPECT_TRUE(finiteBone(sk.bones[k])) << k;
}

// Where the chain's end lands for a target: on the line toward it, no farther than the reach.
Vec3 reached(const Skeleton& sk, LimbChain chain, Vec3 target) {
    const Vec3 o = sk.bones[chain.a].world_pos;
    const float reach = sk.bones[chain.b].length + sk.bones[chain.c].length;
    const float L = length(target - o);
    return o + (target - o) * (std::fmin(reach, L) / L);
}

TEST(Skeleton, WalkingForwardAtAQuarterPhaseStepsOneFootForwardAndOneBack) {
    State& s = worldWithHumanoidModel();
    const Vec3 p = kCamera + Vec3{5, -2, 5};
    placeActor(s, 7, Man, p);
    s.vel[7] = {0, 0, -2};  // forward at 2 units/s: k = 1, ratio = 1
    s.agents[7].walk_phase = 0.25f;
    createFor(s, {7});
    cullAndPoseSkeletons(s);
    const Skeleton& sk = s.skeletons[0];
    // The Part's targets: chain 1-2-3 foot 0.7 forward and 0.4 below p, chain 4-5-6 0.7 back.
    expectNear(sk.bones[3].world_pos, reached(sk, kLegMinusX, p + Vec3{-0.1f, -0.4f, -0.7f}));
    expectNear(sk.bones[6].world_pos, reached(sk, kLegPlusX, p + Vec3{0.1f, -0.4f, 0.7f}));
    EXPECT_LT(sk.bones[3].world_pos.z, p.z - 0.4f);
    EXPECT_GT(sk.bones[6].world_pos.z, p.z + 0.4f);
    // Arms in opposite phase: sin(P + pi) = -1 puts the -X hand 0.2 back, the +X hand 0.4 forward.
    expectNear(sk.bones[11].world_pos, reached(sk, kArmMinusX, p + Vec3{-0.2f, 0.1f, 0.2f}));
    expectNear(sk.bones[14].world_pos, reached(sk, kArmPlusX, p + Vec3{0.2f, 0.1f, -0.4f}));
    // The bob at 2P = pi is (numerically) zero; at a phase of 1/8 it is the full 0.1.
    EXPECT_NEAR(sk.bones[0].world_pos.y, p.y, 1e-6f);
    s.agents[7].walk_phase = 0.125f;
    cullAndPoseSkeletons(s);
    EXPECT_NEAR(s.skeletons[0].bones[0].world_pos.y, p.y + 0.1f, 1e-5f);
}

// A body turned to face +x (F = +x, R = +z), at rest and walking ahead or sideways at 2 units a
// second, a quarter into the walk cycle: the hands and feet land on the targets, which are laid
// out along the body's own axes.
TEST(Skeleton, WalkTargetsFollowTheTurnedBody) {
    const Quat q = lookRotation({1, 0, 0}, {0, 1, 0});
    expectNear(rotate(q, {0, 0, -1}), {1, 0, 0}, 1e-6f);
    expectNear(rotate(q, {1, 0, 0}), {0, 0, 1}, 1e-6f);
    struct Case {
        const char* what;
        Vec3 vel;
        Vec3 hand11, hand14, foot3, foot6;  // targets, from p
    };
    const Case cases[] = {
        // k = 0.05: hands 0.1 up and 0.2 to each side; feet 0.78 down (beyond reach), 0.1 to each side
        {"at rest", {0, 0, 0}, {0, 0.1f, -0.2f}, {0, 0.1f, 0.2f}, {0, -0.78f, -0.1f}, {0, -0.78f, 0.1f}},
        // ratio 1: the -X hand swings 0.2 back, the +X hand 0.4 ahead; the feet 0.7 ahead and back
        {"ahead", {2, 0, 0}, {-0.2f, 0.1f, -0.2f}, {0.4f, 0.1f, 0.2f}, {0.7f, -0.4f, -0.1f}, {-0.7f, -0.4f, 0.1f}},
        // side 1: the feet cross, the -X foot 0.2 toward +R and the +X foot 0.2 toward -R
        {"sideways", {0, 0, 2}, {0, 0.1f, -0.2f}, {0, 0.1f, 0.2f}, {0, -0.4f, 0.1f}, {0, -0.4f, -0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        State& s = worldWithHumanoidModel();
        const Vec3 p = kCamera + Vec3{5, -2, 5};
        placeActor(s, 7, Man, p);
        s.rot[7] = q;
        s.vel[7] = c.vel;
        s.agents[7].walk_phase = 0.25f;
        createFor(s, {7});
        cullAndPoseSkeletons(s);
        const Skeleton& sk = s.skeletons[0];
        expectNear(sk.bones[11].world_pos, reached(sk, kArmMinusX, p + c.hand11));
        expectNear(sk.bones[14].world_pos, reached(sk, kArmPlusX, p + c.hand14));
        expectNear(sk.bones[3].world_pos, reached(sk, kLegMinusX, p + c.foot3));
        expectNear(sk.bones[6].world_pos, reached(sk, kLegPlusX, p + c.foot6));
    }
}

// Knees bend toward the front of the body, elbows toward down-and-back.
TEST(Skeleton, KneesBendForwardAndElbowsBack) {
    const Quat q = lookRotation({1, 0, 0}, {0, 1, 0});
    const Vec3 F{1, 0, 0};
    State& s = worldWithHumanoidModel();
    const Vec3 p = kCamera + Vec3{5, -2, 5};
    placeActor(s, 7, Man, p);
    s.rot[7] = q;
    s.vel[7] = {0, 0, 2};  // sideways: both feet 0.4 below p, well within reach, so the legs bend
    s.agents[7].walk_phase = 0.25f;
    createFor(s, {7});
    cullAndPoseSkeletons(s);
    const Skeleton& sk = s.skeletons[0];
    for (const LimbChain leg : {kLegMinusX, kLegPlusX}) {
        const Vec3 mid = (sk.bones[leg.a].world_pos + sk.bones[leg.c].world_pos) * 0.5f;
        EXPECT_GT(dot(sk.bones[leg.b].world_pos - mid, F), 0.1f) << "knee " << leg.b;
    }
    for (const LimbChain arm : {kArmMinusX, kArmPlusX}) {
        const Vec3 mid = (sk.bones[arm.a].world_pos + sk.bones[arm.c].world_pos) * 0.5f;
        EXPECT_LT(dot(sk.bones[arm.b].world_pos - mid, F), 0.0f) << "elbow " << arm.b;
    }
}

// The attack animations blend the +X hand from where it hangs toward their pose: state 1 (a
// Morvalen's first part) raises the arm high and shakes it sideways, state 2 strikes ahead.
TEST(Skeleton, AttackPosesBlendTheRaisedArm) {
    struct Case {
        uint8_t state;
        float t;
        float w;
    };
    const Case cases[] = {{2, 0.0f, 0.0f}, {2, 0.5f, 1.0f}, {2, 1.0f, 0.0f},
                          {1, 0.3f, 1.0f}, {1, 0.5f, 1.0f}, {1, 0.95f, 0.25925928f}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " at " << c.t);
        State& s = worldWithHumanoidModel();
        const Vec3 p = kCamera + Vec3{5, -2, 5};
        placeActor(s, 7, Morvalen, p);
        s.agents[7].anim_state = c.state;
        s.agents[7].anim_time = c.t;
        createFor(s, {7});
        cullAndPoseSkeletons(s);
        const Skeleton& sk = s.skeletons[0];
        const float h = std::sin(3.1415f * c.t);
        const float shake = std::sin(5.0f * 3.1415f * c.t) * std::max(0.0f, 0.3f - std::fabs(0.5f - c.t));
        const Vec3 pose = c.state == 1 ? p + Vec3{0.3f + shake, 0.5f + 0.5f * h, -(0.1f * h + 0.1f)}
                                       : p + Vec3{0.3f, 0.5f, -(0.25f * h + 0.25f)};
        const Vec3 hanging = p + Vec3{0.2f, 0.1f, 0};
        expectNear(sk.bones[14].world_pos, reached(sk, kArmPlusX, hanging + (pose - hanging) * c.w));
        expectNear(sk.bones[11].world_pos, p + Vec3{-0.2f, 0.1f, 0});  // the other arm hangs
    }
}

TEST(Skeleton, DeadManStandsInTheRestPoseWithoutBob) {
    State& s = worldWithHumanoidModel();
    const Vec3 p = kCamera + Vec3{3, 0, 3};
    placeActor(s, 9, Man, p);
    s.res[9].health = 0;
    s.vel[9] = {0, 0, -2};
    s.agents[9].walk_phase = 0.125f;
    const Quat q{0.70710677f, 0.70710677f, 0, 0};  // lying on its back
    s.rot[9] = q;
    createFor(s, {9});
    cullAndPoseSkeletons(s);
    const Skeleton& sk = s.skeletons[0];
    EXPECT_EQ(sk.bones[0].world_pos, p);
    for (uint32_t k = 1; k < 16; ++k) {
        expectNear(sk.bones[k].world_pos, p + rotate(q, kPoints[k]), 1e-5f);
        EXPECT_EQ(sk.bones[k].world_rot, q);
    }
}

// The root's own offset (its bone point) is added in world axes, not turned by the body.
TEST(Skeleton, TheRootOffsetIsNotTurnedByTheBody) {
    const Vec3 root{0.05f, 0.1f, -0.02f};
    const Quat q{0.70710677f, 0.70710677f, 0, 0};  // lying on its back
    for (const uint8_t health : {uint8_t{0}, uint8_t{100}}) {
        State& s = worldWithHumanoidModel(root);
        const Vec3 p = kCamera + Vec3{3, 0, 3};
        placeActor(s, 9, Man, p);
        s.res[9].health = health;
        s.rot[9] = q;
        createFor(s, {9});
        cullAndPoseSkeletons(s);
        const Skeleton& sk = s.skeletons[0];
        // Standing still the bob is 0.1 x 0.05 x sin 0 = 0.
        expectNear(sk.bones[0].world_pos, p + root, 1e-6f);
        EXPECT_EQ(sk.bones[0].world_rot, q);
        expectNear(sk.bones[15].world_pos, p + root + rotate(q, kPoints[15]), 1e-5f);
    }
}

TEST(Skeleton, TalkerTurnsItsHeadOnlyToAPartnerInUse) {
    State& s = worldWithHumanoidModel();
    const Vec3 p = kCamera + Vec3{3, 0, 3};
    placeActor(s, 9, Man, p);
    placeActor(s, 12, Man, p + Vec3{4, 0, 0});
    s.agents[9].activity.tag = game::Action::Talk;
    s.agents[9].activity.data.talk = game::ActorRef::to(12);
    createFor(s, {9});
    cullAndPoseSkeletons(s);
    EXPECT_EQ(s.skeletons[0].bones[15].world_rot, lookRotation({4, 0, 0}, {0, 1, 0}));
    s.meta[12] = game::Meta{};
    cullAndPoseSkeletons(s);
    EXPECT_EQ(s.skeletons[0].bones[15].world_rot, math::quat::kIdentity);
    s.agents[9].activity.data.talk = game::ActorRef::none();
    cullAndPoseSkeletons(s);
    EXPECT_EQ(s.skeletons[0].bones[15].world_rot, math::quat::kIdentity);
}

// A skeleton in the rest pose at the origin, turned by q.
Skeleton restSkeleton(Quat q) {
    State& s = worldWithHumanoidModel();
    placeActor(s, 1, Man, kCamera);
    createFor(s, {1});
    Skeleton sk = s.skeletons[0];
    sk.bones[0].world_pos = {100, 50, 100};
    sk.bones[0].world_rot = q;
    updateSkeleton(sk);
    return sk;
}

TEST(LimbIk, ReachableTargetKeepsBothBoneLengthsAndBendsTowardThePole) {
    const Quat q = lookRotation({1, 0, -1}, {0, 1, 0});
    Skeleton sk = restSkeleton(q);
    const Vec3 shoulder = sk.bones[12].world_pos;
    const Vec3 target = shoulder + rotate(q, {0.1f, -0.25f, -0.1f});  // out to the side, down and ahead
    const Vec3 pole = rotate(q, {0, -0.70710677f, 0.70710677f});
    solveLimbIk(sk, kArmPlusX, target, pole);
    EXPECT_EQ(sk.bones[12].world_pos, shoulder);
    expectNear(sk.bones[14].world_pos, target, 1e-5f);
    EXPECT_NEAR(dist(sk.bones[13].world_pos, shoulder), 0.2f, 1e-5f);
    EXPECT_NEAR(dist(sk.bones[14].world_pos, sk.bones[13].world_pos), 0.2f, 1e-5f);
    const Vec3 mid = (shoulder + target) * 0.5f;
    EXPECT_GT(dot(sk.bones[13].world_pos - mid, pole), 0.0f);
    // Each solved bone turns its rest segment onto its new segment.
    expectNear(rotate(sk.bones[13].world_rot, kPoints[13] - kPoints[12]), sk.bones[13].world_pos - shoulder,
               1e-5f);
    expectNear(rotate(sk.bones[14].world_rot, kPoints[14] - kPoints[13]),
               sk.bones[14].world_pos - sk.bones[13].world_pos, 1e-5f);
    // And about that segment it keeps the body's right side as near as it can: the part of the
    // body's right axis across the old segment turns into the part across the new one.
    const Vec3 ref = rotate(q, {1, 0, 0});
    const auto across = [&](Vec3 segment) {
        const Vec3 d = normalize(segment);
        return normalize(ref - d * dot(d, ref));
    };
    const Vec3 old_upper = rotate(q, kPoints[13] - kPoints[12]), old_lower = rotate(q, kPoints[14] - kPoints[13]);
    expectNear(rotate(sk.bones[13].world_rot, rotate(math::quat::conjugate(q), across(old_upper))),
               across(sk.bones[13].world_pos - shoulder), 1e-5f);
    expectNear(rotate(sk.bones[14].world_rot, rotate(math::quat::conjugate(q), across(old_lower))),
               across(sk.bones[14].world_pos - sk.bones[13].world_pos), 1e-5f);
}

TEST(LimbIk, UnreachableTargetStretchesTheLimbAlongTheDirection) {
    Skeleton sk = restSkeleton(math::quat::kIdentity);
    const Vec3 hip = sk.bones[4].world_pos;
    const Vec3 target = hip + Vec3{0, -3, -4};  // 5 away, reach 0.67
    solveLimbIk(sk, kLegPlusX, target, {0, 0, -1});
    expectNear(sk.bones[6].world_pos, hip + Vec3{0, -3, -4} * (0.67f / 5.0f), 1e-5f);
    expectNear(sk.bones[5].world_pos, hip + Vec3{0, -3, -4} * (0.335f / 5.0f), 1e-5f);
}

TEST(LimbIk, DegenerateTargetsKeepTheForwardKinematicsPose) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        Vec3 offset;  // target from the chain's root
        Vec3 pole;
    };
    const Case cases[] = {
        {"target at the root", {0, 0, 0}, {0, 0, -1}},
        {"pole along the limb", {0, -0.5f, 0}, {0, 1, 0}},
        {"zero pole", {0, -0.5f, 0}, {0, 0, 0}},
        {"target not a number", {nan, 0, 0}, {0, 0, -1}},
        {"target infinitely far", {INFINITY, 0, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        Skeleton sk = restSkeleton(math::quat::kIdentity);
        const Skeleton before = sk;
        solveLimbIk(sk, kLegPlusX, sk.bones[4].world_pos + c.offset, c.pole);
        for (uint32_t k = 4; k <= 6; ++k) {
            EXPECT_EQ(sk.bones[k].world_pos, before.bones[k].world_pos) << c.what;
            EXPECT_EQ(sk.bones[k].world_rot, before.bones[k].world_rot) << c.what;
        }
    }
    // A limb lying along the body's X axis has no bend frame: its rotations become the identity.
    Skeleton sk = restSkeleton(math::quat::kIdentity);
    sk.bones[13].world_pos = sk.bones[12].world_pos + Vec3{0.2f, 0, 0};
    sk.bones[14].world_pos = sk.bones[13].world_pos + Vec3{0.2f, 0, 0};
    solveLimbIk(sk, kArmPlusX, sk.bones[12].world_pos + Vec3{0, -0.3f, -0.1f}, {0, 0, 1});
    for (uint32_t k : {13u, 14u}) {
        EXPECT_TRUE(finiteBone(sk.bones[k])) << k;
        EXPECT_EQ(sk.bones[k].world_rot, math::quat::kIdentity) << k;
    }
}

TEST(LimbIk, BoneLookRotationIsTheLookRotationTurnedAQuarterAboutZ) {
    const Vec3 cases[][2] = {
        {{0, -1, 0}, {1, 0, 0}},    {{0.3f, -0.8f, -0.2f}, {0.6f, 0, 0.8f}}, {{0, 0, 1}, {1, 0, 0}},
        {{-1, 0.2f, 0}, {0, 0, 1}}, {{0.1f, 0.1f, -1}, {-1, 0, 0}},
    };
    const float c = std::sqrt(0.5f);
    const Quat quarter_z{c, 0, 0, c};
    for (const auto& [dir, ref] : cases) {
        const Quat r = boneLookRotation(dir, ref);
        expectNear(rotate(r, {0, 0, -1}), normalize(dir), 1e-5f);
        EXPECT_GT(dot(rotate(r, {1, 0, 0}), ref), 0.0f);
        const Quat want = math::quat::mul(lookRotation(dir, ref), quarter_z);
        const float same = r.w * want.w + r.x * want.x + r.y * want.y + r.z * want.z;
        EXPECT_NEAR(std::fabs(same), 1.0f, 1e-5f);
    }
}

// The renderer places a vertex bound to the hand bone about the elbow joint: after the pose, a
// vertex at the hand's rest point lands on the posed hand.
TEST(Skeleton, PosedHandVerticesFollowTheHandBone) {
    State& s = worldWithHumanoidModel();
    const Vec3 p = kCamera + Vec3{5, -2, 5};
    placeActor(s, 7, Morvalen, p);
    s.rot[7] = lookRotation({1, 0, -2}, {0, 1, 0});
    s.vel[7] = rotate(s.rot[7], {0, 0, -1.5f});
    s.agents[7].walk_phase = 0.4f;
    s.agents[7].anim_state = 1;
    s.agents[7].anim_time = 0.3f;
    createFor(s, {7});
    cullAndPoseSkeletons(s);
    const Skeleton& sk = s.skeletons[0];
    const model::Model& m = s.models[kHumanoidModel];
    const uint64_t v = 40;
    for (uint32_t hand : {11u, 14u}) {
        s.vertex_pos[v].pos = kPoints[hand];
        s.vertex_bone[v] = static_cast<uint8_t>(hand);
        expectNear(placeModelVertex(s, m, p, s.rot[7], &sk, v), sk.bones[hand].world_pos, 1e-5f);
        // A vertex between elbow and hand follows the forearm's posed segment.
        s.vertex_pos[v].pos = (kPoints[hand] + kPoints[hand - 1]) * 0.5f;
        expectNear(placeModelVertex(s, m, p, s.rot[7], &sk, v),
                   (sk.bones[hand].world_pos + sk.bones[hand - 1].world_pos) * 0.5f, 1e-5f);
    }
}

}  // namespace
