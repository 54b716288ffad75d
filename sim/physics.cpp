#include "sim/physics.h"

#include <cmath>

#include "render/render.h"
#include "sim/actor_rules.h"
#include "sim/contacts.h"
#include "world/terrain.h"

namespace {

constexpr float kGravityPerTick = 0.16333333f;
constexpr float kLinearDamping = 0.999f;
constexpr float kAngularDamping = 0.98f;
constexpr float kTerrainFriction = 0.95f;
constexpr float kWalkerFriction = 0.9f;
constexpr float kHoverHeight = 5.0f;
constexpr float kHoverGain = 0.2f;
constexpr float kHoverDamping = 0.95f;

// q + (dt / 2) (0, w) q, normalised; a result of no usable length is the identity.
math::quat::Quat spin(math::quat::Quat q, Vec3 w, float dt) {
    const math::quat::Quat d = math::quat::mul({0.0f, w.x, w.y, w.z}, q);
    const float h = dt / 2.0f;
    const math::quat::Quat r{q.w + h * d.w, q.x + h * d.x, q.y + h * d.y, q.z + h * d.z};
    const float len = std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
    if (!(len > 0.0f) || !std::isfinite(len)) return math::quat::kIdentity;
    return {r.w / len, r.x / len, r.y / len, r.z / len};
}

// Gravity, motion, spin and contact detection, substep by substep.
Status move(TickContext& t, const ActorVisit& v, Category category) {
    State& s = t.state;
    const uint64_t i = v.slot;
    const Substeps plan = substepsFor(category, v.speed_sq);
    const float dt = plan.fraction * kTickSeconds;
    for (uint32_t k = 0;; ++k) {
        if (s.meta[i].has(game::Meta::kFreefall)) s.vel[i].y -= kGravityPerTick * plan.fraction;
        s.pos[i] += s.vel[i] * dt;
        if (v.awake_gated) {
            s.rot[i] = spin(s.rot[i], s.ang_vel[i], dt);
        } else {
            s.ang_vel[i] = {0.0f, 0.0f, 0.0f};  // agents turn only by their own steering
        }
        const Result<bool> touched = detectContacts(t, i);
        if (!touched) return std::unexpected(touched.error());
        if (*touched || k + 1 >= plan.count) return {};
    }
}

// One end point of a capsule, placed before the capsule corrected anything, and whether it
// reaches into the ground there.
struct GroundPoint {
    Vec3 p;
    float depth;
    bool touches;
};

GroundPoint groundPoint(const State& s, Vec3 p, float radius) {
    const float h = terrain::heightAt(s, p.x, p.z);
    return {p, h - (p.y - radius), h >= p.y - radius};
}

// How a touching end's impulse turns the body. Living agents keep the plain rule (their spin is
// zeroed anyway). A resting body (an item, projectile or dead body) whose capsule touches with
// both ends is not turned at all: its spin is stopped and each end pushes with the inverse mass
// alone, since two turning pushes one after the other only set it rocking. With one end down,
// its inverse inertia is turned with the body, so a thin body such as an arrow, whose inertia
// about its own axis is tiny, is not spun about whatever world axis that axis once lay along.
enum class Turning { WorldAxes, WithBody, None };

Turning turningOf(bool resting, bool both_touch) {
    if (!resting) return Turning::WorldAxes;
    return both_touch ? Turning::None : Turning::WithBody;
}

// The inverse inertia turned with the body (R I^-1 R^T) applied to v.
Vec3 bodyInverseInertia(math::quat::Quat q, Vec3 inv_inertia, Vec3 v) {
    return math::quat::rotate(q,
                              applyInverseInertia(inv_inertia, math::quat::rotate(math::quat::conjugate(q), v)));
}

// The spin an angular impulse l gives.
Vec3 spinOf(Turning turning, math::quat::Quat q, Vec3 inv_inertia, Vec3 l) {
    switch (turning) {
        case Turning::WorldAxes:
            return applyInverseInertia(inv_inertia, l);
        case Turning::WithBody:
            return bodyInverseInertia(q, inv_inertia, l);
        case Turning::None:
            break;
    }
    return Vec3{0.0f, 0.0f, 0.0f};
}

// One touching end point against the terrain. `lifted` is how far this capsule's earlier end
// already moved a resting body: the push out of the ground counts only the depth that move has
// not already taken away, so a capsule lying with both ends in the ground rises by its depth
// once, not twice.
void touchGround(State& s, const ActorVisit& v, const KindInfo& row, const model::Model& m, const GroundPoint& g,
                 Turning turning, Vec3 lifted) {
    const uint64_t i = v.slot;
    const Vec3 n = terrainNormalAt(s, g.p.x, g.p.z);
    if (row.id == Fireball) s.res[i].health = 0;
    const Vec3 r = g.p - s.pos[i];
    const float vn = dot(s.vel[i] + cross(s.ang_vel[i], r), n);
    float pushed = 0.0f;  // the speed the impulse gave along n
    if (vn <= 0.0f) {
        const float inv_mass = usableInverseMass(m);
        const float denom = inv_mass + dot(n, cross(spinOf(turning, s.rot[i], m.inv_inertia, cross(r, n)), r));
        if (denom != 0.0f && std::isfinite(denom)) {
            const float j = -1.1f * vn / denom;
            pushed = j * inv_mass;
            s.vel[i] += n * j * inv_mass;
            if (turning != Turning::None)
                s.ang_vel[i] += spinOf(turning, s.rot[i], m.inv_inertia, cross(r, n * j));
        }
    }
    s.vel[i] *= kTerrainFriction;
    s.ang_vel[i] *= kTerrainFriction;
    if (v.awake_gated) gripSlide(s.vel[i], n, pushed);
    const float left = v.awake_gated ? g.depth - dot(lifted, n) : g.depth;
    if (left > 0.0f) s.pos[i] += n * left;
    if (v.alive && row.is_agent && n.y > 0.5f) s.meta[i].set(game::Meta::kFreefall, false);  // landed
}

// Both end points of each capsule, placed and tested before that capsule corrects anything.
void touchTerrain(State& s, const ActorVisit& v, const KindInfo& row, const model::Model& m) {
    const uint64_t n = m.collider_count < 8 ? m.collider_count : 8;
    for (uint64_t k = 0; k < n; ++k) {
        if (m.colliders[k] >= kColliderCapacity) continue;
        const math::collider::Collider& c = s.colliders[m.colliders[k]];
        if (c.tag != math::collider::Collider::kCapsule) continue;
        const math::collider::Capsule& cap = c.shape.capsule;
        const Vec3 start = s.pos[v.slot];
        const GroundPoint a = groundPoint(s, start + math::quat::rotate(s.rot[v.slot], cap.a), cap.radius);
        const GroundPoint b = groundPoint(s, start + math::quat::rotate(s.rot[v.slot], cap.b), cap.radius);
        const Turning turning = turningOf(v.awake_gated, a.touches && b.touches);
        if (turning == Turning::None) s.ang_vel[v.slot] = Vec3{0.0f, 0.0f, 0.0f};
        if (a.touches) touchGround(s, v, row, m, a, turning, Vec3{0.0f, 0.0f, 0.0f});
        if (b.touches) touchGround(s, v, row, m, b, turning, s.pos[v.slot] - start);
    }
}

// Walkers stand on the ground; flyers are pulled toward their hover height.
void groundRule(State& s, uint64_t i, const KindInfo& row) {
    Vec3& p = s.pos[i];
    Vec3& v = s.vel[i];
    if (row.category == Category::Walker) {
        p.y = terrain::heightAt(s, p.x, p.z) + row.radius;
        v.x *= kWalkerFriction;
        v.y = 0.0f;
        v.z *= kWalkerFriction;
    } else if (row.category == Category::Flyer) {
        v.y = v.y + (terrain::heightAt(s, p.x, p.z) - p.y + kHoverHeight) * kHoverGain;
        v *= kHoverDamping;
    }
}

}  // namespace

Substeps substepsFor(Category category, float speed_sq) {
    if (category != Category::Projectile || !(speed_sq > 25.0f)) return {1, 1.0f};
    return speed_sq > 400.0f ? Substeps{50, 0.02f} : Substeps{10, 0.1f};
}

Vec3 terrainNormalAt(const State& s, float x, float z) {
    const uint64_t texel =
        uint64_t{terrain::texelIndex(z * 0.5f)} * terrain::kSide + terrain::texelIndex(x * 0.5f);
    return map::normalAt(s.map, texel);
}

Status bodyStep(TickContext& t, const ActorVisit& v) {
    State& s = t.state;
    const uint64_t i = v.slot;
    const KindInfo& row = kindInfo(s.meta[i].kind());
    if (v.awake_gated)
        if (Status st = noteWakingMove(t, i); !st) return st;
    if (Status st = move(t, v, row.category); !st) return st;
    s.vel[i] *= kLinearDamping;
    s.ang_vel[i] *= kAngularDamping;
    // Resting is judged after the terrain has answered gravity: before it, a body lying on the
    // ground always shows this tick's fall and would never sleep.
    const model::Model* m = bodyModel(s, i);
    if (m != nullptr && s.meta[i].has(game::Meta::kFreefall)) touchTerrain(s, v, row, *m);
    if (v.awake_gated)
        if (Status st = awaitRest(t, i); !st) return st;
    if (!s.meta[i].has(game::Meta::kFreefall)) groundRule(s, i, row);
    s.pos[i] = clampToWorld(s.pos[i]);
    return {};
}
