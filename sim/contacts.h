#pragma once
// Body-to-body contacts between capsule colliders: the closest points of two segments, the
// contacts a body records after each substep of its physics step, their resolution once the
// actor pass is over, and the rule that lets idle bodies fall asleep.
#include <cstdint>

#include "game/error.h"
#include "game/state.h"
#include "sim/tick.h"

struct SegmentPoints {
    Vec3 on_first;
    Vec3 on_second;
};

// Closest points of the segments p1 + s d1 and p2 + t d2, s and t in [0, 1]. Nearly parallel
// segments take the first one's middle before t is clamped; a segment of length 0 is its point.
SegmentPoints closestSegmentPoints(Vec3 p1, Vec3 d1, Vec3 p2, Vec3 d2);

// The model of the slot's body; null when its model index names no model slot.
const model::Model* bodyModel(const State& s, uint64_t slot);

// Inverse mass as the contacts use it: a mass of 0 (or not a number) gives an inverse that is
// not finite, which is taken as 0, a body the impulses do not move.
float usableInverseMass(const model::Model& m);

// How far the capsules of each of the State's models reach.
ModelReach measureModelReach(const State& s);

// Appends a contact to the tick's list, growing it as needed; OutOfMemory when it cannot grow.
Status recordContact(TickContext& t, const Contact& c);

// Records one contact for every overlapping pair of capsules between the slot, at its current
// position, and the bodies listed in the nine grid cells around it, and one for each pair of a
// sleeping lying body that comes within a margin of touching above it (or, for a lying mover,
// below it); true when some pair touches. OutOfMemory when the contact list cannot grow.
Result<bool> detectContacts(TickContext& t, uint64_t slot);

// Resolves the tick's contacts in the order they were recorded: projectile damage (an arrow
// hurts only in the tick of its first hurting contact), the burst of a Fireball, the thump and
// dust of a hard hit near the camera, the impulse, the separation and waking both bodies; then
// the resting rule of the bodies noted by awaitRest, in slot order; then the wake of what lay
// on the bodies noted by noteGone. OutOfMemory when the index of the contacts by body, which
// weighs what bears a held body, cannot be made.
Status resolveContacts(TickContext& t);

// Notes where the slot's body stands as it leaves the world or, dying, begins to fall: every
// sleeping lying body that lay on it wakes once the tick's contacts are resolved.
// OutOfMemory when the note cannot be made.
Status noteGone(TickContext& t, uint64_t slot);

// A lying body's first step since it slept, when something gave it speed while it slept (a hit,
// a blast): notes where it lies, as noteGone does, so what lay on it or against it wakes once
// the tick's contacts are resolved, though this first move may take it clear of its load before its own
// detection could see it. OutOfMemory when the note cannot be made.
Status noteWakingMove(TickContext& t, uint64_t slot);

// Outside a tick (a pick-up, the player's man leaving): frees the slot and wakes every sleeping
// lying body that lay on its body.
void freeBody(State& s, uint64_t slot);

// Counts a body's slow ticks in its stamina byte and puts it to sleep after enough of them.
void restingRule(State& s, uint64_t slot);

// Notes a resting body (an item, projectile or dead body) whose step ran this tick: the resting
// rule judges it once the contacts are resolved, so the push of a body it lies on counts
// against the gravity its step added. OutOfMemory when the note cannot be made.
Status awaitRest(TickContext& t, uint64_t slot);

// The grip of a resting contact with normal n on velocity v: the slide across n stops when it
// is slower than one tick of gravity along a 30 degree slope; a faster one loses up to
// tan 30 degrees of `pushed`, the speed the contact's impulse gave along n.
void gripSlide(Vec3& v, Vec3 n, float pushed);

// The inverse inertia acts per component on vectors in world axes (not turned by the body).
inline Vec3 applyInverseInertia(Vec3 inv_inertia, Vec3 v) {
    return {inv_inertia.x * v.x, inv_inertia.y * v.y, inv_inertia.z * v.z};
}

// The turning part of an impulse denominator at lever arm r along n: n . ((I^-1 (r x n)) x r).
inline float turningResistance(Vec3 inv_inertia, Vec3 r, Vec3 n) {
    return dot(n, cross(applyInverseInertia(inv_inertia, cross(r, n)), r));
}
