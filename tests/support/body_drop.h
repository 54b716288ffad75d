#pragma once
// A body dropped onto the terrain and watched tick by tick: where it first touched the ground,
// when it fell asleep, and how far its capsules lie from that spot in the end.
#include <cmath>
#include <string>

#include "game/state.h"
#include "sim/contacts.h"
#include "world/terrain.h"

// The lowest point of the body's capsules and how far it is above the ground under it.
struct LowestPoint {
    Vec3 at;
    float above;
};

inline LowestPoint lowestPoint(const State& s, uint64_t slot) {
    const model::Model& m = s.models[s.actor_model[slot]];
    LowestPoint low{{}, INFINITY};
    for (uint64_t k = 0; k < m.collider_count && k < 8; ++k) {
        const math::collider::Capsule& c = s.colliders[m.colliders[k]].shape.capsule;
        for (Vec3 end : {c.a, c.b}) {
            const Vec3 p = s.pos[slot] + math::quat::rotate(s.rot[slot], end) - Vec3{0.0f, c.radius, 0.0f};
            const float above = p.y - terrain::heightAt(s, p.x, p.z);
            if (above < low.above) low = {p, above};
        }
    }
    return low;
}

// How far point p is from the surface of the body's nearest capsule (0 inside it).
inline float distanceToBody(const State& s, uint64_t slot, Vec3 p) {
    const model::Model& m = s.models[s.actor_model[slot]];
    float nearest = INFINITY;
    for (uint64_t k = 0; k < m.collider_count && k < 8; ++k) {
        const math::collider::Capsule& c = s.colliders[m.colliders[k]].shape.capsule;
        const Vec3 a = s.pos[slot] + math::quat::rotate(s.rot[slot], c.a);
        const Vec3 b = s.pos[slot] + math::quat::rotate(s.rot[slot], c.b);
        const SegmentPoints q = closestSegmentPoints(p, Vec3{}, a, b - a);
        nearest = std::fmin(nearest, std::fmax(0.0f, length(q.on_second - p) - c.radius));
    }
    return nearest;
}

// Calls visit(closest points, sum of radii) for each capsule of body a with each of body b, as
// they are placed now.
template <class Visit>
void forEachCapsulePair(const State& s, uint64_t a, uint64_t b, Visit&& visit) {
    const model::Model& ma = s.models[s.actor_model[a]];
    const model::Model& mb = s.models[s.actor_model[b]];
    for (uint64_t i = 0; i < ma.collider_count && i < 8; ++i) {
        const math::collider::Capsule& p = s.colliders[ma.colliders[i]].shape.capsule;
        const Vec3 pa = s.pos[a] + math::quat::rotate(s.rot[a], p.a);
        const Vec3 pb = s.pos[a] + math::quat::rotate(s.rot[a], p.b);
        for (uint64_t k = 0; k < mb.collider_count && k < 8; ++k) {
            const math::collider::Capsule& q = s.colliders[mb.colliders[k]].shape.capsule;
            const Vec3 qa = s.pos[b] + math::quat::rotate(s.rot[b], q.a);
            const Vec3 qb = s.pos[b] + math::quat::rotate(s.rot[b], q.b);
            visit(closestSegmentPoints(pa, pb - pa, qa, qb - qa), p.radius + q.radius);
        }
    }
}

// How deep the capsules of two bodies reach into each other: the largest overlap of any pair
// (the sum of their radii less the distance of their segments), negative (the narrowest gap)
// when none overlaps.
inline float capsuleOverlap(const State& s, uint64_t a, uint64_t b) {
    float deepest = -INFINITY;
    forEachCapsulePair(s, a, b, [&](const SegmentPoints& c, float reach) {
        deepest = std::fmax(deepest, reach - length(c.on_first - c.on_second));
    });
    return deepest;
}

// How far the body lies above the capsules of body `below` that lie under it (those from which
// the way to the body's nearest point leans up): infinity when none does, negative where it
// reaches into one.
inline float gapAbove(const State& s, uint64_t slot, uint64_t below) {
    float gap = INFINITY;
    forEachCapsulePair(s, slot, below, [&](const SegmentPoints& c, float reach) {
        const Vec3 d = c.on_first - c.on_second;
        if (d.y > 0.0f) gap = std::fmin(gap, length(d) - reach);
    });
    return gap;
}

// How far the body lies above what bears it: the ground under its lowest point, or another of
// `others` in use under it.
template <class Others>
float gapUnder(const State& s, uint64_t slot, const Others& others) {
    float gap = lowestPoint(s, slot).above;
    for (const uint64_t o : others)
        if (o != slot && s.meta[o].inUse()) gap = std::fmin(gap, gapAbove(s, slot, o));
    return gap;
}

// The highest point of the body's capsules.
inline float highestPoint(const State& s, uint64_t slot) {
    const model::Model& m = s.models[s.actor_model[slot]];
    float top = -INFINITY;
    for (uint64_t k = 0; k < m.collider_count && k < 8; ++k) {
        const math::collider::Capsule& c = s.colliders[m.colliders[k]].shape.capsule;
        for (Vec3 end : {c.a, c.b})
            top = std::fmax(top, (s.pos[slot] + math::quat::rotate(s.rot[slot], end)).y + c.radius);
    }
    return top;
}

struct BodyDrop {
    std::string name;
    uint64_t slot;
    float slope_degrees;
    Vec3 touched{};  // the body's lowest point when it first touched the ground
    int touch_tick = -1;
    int sleep_tick = -1;

    // Lifts the body (placed at x, z with its rotation) until its lowest point is `above` the
    // ground.
    void lift(State& s, float above) const {
        s.pos[slot].y = 0.0f;
        s.pos[slot].y = above - lowestPoint(s, slot).above;
    }
    void watch(const State& s, int tick) {
        const LowestPoint low = lowestPoint(s, slot);
        if (touch_tick < 0 && low.above < 0.01f) {
            touch_tick = tick;
            touched = low.at;
        }
        if (sleep_tick < 0 && !s.meta[slot].has(game::Meta::kAwake)) sleep_tick = tick;
    }
    // How far the body now lies from where it touched: a body that tips over where it landed
    // stays on that spot; one that slides leaves it.
    float strayed(const State& s) const { return distanceToBody(s, slot, touched); }
    bool asleep(const State& s) const { return !s.meta[slot].has(game::Meta::kAwake); }
};
