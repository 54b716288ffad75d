/*
 * Capsule geometry and model lookups for body contacts. It gives the closest points between two
 * segments, an actor's model or null, and an inverse mass fit for impulses.
 */
#pragma once
// TEMPORARY: the contacts' segment rule and model lookups, until they land.
#include <cmath>
#include <cstdint>

#include "game/math.h"
#include "game/state.h"

struct SegmentPoints {
    Vec3 on_first;
    Vec3 on_second;
};

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Segments run from p1 along d1 and from p2 along d2, with s and t in 0 to 1. Parallel segments
// (den at most 1e-6) start at the midpoint s = 0.5. When t clamps to an end, s is recomputed for
// that end.
inline SegmentPoints closestSegmentPoints(Vec3 p1, Vec3 d1, Vec3 p2, Vec3 d2) {
    const Vec3 r = p1 - p2;
    const float a = dot(d1, d1), e = dot(d2, d2), b = dot(d1, d2), c = dot(d1, r), f = dot(d2, r);
    const float den = a * e - b * b;
    float s = den <= 1e-6f ? 0.5f : clamp01((b * f - c * e) / den);
    float t;
    const float u = b * s + f;
    if (u <= 0.0f) {
        t = 0.0f;
        s = clamp01(-c / a);
    } else if (u >= e) {
        t = 1.0f;
        s = clamp01((b - c) / a);
    } else {
        t = u / e;
    }
    return {p1 + d1 * s, p2 + d2 * t};
}

inline const model::Model* bodyModel(const State& s, uint64_t slot) {
    // A model index at or past kModelCapacity means no model.
    return s.actor_model[slot] < kModelCapacity ? &s.models[s.actor_model[slot]] : nullptr;
}

// A non-finite inverse mass counts as 0, so impulses leave the body unmoved.
inline float usableInverseMass(const model::Model& m) { return std::isfinite(m.inv_mass) ? m.inv_mass : 0.0f; }
