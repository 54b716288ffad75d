/*
 * Builds and poses skeletons for nearby actors. createSkeleton fills the next free record with
 * bone offsets taken from the actor's model. Once per tick, cullAndPoseSkeletons swap-removes
 * records and then poses the rest. Each pose places the root and runs forward kinematics first,
 * because solveLimbIk reads those forward-kinematics positions as the old pose. Living actors then
 * get limb targets from the walk cycle, optionally blended toward the attack reach, plus a head
 * turn toward a talk partner and two-bone IK on all four limbs.
 */
#include "sim/skeleton.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/kinds.h"
#include "game/log.h"

using math::quat::Quat;
using math::quat::rotate;

// Every parent index is lower than its child's, so updateSkeleton, walking bones in index order,
// always finds the parent already placed. Bone 15 (the head) hangs from bone 8, as both arm chains
// do.
const uint64_t kBoneParents[kBoneCount] = {Bone::kNoParent, 0, 1, 2, 0, 4, 5, 0, 7, 8, 9, 10, 8, 12, 13, 8};

namespace {

constexpr float kPi = 3.1415927f;
constexpr Vec3 kUp{0.0f, 1.0f, 0.0f};
// Shortest distance from a limb's root to its target, and shortest bend direction, that still
// give the solver a direction; below them the limb keeps its forward-kinematics pose.
constexpr float kMinLimbSpan = 1.0e-6f;

// NaN fails every comparison and infinity exceeds max, so this is false for both.
bool finite(float v) { return std::fabs(v) <= std::numeric_limits<float>::max(); }

Quat finiteOrIdentity(Quat q) {
    if (finite(q.w) && finite(q.x) && finite(q.y) && finite(q.z)) return q;
    return math::quat::kIdentity;
}

// The rotation taking frame `from` to frame `to`, with a non-negative w.
Quat rotationBetween(Quat to, Quat from) {
    const Quat d = math::quat::mul(to, math::quat::conjugate(from));
    // q and -q give the same rotation; negating keeps w non-negative.
    if (d.w < 0.0f) return {-d.w, -d.x, -d.y, -d.z};
    return d;
}

// x^2 (3 - 2x) of x clamped to [0, 1]; not a number counts as 1.
float smoothStep(float x) {
    // Example: smoothStep(0.5) = 0.25 * 2 = 0.5.
    if (std::isnan(x) || x > 1.0f) x = 1.0f;
    if (x < 0.0f) x = 0.0f;
    return x * x * (3.0f - 2.0f * x);
}

// Body axes and walk-cycle values of one actor.
struct Walk {
    Vec3 R, F;
    float k;      // stride scale from the speed, 0.05 at rest to 1
    float ratio;  // forward share of the motion
    float side;   // sideways share of the motion
    float P;      // walk phase in radians
};

Walk walkOf(Quat q, Vec3 v, float phase) {
    Walk w;
    w.R = rotate(q, {1.0f, 0.0f, 0.0f});
    w.F = rotate(q, {0.0f, 0.0f, -1.0f});
    const float lv0 = dot(v, w.R);
    const float lv1 = dot(v, w.F);
    // W is the sum of the absolute right and forward speeds. For example, 1.5 straight forward
    // gives W = 1.5, k = 0.75, ratio = 1, side = 0.
    float W = std::fabs(lv0) + std::fabs(lv1);
    // Near rest W becomes 0.1, which avoids dividing by almost zero and gives k = 0.05.
    if (W < 0.01f) W = 0.1f;
    w.k = std::min(0.5f * W, 1.0f);
    w.ratio = lv1 / W;
    w.side = lv0 / W;
    w.P = 2.0f * kPi * phase;
    return w;
}

// Bobs twice per cycle, with height 0.1 k.
float walkBob(const Walk& w) { return 0.1f * w.k * std::sin(2.0f * w.P); }

struct LimbTargets {
    Vec3 arm_minus_x, arm_plus_x, leg_plus_x, leg_minus_x;
    Vec3 arm_pole, leg_pole;
};

// Arms swing in opposite phase, feet step and lift with the walking speed.
LimbTargets walkTargets(Vec3 p, Quat q, const Walk& w) {
    const Vec3 R = w.R, F = w.F;
    const float k = w.k, ratio = w.ratio, side = w.side, P = w.P;
    LimbTargets t;
    // The minus-x arm runs half a cycle (P + pi) behind the plus-x arm, so the arms alternate.
    t.arm_minus_x = p + 0.1f * kUp + F * k * ratio * (0.3f * std::sin(P + kPi) + 0.1f) - 0.2f * R;
    t.arm_plus_x = p + 0.1f * kUp + F * k * ratio * (0.3f * std::sin(P) + 0.1f) + 0.2f * R;
    // Foot height is -0.4 - 0.4(1 - k) plus a 0.2 k swing, so at rest (k = 0.05) the foot sits
    // near -0.78. The two legs' vertical swings are half a cycle apart.
    t.leg_plus_x = p + (-0.4f - 0.2f * k * std::sin(P + kPi * 0.5f) - 0.4f * (1.0f - k)) * kUp +
                   F * 0.7f * k * ratio * std::sin(P + kPi) + R * (0.1f + 0.2f * k * side * std::sin(P + kPi));
    t.leg_minus_x = p + (-0.4f - 0.2f * k * std::sin(P + kPi * 1.5f) - 0.4f * (1.0f - k)) * kUp +
                    F * 0.7f * k * ratio * std::sin(P) + R * (-0.1f + 0.2f * k * side * std::sin(P));
    // Down and toward +Z in body space; forward is -Z, so the elbows bend backward.
    t.arm_pole = rotate(q, {0.0f, -0.70710677f, 0.70710677f});
    t.leg_pole = F;
    return t;
}

// Where the raised arm reaches in animation state 1 (raised and shaking) or 2 (the strike).
Vec3 attackReach(Vec3 p, const Walk& w, uint8_t state, float t) {
    // h peaks at t = 0.5. The shake is damped to zero outside t in (0.2, 0.8).
    const float h = std::sin(3.1415f * t);
    if (state == 1) {
        const float shake = std::sin(5.0f * 3.1415f * t) * std::max(0.0f, 0.3f - std::fabs(0.5f - t));
        return p + (0.5f + 0.5f * h) * kUp + (0.1f * h + 0.1f) * w.F + (0.3f + shake) * w.R;
    }
    return p + 0.5f * kUp + (0.25f * h + 0.25f) * w.F + 0.3f * w.R;
}

float attackWeight(float t) { return smoothStep(t / 0.15f) - smoothStep((t - 0.85f) / 0.14999998f); }

// The agent record of a slot, or null for a slot outside the agent range.
const game::Agent* agentOf(const State& s, uint64_t slot) {
    // Agent records cover only slots below kAgentCapacity.
    return slot < kAgentCapacity ? &s.agents[slot] : nullptr;
}

void placeRoot(Skeleton& sk, Vec3 p, Quat q, float bob) {
    Bone& root = sk.bones[0];
    root.world_pos = p + root.local_offset + Vec3{0.0f, bob, 0.0f};
    root.world_rot = q;
    updateSkeleton(sk);
}

void turnHeadToPartner(const State& s, Skeleton& sk, const game::Agent& agent, Vec3 p) {
    if (agent.activity.tag != game::Action::Talk) return;
    const uint64_t partner = agent.activity.data.talk.index();
    if (partner >= kActorCapacity || !s.meta[partner].inUse()) return;
    // This is set after placeRoot's forward kinematics, and no limb chain touches bone 15, so the
    // turn lasts this tick.
    sk.bones[kHeadBone].world_rot = lookRotation(s.pos[partner] - p, kUp);
}

void poseAlive(const State& s, Skeleton& sk, uint64_t a) {
    const Vec3 p = s.pos[a];
    const Quat q = s.rot[a];
    const Vec3 v = s.vel[a];
    const game::Agent* agent = agentOf(s, a);
    const float phase = agent != nullptr ? agent->walk_phase : 0.0f;
    const Walk walk = walkOf(q, v, phase);
    placeRoot(sk, p, q, walkBob(walk));
    LimbTargets t = walkTargets(p, q, walk);
    if (agent != nullptr && (agent->anim_state == 1 || agent->anim_state == 2)) {
        const float w = attackWeight(agent->anim_time);
        const Vec3 reach = attackReach(p, walk, agent->anim_state, agent->anim_time);
        // Blends the plus-x hand target toward the reach by weight w.
        t.arm_plus_x = t.arm_plus_x + w * (reach - t.arm_plus_x);
    }
    if (agent != nullptr) turnHeadToPartner(s, sk, *agent, p);
    solveLimbIk(sk, kArmMinusX, t.arm_minus_x, t.arm_pole);
    solveLimbIk(sk, kArmPlusX, t.arm_plus_x, t.arm_pole);
    solveLimbIk(sk, kLegPlusX, t.leg_plus_x, t.leg_pole);
    solveLimbIk(sk, kLegMinusX, t.leg_minus_x, t.leg_pole);
}

bool keepsSkeleton(const State& s, uint64_t a) {
    if (a >= kActorCapacity || !s.meta[a].inUse()) return false;
    const Vec3 d = s.pos[a] - s.camera_pos;
    // Written as a negated comparison so that a NaN distance keeps the record.
    return !(dot(d, d) > kSkeletonRangeSq);
}

}  // namespace

void createSkeleton(State& s, const PoseMap& lookup, uint64_t slot) {
    if (!kindInfo(s.meta[slot].kind()).gets_skeleton) return;
    if (lookup.get(slot) != nullptr) return;
    const float dx = s.pos[slot].x - s.camera_pos.x;
    const float dz = s.pos[slot].z - s.camera_pos.z;
    // Creation tests horizontal distance, but culling tests 3D distance, so a record made here can
    // still be dropped by cullAndPoseSkeletons. A NaN distance creates nothing.
    if (!(dx * dx + dz * dz < kSkeletonRangeSq) || s.skeleton_count >= kSkeletonCapacity) return;
    const uint64_t model = s.actor_model[slot];
    if (model >= s.model_count || model >= kModelCapacity) return;
    const Vec3* points = s.models[model].bones;
    Skeleton& sk = s.skeletons[s.skeleton_count];
    for (uint64_t k = 0; k < kBoneCount; ++k) {
        Bone& b = sk.bones[k];
        b.parent = kBoneParents[k];
        // The root's offset is the model's absolute point 0; every other bone's offset is relative
        // to its parent's point.
        b.local_offset = k == 0 ? points[0] : points[k] - points[b.parent];
        b.local_rot = math::quat::kIdentity;
        b.world_pos = k == 0 ? Vec3{0.0f, 0.0f, 0.0f} : b.local_offset;
        b.world_rot = math::quat::kIdentity;
        b.length = length(b.local_offset);
    }
    sk.actor = slot;
    s.skeleton_count += 1;
}

void cullAndPoseSkeletons(State& s) {
    // Clamps a count above capacity before indexing.
    if (s.skeleton_count > kSkeletonCapacity) s.skeleton_count = kSkeletonCapacity;
    for (uint64_t i = 0; i < s.skeleton_count;) {
        if (keepsSkeleton(s, s.skeletons[i].actor)) {
            ++i;
            continue;
        }
        // Swap-remove: the last record fills slot i, and i is not advanced, so the moved record is
        // tested next. Record order is not kept.
        s.skeletons[i] = s.skeletons[s.skeleton_count - 1];
        s.skeleton_count -= 1;
    }
    for (uint64_t i = 0; i < s.skeleton_count; ++i) {
        Skeleton& sk = s.skeletons[i];
        const uint64_t a = sk.actor;
        // Dead actors get root placement without bob and keep their forward-kinematics limbs.
        if (s.res[a].health == 0)
            placeRoot(sk, s.pos[a], s.rot[a], 0.0f);
        else
            poseAlive(s, sk, a);
    }
}

void createSkeleton(TickContext& t, const ActorVisit& visit) { createSkeleton(t.state, t.skeletons, visit.slot); }

void cullAndPoseSkeletons(TickContext& t) { cullAndPoseSkeletons(t.state); }

void updateSkeleton(Skeleton& sk) {
    for (uint64_t k = 0; k < kBoneCount; ++k) {
        Bone& b = sk.bones[k];
        // The root is skipped; its world pose comes only from placeRoot.
        if (b.parent == Bone::kNoParent || b.parent >= kBoneCount) continue;
        const Bone& parent = sk.bones[b.parent];
        b.world_pos = parent.world_pos + rotate(parent.world_rot, b.local_offset);
        b.world_rot = math::quat::mul(parent.world_rot, b.local_rot);
    }
}

void solveLimbIk(Skeleton& sk, LimbChain chain, Vec3 target, Vec3 pole) {
    Bone& mid = sk.bones[chain.b];
    Bone& end = sk.bones[chain.c];
    const Vec3 o = sk.bones[chain.a].world_pos;
    const Vec3 f = target - o;
    const float L = length(f);
    if (!(L > kMinLimbSpan && finite(L))) {
        gameLog.debug("| TARGET DISTANCE 0\n");
        return;
    }
    // Clamping to the total limb length makes an out-of-reach target straighten the limb toward
    // it.
    const float m = std::min(mid.length + end.length, L);
    const Vec3 d = f / L;
    const float h = m / 2.0f;
    // The pole minus its part along d, giving the bend direction perpendicular to the reach.
    const Vec3 across = pole - d * dot(d, pole);
    const float across_length = length(across);
    if (!(across_length > kMinLimbSpan && finite(across_length))) {
        gameLog.debug("| in_plane_bias NAN\n");
        return;
    }
    const Vec3 u = across / across_length;
    const float e = mid.length * mid.length - h * h;
    // Example with both bones 0.5 long and L = 0.6: h = 0.3, e = 0.16, w = 0.4. The mid joint
    // lands 0.5 from o, and the end lands at o + 0.6 d.
    const float w = e > 0.0f ? std::sqrt(e) : 0.0f;

    // The old positions come from forward kinematics, so this must run after updateSkeleton. A
    // later updateSkeleton would overwrite these results.
    const Vec3 old_mid = mid.world_pos, old_end = end.world_pos;
    mid.world_pos = o + d * h + u * w;
    end.world_pos = o + d * m;

    const Quat root = sk.bones[0].world_rot;
    const Vec3 ref = rotate(root, {1.0f, 0.0f, 0.0f});
    const Quat r1 = boneLookRotation(old_mid - o, ref);
    const Quat r2 = boneLookRotation(old_end - old_mid, ref);
    const Quat r3 = boneLookRotation(mid.world_pos - o, ref);
    const Quat r4 = boneLookRotation(end.world_pos - mid.world_pos, ref);
    // Each world rotation is the turn from the bone's old look frame to its new one, composed with
    // the root rotation. A non-finite result, such as from a direction parallel to ref, falls back
    // to identity.
    mid.world_rot = finiteOrIdentity(math::quat::mul(rotationBetween(r3, r1), root));
    end.world_rot = finiteOrIdentity(math::quat::mul(rotationBetween(r4, r2), root));
}

Quat boneLookRotation(Vec3 dir, Vec3 ref) {
    // f is the unit vector opposite dir (the +Z axis). c is perpendicular to both f and ref.
    const Vec3 f = -dir / length(dir);
    const Vec3 c = cross(f, ref);
    const Vec3 r = c / length(c);
    return math::quat::fromBasis(cross(r, f), r, f);
}
