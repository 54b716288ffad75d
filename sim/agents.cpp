/*
 * Moves agents each tick. agentDecision turns a MoveLoc activity into forward and side inputs and
 * a desired rotation. agentMovement then consumes those inputs together with the one-shot jump and
 * attack requests. It turns the body (or faces the player's look target), adds a push to the
 * velocity, advances the walk cycle with footstep sound and dust, and steps the animation clocks.
 * Both requests are cleared on every movement pass, whether or not they took effect.
 */
#include "sim/agents.h"

#include <cmath>

#include "game/kinds.h"
#include "sim/deaths.h"
#include "sim/particles.h"
#include "sim/tick.h"
#include "world/population.h"
#include "world/terrain.h"

namespace {

// The unrotated facing is -Z; rotating kForward by a body's rotation gives the way it faces.
constexpr Vec3 kUp{0.0f, 1.0f, 0.0f};
constexpr Vec3 kForward{0.0f, 0.0f, -1.0f};
constexpr float kArrivalRadius = 10.0f;
constexpr float kJumpSpeed = 5.0f;
constexpr float kShotHeight = 0.72f;
constexpr float kWalkForce = 75.0f;
constexpr float kRunForce = 150.0f;
constexpr float kTurnStep = 0.01f;
// While striking, the animation clock gains 0.055 per tick, so a Morvalen strike reaches 1.0 after
// 19 ticks (0.055 x 19 = 1.045).
constexpr float kStrikeRate = 0.055f;
constexpr uint8_t kDust = 2;
constexpr uint8_t kFootstepDust = 10;

enum AnimState : uint8_t { kAnimNone = 0, kAnimRaised = 1, kAnimStrike = 2 };

// The result stays squared: callers compare it with squared ranges and pass it to the sound code
// without a square root.
float distance2(Vec3 a, Vec3 b) {
    const Vec3 d = a - b;
    return dot(d, d);
}

float dot4(Quat a, Quat b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

void wander(TickContext& t, uint64_t slot) {
    State& s = t.state;
    game::Agent& agent = s.agents[slot];
    game::MoveLocData& loc = agent.activity.data.move_loc;
    const Vec3 d = loc.target - s.pos[slot];
    // The arrival test uses d, which was computed before the new target is chosen. This tick
    // therefore still steers toward the old target, and the new target's height comes from the
    // terrain.
    if (loc.radius > length(d)) {
        const float x = map::kWorldSize * rng::randomFloat(t.wander);
        const float z = map::kWorldSize * rng::randomFloat(t.wander);
        // Field by field: a whole-record copy could carry a temporary's padding bytes.
        loc.target = {x, terrain::heightAt(s, x, z), z};
        loc.radius = kArrivalRadius;
        loc.new_target = 0;
    }
    // Only the horizontal part of d steers. Straight above or below the target, len is 0 and the
    // previous inputs and desired rotation stay.
    const float len = std::sqrt(d.x * d.x + d.z * d.z);
    if (!(len > 0.0f) || !std::isfinite(len)) return;
    const Vec3 dir{d.x / len, 0.0f, d.z / len};
    agent.desired_rot = lookRotation(dir, kUp);
    const Vec3 f = math::quat::rotate(s.rot[slot], kForward);
    const float ahead = dot(dir, f);
    // The input is speed times the cosine between the facing and the target direction, floored at
    // 0, so a target behind the agent never makes it walk backwards.
    agent.move_fwd = agent.speed * (ahead > 0.0f ? ahead : 0.0f);
    // The vector (-f.z, 0, f.x) is the facing's horizontal perpendicular. Facing -Z it is (1, 0,
    // 0), so a target toward +X gives a positive side input.
    agent.move_side = agent.speed * dot(dir, Vec3{-f.z, 0.0f, f.x});
}

bool playerControls(const State& s, uint64_t slot) { return s.player.active && s.player.actor == slot; }

void jump(State& s, uint64_t slot) {
    game::Meta& meta = s.meta[slot];
    // A body already in freefall cannot jump again until something clears the flag.
    if (meta.has(game::Meta::kFreefall)) return;
    meta.set(game::Meta::kFreefall, true);
    s.vel[slot].y = kJumpSpeed;
    s.pos[slot].y += 0.01f;
}

void shoot(TickContext& t, uint64_t shooter, Kind kind) {
    State& s = t.state;
    const Quat aim = s.look[shooter];
    const Vec3 a = math::quat::rotate(aim, kForward);
    const uint64_t model = population::findModel(s, kind == Arrow ? "arrow" : "ball");
    // The shooter's own velocity is added, so a shot fired on the run keeps that motion.
    const Vec3 vel = a * kindInfo(kind).speed + s.vel[shooter];
    // The shot appears half a unit ahead along the aim and kShotHeight above the shooter's
    // position.
    const Vec3 at = s.pos[shooter] + 0.5f * a + Vec3{0.0f, kShotHeight, 0.0f};
    const auto n = spawnBody(s, {kind, model, at, vel, aim, true});
    // With no slot spawned, the shot gets no owner and plays no sound.
    if (!n) return;
    // The owner lets contact detection skip the projectile against its own shooter.
    s.res[*n].owner = game::ActorRef::to(shooter);
    const Vec3 p = s.pos[*n];
    const char* path = kind == Arrow ? "src/data/snd/arrow_shot.wav" : "src/data/snd/spell_shoot.wav";
    playEffectNear(t, path, p, distance2(p, s.camera_pos), 1.0f);
}

// True when an attack animation starts.
bool attack(TickContext& t, uint64_t slot) {
    Inventory& inv = t.state.inv[slot];
    switch (handKind(inv)) {
        case Inventory::kEmpty:
            // An empty hand still starts the strike animation, with no shot.
            return true;
        case Arrow:
            // An arrow costs one item from the hand's stack. The staff fires a fireball at no
            // cost.
            inv.removeOne(inv.hand());
            shoot(t, slot, Arrow);
            return true;
        case Staff:
            shoot(t, slot, Fireball);
            return true;
        // Any other held kind neither shoots nor animates.
        default:
            return false;
    }
}

// The player's body faces the look target across the ground and aims along it. With no
// usable horizontal direction both rotations stay as they were.
void facePlayer(State& s, uint64_t slot) {
    const Vec3 l = s.look_target;
    const float len = std::sqrt(l.x * l.x + l.z * l.z);
    if (!(len > 0.0f) || !std::isfinite(len)) return;
    s.rot[slot] = lookRotation(Vec3{l.x / len, 0.0f, l.z / len}, kUp);
    s.look[slot] = lookRotation(l, kUp);
}

// Running spends one stamina per tick for kRunForce, and at 0 stamina falls back to walking force.
// Not running regains one per tick, up to 255. From 255, a run keeps full force for 255 ticks.
float drive(game::Res& res, bool run) {
    if (run) {
        const float force = res.stamina > 0 ? kRunForce : kWalkForce;
        if (res.stamina > 0) --res.stamina;
        return force;
    }
    if (res.stamina < 255) ++res.stamina;
    return kWalkForce;
}

void footstep(TickContext& t, uint64_t slot) {
    State& s = t.state;
    const Vec3 at = s.pos[slot];
    const float d2 = distance2(at, s.camera_pos);
    playEffectNear(t, "src/data/snd/footstep_grass_4.wav", at, d2, kFootstepVolume);
    // The sound is always attempted, and playEffectNear gets the distance. Dust appears only
    // within particle sight.
    if (!(d2 < kParticleSight2)) return;
    for (uint8_t k = 0; k < kFootstepDust; ++k) {
        appendParticle(s, [&] {
            const Vec3 b = randomInBall(t.random);
            const float life = 1.0f + rng::randomFloat(t.random);
            return Particle{life, at + Vec3{0.0f, -0.75f, 0.0f}, b + kUp, {1.0f, 1.0f, 1.0f}, kDust};
        });
    }
}

// Advances the walk phase by the horizontal speed; a step falls where the phase passes the
// middle or wraps.
void walk(TickContext& t, uint64_t slot, game::Agent& agent, const KindInfo& row) {
    State& s = t.state;
    const float old = agent.walk_phase;
    const Vec3 v = s.vel[slot];
    const float vh = std::sqrt(v.x * v.x + v.z * v.z);
    // vh x kTickSeconds is the distance covered this tick. Halving it makes one cycle per 2 units,
    // and with two steps per cycle that is a footstep per unit walked.
    float phase = std::fmod(old + vh * kTickSeconds * 0.5f, 1.0f);
    if (phase < 0.0f) phase += 1.0f;
    agent.walk_phase = phase;
    // The phase still advances in freefall and for non-walkers, but they make no footsteps.
    if (row.category != Category::Walker || s.meta[slot].has(game::Meta::kFreefall)) return;
    // For example, old 0.45 to new 0.55 crosses the middle, and old 0.95 to new 0.05 wraps; each
    // makes a step.
    if ((old < 0.5f && phase > 0.5f) || old > phase) footstep(t, slot);
}

void animate(game::Agent& agent, Kind kind, bool struck) {
    if (struck) {
        agent.anim_state = kAnimStrike;
        agent.anim_time = 0.0f;
        return;
    }
    // A Morvalen with no animation state enters the raised state with a fresh clock.
    if (kind == Morvalen && agent.anim_state == kAnimNone) {
        agent.anim_state = kAnimRaised;
        agent.anim_time = 0.0f;
        return;
    }
    agent.anim_time += agent.anim_state == kAnimStrike ? kStrikeRate : kTickSeconds;
    // A Morvalen cycles raised, then strike after one clock second, then none after 19 strike
    // ticks, then raised again on the following tick. The clocks of other kinds grow without
    // wrapping.
    if (kind == Morvalen && agent.anim_time >= 1.0f) {
        agent.anim_time = 0.0f;
        agent.anim_state = agent.anim_state == kAnimStrike ? kAnimNone : kAnimStrike;
    }
}

}  // namespace

Quat turnToward(Quat q, Quat d) {
    float c = dot4(q, d);
    // q and -q are one rotation: turning toward whichever of d and -d is nearer takes the short
    // way, at full speed, and still snaps when it arrives.
    if (c < 0.0f) {
        d = Quat{-d.w, -d.x, -d.y, -d.z};
        c = -c;
    }
    // The clamp keeps acos defined when rounding pushes c just past 1.
    const float angle = 2.0f * std::acos(c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c));
    if (angle < kTurnStep) return d;
    const float t = kTurnStep / angle;
    float a, b;
    // Near-parallel rotations use a linear blend, since sin_theta would be close to 0.
    if (c < 0.999f) {
        const float theta = std::acos(c);
        const float sin_theta = std::sin(theta);
        a = std::sin((1.0f - t) * theta) / sin_theta;
        b = std::sin(t * theta) / sin_theta;
    } else {
        a = 1.0f - t;
        b = t;
    }
    const Quat r{a * q.w + b * d.w, a * q.x + b * d.x, a * q.y + b * d.y, a * q.z + b * d.z};
    const float len = std::sqrt(dot4(r, r));
    // The result is renormalised, and falls back to the identity if it has no length.
    if (len == 0.0f) return math::quat::kIdentity;
    return {r.w / len, r.x / len, r.y / len, r.z / len};
}

uint8_t handKind(const Inventory& inv) {
    const uint8_t hand = inv.hand();
    // A hand index past the slot count reads as empty, with no array access.
    if (hand >= Inventory::kSlotCount) return Inventory::kEmpty;
    const Inventory::Stack& stack = inv.slots[hand];
    return stack.count == 0 ? Inventory::kEmpty : stack.kind;
}

Status agentDecision(TickContext& t, const ActorVisit& v) {
    game::Agent& agent = t.state.agents[v.slot];
    switch (agent.activity.tag) {
        case game::Action::Idle:
            // Idle leaves the previous inputs unchanged. Any other action, such as Talk, zeroes
            // them so the agent stops.
            break;
        case game::Action::MoveLoc:
            wander(t, v.slot);
            break;
        default:
            agent.move_fwd = 0.0f;
            agent.move_side = 0.0f;
            break;
    }
    return {};
}

Status agentMovement(TickContext& t, const ActorVisit& v) {
    State& s = t.state;
    const uint64_t slot = v.slot;
    // Only the agent slots have an agent record; an agent kind anywhere else is moved by its
    // body alone.
    if (slot >= kAgentCapacity) return {};
    game::Agent& agent = s.agents[slot];
    const KindInfo& row = kindInfo(s.meta[slot].kind());
    // Jump is handled before attack. Both requests are then cleared even when freefall refused the
    // jump or the attack did nothing, so no request carries over to the next tick.
    if (agent.jump != 0) jump(s, slot);
    const bool struck = agent.attack != 0 && attack(t, slot);
    agent.attack = 0;
    agent.jump = 0;
    if (playerControls(s, slot)) {
        facePlayer(s, slot);
    } else {
        // Other agents turn by at most kTurnStep per tick toward the rotation that wander chose.
        s.rot[slot] = turnToward(s.rot[slot], agent.desired_rot);
    }
    // Stamina is spent or regained even in the air, because drive runs before the freefall test.
    const float force = drive(s.res[slot], agent.run != 0);
    // Nothing slows a body in the air, so a push there would add up for the whole jump.
    if (!s.meta[slot].has(game::Meta::kFreefall)) {
        const float k = row.speed;
        // The side input lies along the body's +X and the forward input along -Z. Both are scaled
        // by force and the kind's speed, rotated into the world, and added each tick.
        s.vel[slot] +=
            math::quat::rotate(s.rot[slot], {agent.move_side * force * k, 0.0f, -agent.move_fwd * force * k});
    }
    walk(t, slot, agent, row);
    animate(agent, static_cast<Kind>(row.id), struck);
    return {};
}
