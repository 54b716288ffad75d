#include "sim/contacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/kinds.h"
#include "sim/actor_rules.h"
#include "sim/cell_sort.h"
#include "sim/particles.h"
#include "sim/sound.h"
#include "world/terrain.h"

namespace {

constexpr float kRestSpeed = 0.06f;
constexpr uint8_t kRestCount = 45;
constexpr uint8_t kDamageOfArrow = 34;
constexpr float kArrowHurtSpeed = -3.0f;
constexpr float kHardHitSpeed = -1.0f;
constexpr float kThumpDistanceSq = 3600.0f;
constexpr float kDustDistanceSq = 2500.0f;

// Below this a sliding contact point stops: one tick of gravity along a 30 degree slope
// (0.16333333 x sin 30 degrees). Without it a body lying on a slope creeps down for ever.
constexpr float kStickSpeed = 0.16333333f * 0.5f;
// A faster slide loses up to tan 30 degrees of the speed the push gave along n: the slide a
// landing brings and the one the 0.95 friction alone lets gravity keep up (about 0.26 units a
// second on 10 degrees) both stay above the stick speed otherwise.
constexpr float kGrip = 0.57735027f;
// A still body whose contact normal leans more than 60 degrees from the vertical does not hold
// the body resting against it up: it holds it in place. One whose normal leans less than that
// from straight down lies on the body.
constexpr float kHeldBelow = 0.5f;
// How near a sleeping body must lie to one that goes or moves away under it to count as lying
// on it, or under a lying body to bear it: a body at rest on another keeps about 0.05 of the
// last push's depth between them.
constexpr float kWakeMargin = 0.05f;
// How fast a mover must leave a sleeper leaning on its side to wake it: faster than a body
// creeping down a heap's flank, slower than one that falls or rolls away from under a load.
constexpr float kLeaveSpeed = 0.5f;
// How near a capsule end must come to the ground for the ground to bear the body.
constexpr float kGroundMargin = 0.05f;
// Outside a tick, how far across the ground from a body that goes the bodies that may have lain
// on it are looked for: as far as the cells around its cell always reach in the tick. A corpse,
// a plank or any lying body reaches a few units at most.
constexpr float kFreeBodyReach = 16.0f;

// The largest component below the rest speed; not a number never counts as slow.
bool slow(Vec3 v) {
    return std::fabs(v.x) < kRestSpeed && std::fabs(v.y) < kRestSpeed && std::fabs(v.z) < kRestSpeed;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// clamp(x / a, 0, 1) where a is the first segment's squared length; a point takes s = 0.
float alongFirst(float x, float a) { return a > 0.0f ? clamp01(x / a) : 0.0f; }

struct Segment {
    Vec3 from;
    Vec3 dir;
    float radius;
};

Segment placeCapsule(const math::collider::Capsule& c, Vec3 pos, math::quat::Quat rot) {
    const Vec3 a = pos + math::quat::rotate(rot, c.a);
    const Vec3 b = pos + math::quat::rotate(rot, c.b);
    return {a, b - a, c.radius};
}

// The capsules (tag 0) of a model placed in the world, in collider order.
struct PlacedCapsules {
    Segment items[8];
    uint32_t count;
};

PlacedCapsules placeCapsules(const State& s, const model::Model& m, Vec3 pos, math::quat::Quat rot) {
    PlacedCapsules out{};
    const uint64_t n = m.collider_count < 8 ? m.collider_count : 8;
    for (uint64_t k = 0; k < n; ++k) {
        if (m.colliders[k] >= kColliderCapacity) continue;
        const math::collider::Collider& c = s.colliders[m.colliders[k]];
        if (c.tag != math::collider::Collider::kCapsule) continue;
        out.items[out.count++] = placeCapsule(c.shape.capsule, pos, rot);
    }
    return out;
}

// The closest points of a capsule of one body and a capsule of another, the way between them
// (from the second's point to the first's) and the sum of their radii.
struct CapsulePair {
    SegmentPoints points;
    Vec3 d;
    float reach;
};

// Calls visit(pair) for each capsule of `first` with each of `second`, in collider order, while
// it returns true; false when it stopped early.
template <class Visit>
bool forEachCapsulePair(const PlacedCapsules& first, const PlacedCapsules& second, Visit&& visit) {
    for (uint32_t a = 0; a < first.count; ++a) {
        for (uint32_t b = 0; b < second.count; ++b) {
            const Segment& p = first.items[a];
            const Segment& q = second.items[b];
            const SegmentPoints c = closestSegmentPoints(p.from, p.dir, q.from, q.dir);
            if (!visit(CapsulePair{c, c.on_first - c.on_second, p.radius + q.radius})) return false;
        }
    }
    return true;
}

// Grows an array from the tick's arena to more than `count` items (by half and two each step),
// in place where the arena can; the first `count` items are kept.
template <class T>
Status growArray(Allocator allocator, T*& items, uint64_t& capacity, uint64_t count) {
    uint64_t grown = capacity;
    while (grown <= count) grown = grown + grown / 2 + 2;
    const size_t old_bytes = capacity * sizeof(T);
    if (items == nullptr || !allocator.resize(items, old_bytes, grown * sizeof(T))) {
        T* moved = allocator.allocArray<T>(grown);
        if (moved == nullptr) return std::unexpected(Error::OutOfMemory);
        if (count != 0) std::memcpy(moved, items, count * sizeof(T));
        if (items != nullptr) allocator.free(items, old_bytes);
        items = moved;
    }
    capacity = grown;
    return {};
}

// Items, projectiles and the dead of the falls-when-dead kinds: the bodies that lie and rest.
bool lyingBody(const State& s, uint64_t slot, const KindInfo& row) {
    return row.category == Category::Item || row.category == Category::Projectile ||
           (row.falls_dead != 0 && s.res[slot].health == 0);
}

// A lying body whose awake bit is clear: the tick passes over it.
bool asleep(const State& s, uint64_t slot, const KindInfo& row) {
    return !s.meta[slot].has(game::Meta::kAwake) && lyingBody(s, slot, row);
}

// How far a model's capsules reach from its origin, whatever its rotation (-infinity without
// capsules).
float modelReach(const State& s, const model::Model& m) {
    float reach = -INFINITY;
    const uint64_t n = m.collider_count < 8 ? m.collider_count : 8;
    for (uint64_t k = 0; k < n; ++k) {
        if (m.colliders[k] >= kColliderCapacity) continue;
        const math::collider::Collider& c = s.colliders[m.colliders[k]];
        if (c.tag != math::collider::Collider::kCapsule) continue;
        const float end = std::fmax(length(c.shape.capsule.a), length(c.shape.capsule.b));
        reach = std::fmax(reach, end + c.shape.capsule.radius);
    }
    return reach;
}

// How far the body's capsules reach from its position, whatever its rotation; at least the
// radius of its kind. Detection asks it of every body around every moving one, so the tick
// measures every model once as it starts.
float capsuleReach(const TickContext& t, uint64_t slot, const KindInfo& row) {
    const uint64_t m = t.state.actor_model[slot];
    if (m >= kModelCapacity) return row.radius;
    const float reach = t.model_reach != nullptr ? t.model_reach->of[m] : modelReach(t.state, t.state.models[m]);
    return std::fmax(row.radius, reach);
}

// How far across the ground a body is tested for touching others: the radius of its kind, or
// for a lying body as far as its capsules reach, which for a plank, a torch or a corpse is
// farther (a body that came to rest inside another would stay there).
float groundReach(const TickContext& t, uint64_t slot, const KindInfo& row) {
    return lyingBody(t.state, slot, row) ? capsuleReach(t, slot, row) : row.radius;
}

// How a moving body i may meet candidate j.
enum class Meeting : uint8_t { None, Body, Sleeper };

// The moving body of a detection, placed where its move left it.
struct Mover {
    uint64_t slot;
    const KindInfo& row;
    PlacedCapsules capsules;
    float reach;  // across the ground
    bool lying;
};

// The skip rules of one candidate j for the moving body. A sleeping lying body is met as far as
// a margin beyond touching too: the mover may be what it lies on, or it what bears the mover.
Meeting mayTouch(const TickContext& t, const Mover& mover, uint64_t j) {
    const State& s = t.state;
    const uint64_t i = mover.slot;
    const KindInfo& row_i = mover.row;
    if (j == i || !s.meta[j].inUse()) return Meeting::None;
    const KindInfo& row_j = kindInfo(s.meta[j].kind());
    if (row_j.physical != 1) return Meeting::None;
    // Two moving bodies meet once a tick, at the visit of the lower slot. A lower slot that
    // sleeps has no visit: the higher one tests it.
    if (i > j && row_i.category != Category::Projectile && row_j.category != Category::Static &&
        !asleep(s, j, row_j))
        return Meeting::None;
    if (row_j.projectile && s.res[j].owner.index() == i) return Meeting::None;
    if (row_i.projectile && s.res[i].owner.index() == j) return Meeting::None;
    const float dx = s.pos[i].x - s.pos[j].x;
    const float dz = s.pos[i].z - s.pos[j].z;
    const float dist_sq = dx * dx + dz * dz;
    const float kind_reach = row_i.radius + row_j.radius;
    if (!(dist_sq < kind_reach * kind_reach)) {
        const float reach = mover.reach + groundReach(t, j, row_j);
        const float near = reach + kWakeMargin;
        if (!(dist_sq < reach * reach) && !(dist_sq < near * near && asleep(s, j, row_j))) return Meeting::None;
    }
    const model::Model* m = bodyModel(s, j);
    if (m == nullptr || m->collider_count == 0) return Meeting::None;
    return asleep(s, j, row_j) ? Meeting::Sleeper : Meeting::Body;
}

// One contact for every overlapping pair of capsules. Of a sleeping body, a pair that does not
// touch but lies within the wake margin is noted too, with a depth of 0 or less: above the
// mover (on it or leaning on its side), the mover may be what holds it up; below a lying mover,
// it bears it as well as a touch would (the 1.05 push of the last touch may have lifted the mover just clear of
// it).
Status touchCapsules(TickContext& t, const Mover& mover, uint64_t j, Meeting meeting, bool& found) {
    const State& s = t.state;
    const PlacedCapsules other = placeCapsules(s, *bodyModel(s, j), s.pos[j], s.rot[j]);
    Status recorded{};
    forEachCapsulePair(mover.capsules, other, [&](const CapsulePair& pair) {
        const float dist_sq = dot(pair.d, pair.d);
        const bool touching = dist_sq < pair.reach * pair.reach;
        if (!touching) {
            const float near = pair.reach + kWakeMargin;
            const bool noted = pair.d.y < 0.0f || (mover.lying && pair.d.y > 0.0f);
            if (meeting != Meeting::Sleeper || !noted || !(dist_sq < near * near)) return true;
        }
        const float dist = std::sqrt(dist_sq);
        const Vec3 normal = dist > 1e-6f ? pair.d / dist : Vec3{0.0f, 1.0f, 0.0f};
        recorded = recordContact(
            t, Contact{mover.slot, j, pair.reach - dist, normal, pair.points.on_first, pair.points.on_second});
        found = found || (recorded && touching);
        return recorded.has_value();
    });
    return recorded;
}

// An arrow's spawn mark: it may hurt while the mark is not 0. The tick that it first hurts in
// marks it, so that every contact of that tick still hurts; after that tick's contacts the mark
// is 0, and the arrow, still moving into what it struck, no longer hurts it on the next ticks.
constexpr uint8_t kHurtThisTick = 2;

// The arrow of slot `arrow` strikes the body of slot `target` hard enough to hurt it.
void arrowStrikes(State& s, uint64_t arrow, uint64_t target) {
    if (s.res[arrow].spawn_mark == 0 || kindInfo(s.meta[target].kind()).no_damage) return;
    dealDamage(s.res[target], kDamageOfArrow);
    s.res[arrow].spawn_mark = kHurtThisTick;
}

void dealHit(State& s, const Contact& c, float vn) {
    const uint8_t kind_a = s.meta[c.a].kind(), kind_b = s.meta[c.b].kind();
    if (kind_a == Arrow && vn < kArrowHurtSpeed) arrowStrikes(s, c.a, c.b);
    if (kind_b == Arrow && vn < kArrowHurtSpeed) arrowStrikes(s, c.b, c.a);
    if (kind_a == Fireball) s.res[c.a].health = 0;
    if (kind_b == Fireball) s.res[c.b].health = 0;
}

void spendArrowMark(State& s, uint64_t slot) {
    if (s.meta[slot].kind() == Arrow && s.res[slot].spawn_mark == kHurtThisTick) s.res[slot].spawn_mark = 0;
}

// The thump within 60 units of the camera (its pitch drawn even when it cannot play), and up
// to ten grains of dust within 50.
void hardHit(TickContext& t, const Contact& c) {
    State& s = t.state;
    const Vec3 from_camera = c.point_a - s.camera_pos;
    const float dist_sq = dot(from_camera, from_camera);
    if (dist_sq < kThumpDistanceSq) {
        const float pitch = 0.8f + 0.4f * rng::randomFloat(t.random);
        playSoundEffect(s.audio, "src/data/snd/thump.wav", EffectParams{from_camera, 1.0f, pitch});
    }
    if (!(dist_sq < kDustDistanceSq)) return;
    const auto dust = [&](Vec3 at, float side) {
        appendParticle(s, [&] {
            const Vec3 b = randomInBall(t.random);
            return Particle{1.0f + rng::randomFloat(t.random), at, b + c.normal * side, {1.0f, 1.0f, 1.0f}, 2};
        });
    };
    for (int k = 0; k < 5; ++k) {
        dust(c.point_a, 1.0f);
        dust(c.point_b, -1.0f);
    }
}

// Whether the lying body lay slow when the resting rule last judged it: the rule counts down from
// kRestCount while the body is slow.
bool laySlow(const State& s, uint64_t slot) { return s.res[slot].stamina < kRestCount; }

// A lying body that sleeps, or lies awake but slow, met slower than a hard hit, lies still: it is
// neither woken nor moved, and the moving body meets it as it would the ground. Otherwise a body
// resting on another, pulled into it by every tick's gravity, pushes it (and wakes it) every
// tick, and a pile never falls asleep as a whole. (One that lies on a mover that moves is woken
// once the tick's contacts are resolved: see wakeWhatMoversHeld.) Awake, it may still show this
// tick's gravity when its contact with a lying mover comes before what bears it has answered, so
// to a lying mover it lies still too while the resting rule last found it slow, unless it lies
// on that mover (restsOnMover). Else two bodies of a pile that rest on each other awake meet as
// moving ones, bounce and turn, and keep each other and the sleepers around them awake.
bool liesStill(const State& s, const Contact& c, float vn) {
    if (vn < kHardHitSpeed) return false;
    if (!lyingBody(s, c.b, kindInfo(s.meta[c.b].kind()))) return false;
    if (!s.meta[c.b].has(game::Meta::kAwake) || slow(s.vel[c.b])) return true;
    return laySlow(s, c.b) && lyingBody(s, c.a, kindInfo(s.meta[c.a].kind())) && c.normal.y > -kHeldBelow;
}

// Two lying bodies that lay slow when last judged, the other one lying on the mover: the mover
// bears it, and it meets the mover as it would the ground.
bool restsOnMover(const State& s, const Contact& c, float vn) {
    if (vn < kHardHitSpeed || !(c.normal.y <= -kHeldBelow)) return false;
    if (!lyingBody(s, c.a, kindInfo(s.meta[c.a].kind())) || !lyingBody(s, c.b, kindInfo(s.meta[c.b].kind())))
        return false;
    return laySlow(s, c.b) && (laySlow(s, c.a) || slow(s.vel[c.a]));
}

// Whether some capsule end of the body reaches the ground, within a margin.
bool onGround(const State& s, uint64_t slot, const model::Model& m) {
    const PlacedCapsules placed = placeCapsules(s, m, s.pos[slot], s.rot[slot]);
    for (uint32_t k = 0; k < placed.count; ++k) {
        const Segment& c = placed.items[k];
        for (const Vec3 end : {c.from, c.from + c.dir})
            if (end.y - c.radius - terrain::heightAt(s, end.x, end.z) < kGroundMargin) return true;
    }
    return false;
}

// The tick's contacts by body: an entry for each body of each contact (its slot in the high
// half, the contact's index in the low half), sorted, so the contacts of one body are found
// without a walk over the whole list. Made once every contact is recorded, when first needed.
Status indexContactsByBody(TickContext& t) {
    if (t.by_body != nullptr) return {};
    t.by_body_count = 2 * t.contact_count;
    const uint64_t entries = t.by_body_count;
    t.by_body = t.allocator.allocArray<uint64_t>(entries > 0 ? entries : 1);
    if (t.by_body == nullptr) return std::unexpected(Error::OutOfMemory);
    for (uint64_t k = 0; k < t.contact_count; ++k) {
        t.by_body[2 * k] = t.contacts[k].a << 32 | k;
        t.by_body[2 * k + 1] = t.contacts[k].b << 32 | k;
    }
    std::sort(t.by_body, t.by_body + entries);
    return {};
}

// Calls visit(push) with the push on the slot's body of each of the tick's contacts that bears
// on it: the contact's normal turned toward it, of every touching pair and of every sleeper
// noted within the wake margin below it.
template <class Visit>
void forEachPushOn(const TickContext& t, uint64_t slot, Visit&& visit) {
    const uint64_t* begin = t.by_body;
    const uint64_t* end = begin + t.by_body_count;
    for (const uint64_t* e = std::lower_bound(begin, end, slot << 32); e != end && *e >> 32 == slot; ++e) {
        const Contact& c = t.contacts[*e & 0xFFFFFFFFu];
        if (c.depth > 0.0f || (c.a == slot && c.normal.y > 0.0f)) visit(c.a == slot ? c.normal : -c.normal);
    }
}

// Up to this many side pushes are weighed; a body pushed by more is borne.
constexpr uint32_t kMostSidePushes = 32;
// Side pushes (leaning more than 60 degrees from straight up and from straight down) bear a body
// only from sides far enough apart. Those whose horizontal parts all lie within this arc push it
// one way, however far the grip turns each of them (up to 30 degrees either side), and it slides
// off them.
constexpr float kOneSideArc = 2.0943951f;  // 120 degrees

// Whether all the unit horizontal directions lie within kOneSideArc, starting at one of them.
bool allToOneSide(const float (*along)[2], uint32_t count) {
    // Each direction turned to the middle of the arc that starts at it: that direction lies on
    // the arc's edge, so the bound allows for rounding.
    const float c = std::cos(kOneSideArc / 2), s = std::sin(kOneSideArc / 2), edge = c - 1e-5f;
    for (uint32_t k = 0; k < count; ++k) {
        const float mid_x = along[k][0] * c - along[k][1] * s, mid_z = along[k][0] * s + along[k][1] * c;
        bool within = true;
        for (uint32_t j = 0; j < count && within; ++j) within = along[j][0] * mid_x + along[j][1] * mid_z >= edge;
        if (within) return true;
    }
    return false;
}

// Whether the body can be borne where it is: a capsule end on the ground, a push from below that
// leans less than 60 degrees from the vertical (it rests on what pushes), or side pushes from
// sides far enough apart to hold it between them, the grip bearing its weight. Those count even
// when they lean a little down: a body wedged between two others is pushed from one in one tick
// and from the other in the next, and one of them may lean down. Side pushes all from one side
// only press it sideways, and it slides down past them.
Result<bool> canBeBorne(TickContext& t, uint64_t slot, const model::Model& m) {
    if (onGround(t.state, slot, m)) return true;
    if (Status st = indexContactsByBody(t); !st) return std::unexpected(st.error());
    bool rests = false;
    float side[kMostSidePushes][2];
    uint32_t count = 0;
    forEachPushOn(t, slot, [&](Vec3 push) {
        if (!(push.y > -kHeldBelow)) return;
        if (push.y >= kHeldBelow || count == kMostSidePushes) {
            rests = true;
            return;
        }
        const float across = std::sqrt(push.x * push.x + push.z * push.z);
        side[count][0] = push.x / across;
        side[count][1] = push.z / across;
        ++count;
    });
    return rests || (count > 0 && !allToOneSide(side, count));
}

// Slower across the ground than one tick of gravity along a 30 degree slope.
bool barelySlides(Vec3 v) { return v.x * v.x + v.z * v.z < kStickSpeed * kStickSpeed; }

// Against a body that lies still, the moving one alone takes the impulse and the whole
// separation. The impulse takes away its speed into the still one and turns nothing: turning
// pushes from the several bodies a pile's body lies on, one after the other, only set it
// rocking. For a lying mover:
// - Resting on the still body, it has its slow slide stopped by the grip, and once slow it stops
//   turning: a spin left to it would keep its points moving, and wake what lies on it.
// - Pressed against it from the side, it is held where it is, its spin stopped, while it can be
//   borne there, or it would be pushed to and fro between two still bodies for ever; else it
//   slides down the still body's side.
// - Lying under it, it is held while it can be borne and barely slides: the load presses it
//   onto what bears it. Faster, it slides out from under its load, which then wakes
//   (wakeWhatMoversHeld).
Status meetStill(TickContext& t, const Contact& c, const model::Model& model_a, float vn) {
    State& s = t.state;
    const Vec3 n = c.normal;
    float pushed = 0.0f;
    if (vn <= 0.0f && usableInverseMass(model_a) > 0.0f) {
        pushed = -vn;
        s.vel[c.a] += n * pushed;
    }
    if (lyingBody(s, c.a, kindInfo(s.meta[c.a].kind()))) {
        if (n.y >= kHeldBelow) {
            gripSlide(s.vel[c.a], n, pushed);
            if (slow(s.vel[c.a])) s.ang_vel[c.a] = Vec3{0.0f, 0.0f, 0.0f};
        } else if (n.y > -kHeldBelow || barelySlides(s.vel[c.a])) {
            const Result<bool> borne = canBeBorne(t, c.a, model_a);
            if (!borne) return std::unexpected(borne.error());
            if (*borne) s.vel[c.a] = Vec3{0.0f, 0.0f, 0.0f};
            if (*borne && n.y > -kHeldBelow) s.ang_vel[c.a] = Vec3{0.0f, 0.0f, 0.0f};
        }
    }
    s.pos[c.a] += n * (c.depth * 1.05f);
    s.meta[c.a].set(game::Meta::kAwake, true);
    return {};
}

// A sleeping body lying on a mover (touching or within the wake margin above it, the normal
// within 60 degrees of straight down) loses what held it up when the mover moves there, and
// wakes. Judged once every contact is resolved, by the velocity of the mover's point of the pair
// then: before, a body resting on the ground or on others still shows this tick's gravity; and a
// body turning about one end moves little at its middle. One leaning on the mover's side, which
// the mover pushed up steeply, wakes only when the mover leaves it faster than kLeaveSpeed: in a
// heap, the sleepers beside every body that creeps would wake, and stir others.
void wakeWhatMoversHeld(TickContext& t) {
    State& s = t.state;
    for (uint64_t k = 0; k < t.contact_count; ++k) {
        const Contact& c = t.contacts[k];
        if (!(c.normal.y < 0.0f) || !s.meta[c.b].inUse()) continue;
        const Vec3 v = s.vel[c.a] + cross(s.ang_vel[c.a], c.point_a - s.pos[c.a]);
        if (slow(v)) continue;
        if (c.normal.y > -kHeldBelow && !(dot(v, c.normal) > kLeaveSpeed)) continue;
        if (asleep(s, c.b, kindInfo(s.meta[c.b].kind()))) s.meta[c.b].set(game::Meta::kAwake, true);
    }
}

// Whether slot j is a sleeping lying body whose capsules come within the wake margin of the
// capsules of a body placed at `gone`: it may have lain on it.
bool sleepsAgainst(const State& s, uint64_t j, const PlacedCapsules& gone) {
    if (!s.meta[j].inUse() || !asleep(s, j, kindInfo(s.meta[j].kind()))) return false;
    const model::Model* m = bodyModel(s, j);
    if (m == nullptr) return false;
    const PlacedCapsules other = placeCapsules(s, *m, s.pos[j], s.rot[j]);
    return !forEachCapsulePair(gone, other, [](const CapsulePair& pair) {
        const float near = pair.reach + kWakeMargin;
        return !(dot(pair.d, pair.d) < near * near);
    });
}

PlacedCapsules placeGone(const State& s, const BodyPlace& gone) {
    if (gone.model >= kModelCapacity) return PlacedCapsules{};
    return placeCapsules(s, s.models[gone.model], gone.pos, gone.rot);
}

// Wakes what lay on the bodies that went, began to fall or were thrown awake in the tick. The
// tick's grid lists every sleeper where the tick began; a body moves far less in a tick than the
// cell around the gone body's cell reaches beyond it.
void wakeWhatTheGoneHeld(TickContext& t) {
    State& s = t.state;
    for (uint64_t k = 0; k < t.gone_count; ++k) {
        const PlacedCapsules gone = placeGone(s, t.gone[k]);
        if (gone.count == 0) continue;
        forEachListedAround(*t.grid, t.gone[k].pos, [&](uint64_t j) {
            if (sleepsAgainst(s, j, gone)) s.meta[j].set(game::Meta::kAwake, true);
        });
    }
}

Status resolveContact(TickContext& t, const Contact& c) {
    State& s = t.state;
    const model::Model* model_a = bodyModel(s, c.a);
    const model::Model* model_b = bodyModel(s, c.b);
    if (model_a == nullptr || model_b == nullptr) return {};
    if (!(c.depth > 0.0f)) return {};  // a near pair: only wakeWhatMoversHeld and canBeBorne read it
    const Vec3 n = c.normal;
    const Vec3 r_a = c.point_a - s.pos[c.a];
    const Vec3 r_b = c.point_a - s.pos[c.b];
    const Vec3 v_a = s.vel[c.a] + cross(s.ang_vel[c.a], r_a);
    const Vec3 v_b = s.vel[c.b] + cross(s.ang_vel[c.b], r_b);
    const float vn = dot(n, v_a - v_b);
    dealHit(s, c, vn);
    if (vn < kHardHitSpeed) hardHit(t, c);

    if (liesStill(s, c, vn)) return meetStill(t, c, *model_a, dot(n, v_a));
    if (restsOnMover(s, c, vn)) {
        const Contact upper{c.b, c.a, c.depth, -n, c.point_b, c.point_a};
        return meetStill(t, upper, *model_b, dot(-n, s.vel[c.b] + cross(s.ang_vel[c.b], c.point_b - s.pos[c.b])));
    }
    const float m_a = usableInverseMass(*model_a), m_b = usableInverseMass(*model_b);
    const Vec3 i_a = model_a->inv_inertia, i_b = model_b->inv_inertia;
    if (vn <= 0.0f) {
        const float k = m_a + m_b + turningResistance(i_a, r_a, n) + turningResistance(i_b, r_b, n);
        if (k != 0.0f && std::isfinite(k)) {
            const Vec3 jn = n * (-1.5f * vn / k);
            s.vel[c.a] += jn * m_a;
            s.ang_vel[c.a] += applyInverseInertia(i_a, cross(r_a, jn));
            s.vel[c.b] -= jn * m_b;
            s.ang_vel[c.b] -= applyInverseInertia(i_b, cross(r_b, jn));
        }
    }

    const float push = c.depth * 1.05f;
    if (kindInfo(s.meta[c.b].kind()).category == Category::Static) {
        s.pos[c.a] += n * push;
    } else {
        const float sum = m_a + m_b;
        // Two bodies that no impulse moves share the separation evenly.
        const float share_a = sum > 0.0f ? push * m_a / sum : push * 0.5f;
        const float share_b = sum > 0.0f ? push * m_b / sum : push * 0.5f;
        s.pos[c.a] += n * share_a;
        s.pos[c.b] -= n * share_b;
    }
    s.meta[c.a].set(game::Meta::kAwake, true);
    s.meta[c.b].set(game::Meta::kAwake, true);
    return {};
}

}  // namespace

void gripSlide(Vec3& v, Vec3 n, float pushed) {
    const Vec3 across = v - n * dot(v, n);
    const float speed = length(across);
    if (speed < kStickSpeed) {
        v -= across;
    } else if (pushed > 0.0f && std::isfinite(pushed)) {
        const float lost = kGrip * pushed;
        v -= across * (lost < speed ? lost / speed : 1.0f);
    }
}

SegmentPoints closestSegmentPoints(Vec3 p1, Vec3 d1, Vec3 p2, Vec3 d2) {
    const Vec3 r = p1 - p2;
    const float a = dot(d1, d1), e = dot(d2, d2), b = dot(d1, d2), c = dot(d1, r), f = dot(d2, r);
    const float denom = a * e - b * b;
    float s = denom <= 1e-6f ? 0.5f : clamp01((b * f - c * e) / denom);
    float t;
    const float u = b * s + f;
    if (u <= 0.0f) {
        t = 0.0f;
        s = alongFirst(-c, a);
    } else if (u >= e) {
        t = 1.0f;
        s = alongFirst(b - c, a);
    } else {
        t = u / e;
    }
    return {p1 + d1 * s, p2 + d2 * t};
}

Status recordContact(TickContext& t, const Contact& c) {
    if (t.contact_count >= t.contact_capacity)
        if (Status st = growArray(t.allocator, t.contacts, t.contact_capacity, t.contact_count); !st) return st;
    t.contacts[t.contact_count++] = c;
    return {};
}

const model::Model* bodyModel(const State& s, uint64_t slot) {
    const uint64_t m = s.actor_model[slot];
    return m < kModelCapacity ? &s.models[m] : nullptr;
}

float usableInverseMass(const model::Model& m) {
    return std::isfinite(m.inv_mass) && m.inv_mass > 0.0f ? m.inv_mass : 0.0f;
}

Result<bool> detectContacts(TickContext& t, uint64_t slot) {
    const State& s = t.state;
    const model::Model* model = bodyModel(s, slot);
    if (model == nullptr || model->collider_count == 0) return false;
    const KindInfo& row = kindInfo(s.meta[slot].kind());
    const Mover mover{slot, row, placeCapsules(s, *model, s.pos[slot], s.rot[slot]), groundReach(t, slot, row),
                      lyingBody(s, slot, row)};
    const int64_t cx = gridAxis(s.pos[slot].x), cz = gridAxis(s.pos[slot].z);
    bool found = false;
    for (int64_t x = cx - 1; x <= cx + 1; ++x) {
        for (int64_t z = cz - 1; z <= cz + 1; ++z) {
            if (x < 0 || z < 0 || x >= kGridSide || z >= kGridSide) continue;
            const uint32_t cell = t.grid->cells[z * kGridSide + x];
            const uint32_t start = cellStart(cell), count = cellCount(cell);
            for (uint32_t k = 0; k < count; ++k) {
                const uint64_t j = t.grid->slots[(start + k) % kActorCapacity];
                const Meeting meeting = mayTouch(t, mover, j);
                if (meeting == Meeting::None) continue;
                if (Status st = touchCapsules(t, mover, j, meeting, found); !st)
                    return std::unexpected(st.error());
            }
        }
    }
    return found;
}

Status resolveContacts(TickContext& t) {
    for (uint64_t k = 0; k < t.contact_count; ++k)
        if (Status st = resolveContact(t, t.contacts[k]); !st) return st;
    for (uint64_t k = 0; k < t.contact_count; ++k) {
        spendArrowMark(t.state, t.contacts[k].a);
        spendArrowMark(t.state, t.contacts[k].b);
    }
    wakeWhatMoversHeld(t);
    for (uint64_t k = 0; k < t.resting_count; ++k) restingRule(t.state, t.resting[k]);
    wakeWhatTheGoneHeld(t);
    return {};
}

Status noteGone(TickContext& t, uint64_t slot) {
    if (t.gone_count >= t.gone_capacity)
        if (Status st = growArray(t.allocator, t.gone, t.gone_capacity, t.gone_count); !st) return st;
    const State& s = t.state;
    t.gone[t.gone_count++] = BodyPlace{s.pos[slot], s.rot[slot], s.actor_model[slot]};
    return {};
}

ModelReach measureModelReach(const State& s) {
    ModelReach r;
    for (uint64_t m = 0; m < kModelCapacity; ++m) r.of[m] = modelReach(s, s.models[m]);
    return r;
}

Status noteWakingMove(TickContext& t, uint64_t slot) {
    const State& s = t.state;
    // The resting rule leaves the counter one above kRestCount as the body falls asleep, and
    // judges it again only after its next step.
    if (s.res[slot].stamina != kRestCount + 1 || slow(s.vel[slot])) return {};
    return noteGone(t, slot);
}

void freeBody(State& s, uint64_t slot) {
    if (slot >= kActorCapacity || !s.meta[slot].inUse()) return;
    const PlacedCapsules gone = placeGone(s, BodyPlace{s.pos[slot], s.rot[slot], s.actor_model[slot]});
    s.meta[slot].setFlags(0);
    if (gone.count == 0) return;
    const Vec3 at = s.pos[slot];
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t j) {
        const float dx = s.pos[j].x - at.x, dz = s.pos[j].z - at.z;
        if (dx * dx + dz * dz < kFreeBodyReach * kFreeBodyReach && sleepsAgainst(s, j, gone))
            s.meta[j].set(game::Meta::kAwake, true);
        return true;
    });
}

void restingRule(State& s, uint64_t slot) {
    uint8_t& counter = s.res[slot].stamina;
    if (slow(s.vel[slot])) {
        counter = counter > 0 ? static_cast<uint8_t>(counter - 1) : uint8_t{0};
        if (counter == 0) {
            s.meta[slot].set(game::Meta::kAwake, false);
            counter = kRestCount + 1;
        }
    } else {
        counter = kRestCount;
    }
}

Status awaitRest(TickContext& t, uint64_t slot) {
    // A slot's step runs at most once a tick, so the note never holds more than every slot.
    if (t.resting == nullptr) {
        t.resting = t.allocator.allocArray<uint32_t>(kActorCapacity);
        if (t.resting == nullptr) return std::unexpected(Error::OutOfMemory);
    }
    if (t.resting_count < kActorCapacity) t.resting[t.resting_count++] = static_cast<uint32_t>(slot);
    return {};
}
