#pragma once
// Posed skeletons of the humanoids near the camera: made in the actor pass, then once per tick
// dropped when their actor is gone or far, and posed by forward kinematics, a procedural walk
// cycle, the attack animation, the talker's head and two-bone inverse kinematics per limb.
#include <cstdint>

#include "game/math.h"
#include "game/state.h"
#include "render/context.h"
#include "sim/tick.h"

inline constexpr float kSkeletonRange = 50.0f;
inline constexpr float kSkeletonRangeSq = kSkeletonRange * kSkeletonRange;

// Bones of the limbs, as chains from the joint that stays to the end that reaches.
struct LimbChain {
    uint32_t a, b, c;
};
inline constexpr LimbChain kLegMinusX{1, 2, 3};
inline constexpr LimbChain kLegPlusX{4, 5, 6};
inline constexpr LimbChain kArmMinusX{9, 10, 11};
inline constexpr LimbChain kArmPlusX{12, 13, 14};
inline constexpr uint32_t kHeadBone = 15;

// The parent of each bone; the root's is Bone::kNoParent.
extern const uint64_t kBoneParents[kBoneCount];

// Gives `slot` the next free record when it has none in `lookup`, stands within the range
// horizontally and one is free. A model index beyond the model table gives nothing.
void createSkeleton(State& s, const PoseMap& lookup, uint64_t slot);
void createSkeleton(TickContext& t, const ActorVisit& visit);

// Drops the records of actors no longer in use or out of range (3D), then poses the rest.
void cullAndPoseSkeletons(State& s);
void cullAndPoseSkeletons(TickContext& t);

// Forward kinematics: every bone below the root from its parent, in index order.
void updateSkeleton(Skeleton& sk);

// Bends the chain a -> b -> c so that c reaches toward `target`, b bending toward `pole`.
void solveLimbIk(Skeleton& sk, LimbChain chain, Vec3 target, Vec3 pole);

// The rotation whose -Z axis points along `dir` and whose +X axis leans toward `ref`.
math::quat::Quat boneLookRotation(Vec3 dir, Vec3 ref);
