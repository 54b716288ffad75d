/*
 * Handles what an actor leaves behind when it dies, and the explosion a Fireball turns into.
 * deathStep picks the ending by kind: a Fireball spawns an Explosion body with sound and fire
 * particles, a Tree spawns wood pieces, and any other kind is only removed. Every removal first
 * calls noteGone, so what lay on the body wakes after the tick's contacts, and then clears the
 * slot's flags. On its first step an Explosion scans the nine grid cells around it, pushing and
 * hurting each physical body whose capsules reach the blast sphere. Later steps only run its timer
 * down.
 */
#include "sim/deaths.h"

#include "game/actors.h"
#include "game/kinds.h"
#include "sim/actor_rules.h"
#include "sim/cell_sort.h"
#include "sim/contacts.h"
#include "sim/particles.h"
#include "sim/sound.h"
#include "world/population.h"

namespace {

constexpr float kHearing2 = 3600.0f;  // 60 units
constexpr Vec3 kWhite{1.0f, 1.0f, 1.0f};
constexpr uint8_t kFire = 1;
constexpr uint8_t kBurstParticles = 100;
constexpr uint8_t kTrailParticles = 2;
constexpr int kWoodPieces = 7;
constexpr float kBlastRadius = 5.0f;
// The timer starts at 1.0 and falls by this much each step, so an Explosion lasts about twenty
// steps.
constexpr float kTimerStep = 0.05f;

float distance2(Vec3 a, Vec3 b) {
    const Vec3 d = a - b;
    return dot(d, d);
}

Status removeActor(TickContext& t, uint64_t slot) {
    // If the note cannot be made, the flags are left untouched and the error goes up.
    if (Status st = noteGone(t, slot); !st) return st;
    t.state.meta[slot].setFlags(0);
    return {};
}

Status burstFireball(TickContext& t, uint64_t slot) {
    State& s = t.state;
    const Vec3 at = s.pos[slot];
    const auto e = spawnBody(s, {Explosion, population::findModel(s, "ball"), at, {}, s.rot[slot], false});
    // The timer of 1.0 is what makes explosionStep run the area effect. If the spawn fails, the
    // sound, particles and removal still happen.
    if (e) s.res[*e].timer = 1.0f;
    const float d2 = distance2(at, s.camera_pos);
    playEffectNear(t, "src/data/snd/fireball.wav", at, d2, 1.5f);
    if (d2 < kParticleSight2) {
        for (uint8_t k = 0; k < kBurstParticles; ++k) {
            appendParticle(s, [&] {
                const Vec3 b = randomInBall(t.random);
                const float life = 1.0f + rng::randomFloat(t.random);
                // Adding (0, 1, 0) before the scale by 5 tilts the burst upward.
                return Particle{life, at, (b + Vec3{0.0f, 1.0f, 0.0f}) * 5.0f, kWhite, kFire};
            });
        }
    }
    return removeActor(t, slot);
}

Status fellTree(TickContext& t, uint64_t slot) {
    State& s = t.state;
    const uint64_t model = population::findModel(s, "wood");
    // Failed spawns are ignored, so fewer than seven pieces may appear.
    for (int k = 0; k < kWoodPieces; ++k)
        spawnBody(s, {Wood, model, s.pos[slot] + woodOffset(k), {}, s.rot[slot], true});
    return removeActor(t, slot);
}

// The first capsule of j's model that reaches into the blast sphere, placed as j stands now.
bool blastTouches(const State& s, uint64_t slot, uint64_t j, const model::Model& m) {
    const Vec3 centre = s.pos[slot];
    // The centre is a tiny segment along the exploding body's up axis, turned by its rotation, and
    // tested against each capsule.
    const Vec3 axis = math::quat::rotate(s.rot[slot], {0.0f, 0.001f, 0.0f});
    // Only the first eight colliders are tested.
    const uint64_t count = m.collider_count < 8 ? m.collider_count : 8;
    for (uint64_t c = 0; c < count; ++c) {
        if (m.colliders[c] >= kColliderCapacity) continue;
        const math::collider::Collider& col = s.colliders[m.colliders[c]];
        if (col.tag != math::collider::Collider::kCapsule) continue;
        const auto& cap = col.shape.capsule;
        const Vec3 a = s.pos[j] + math::quat::rotate(s.rot[j], cap.a);
        const Vec3 b = s.pos[j] + math::quat::rotate(s.rot[j], cap.b);
        const SegmentPoints p = closestSegmentPoints(centre, axis, a, b - a);
        // For a capsule of radius 0.5, reach is 5.5, so the test is distance squared < 30.25.
        const float reach = kBlastRadius + cap.radius;
        if (distance2(p.on_first, p.on_second) < reach * reach) return true;
    }
    return false;
}

// Pushes j away from the centre by the strength there and its model's size and mass, and
// hurts it unless its kind takes no damage.
void blast(State& s, uint64_t slot, uint64_t j, const model::Model& m) {
    const Vec3 d = s.pos[j] - s.pos[slot];
    // Example: j 1.5 units away gives d2 = 2.25 and e = 0.55, so 34 * 0.55 truncates to 18 damage.
    // Because d is not normalised, the push also grows with distance.
    const float e = explosionStrength(dot(d, d));
    const float k = e * (m.radius * m.radius) * 3.141592f;
    s.vel[j] += d * k * usableInverseMass(m);
    // A sleeping body would keep the push in its velocity until something else woke it.
    if (e > 0.0f) s.meta[j].set(game::Meta::kAwake, true);
    if (!kindInfo(s.meta[j].kind()).no_damage)
        dealDamage(s.res[j], static_cast<uint8_t>(static_cast<int32_t>(34.0f * e)));
}

bool blastCandidate(const State& s, uint64_t slot, uint64_t j) {
    if (j == slot || !s.meta[j].inUse()) return false;
    const KindInfo& row = kindInfo(s.meta[j].kind());
    // Kind radius and horizontal distance give a cheap filter before any capsule is placed.
    if (row.physical != 1) return false;
    const float dx = s.pos[j].x - s.pos[slot].x;
    const float dz = s.pos[j].z - s.pos[slot].z;
    const float reach = kBlastRadius + row.radius;
    return dx * dx + dz * dz < reach * reach;
}

void areaEffect(TickContext& t, uint64_t slot) {
    State& s = t.state;
    const int32_t cx = static_cast<int32_t>(gridAxis(s.pos[slot].x));
    const int32_t cz = static_cast<int32_t>(gridAxis(s.pos[slot].z));
    for (int32_t dx = -1; dx <= 1; ++dx) {
        for (int32_t dz = -1; dz <= 1; ++dz) {
            const int32_t x = cx + dx, z = cz + dz;
            // Neighbour cells beyond the grid edge are skipped.
            if (x < 0 || z < 0 || x >= int32_t{kGridSide} || z >= int32_t{kGridSide}) continue;
            const uint32_t word = t.grid->cells[static_cast<uint32_t>(z) * kGridSide + static_cast<uint32_t>(x)];
            for (uint32_t n = 0; n < cellCount(word); ++n) {
                // A cell's run of slots can pass the end of the array, hence the modulo.
                const uint64_t j = t.grid->slots[(cellStart(word) + n) % kActorCapacity];
                if (!blastCandidate(s, slot, j)) continue;
                const model::Model* m = bodyModel(s, j);
                if (m != nullptr && blastTouches(s, slot, j, *m)) blast(s, slot, j, *m);
            }
        }
    }
}

}  // namespace

std::optional<uint64_t> spawnBody(State& s, const BodySpawn& body) {
    // On failure nothing is written and nullopt is returned.
    const SpawnResult r = spawnActor(s, kindInfo(body.kind));
    if (!r.ok) return std::nullopt;
    const uint64_t n = r.index;
    if (body.freefall) s.meta[n].set(game::Meta::kFreefall, true);
    s.actor_model[n] = body.model;
    // The spawn position is clamped into the world, and spin always starts at zero.
    s.pos[n] = clampToWorld(body.pos);
    s.vel[n] = body.vel;
    s.rot[n] = body.rot;
    s.ang_vel[n] = Vec3{0.0f, 0.0f, 0.0f};
    return n;
}

void playEffectNear(TickContext& t, const char* path, Vec3 at, float d2, float volume) {
    // The negated comparison also skips a d2 that is not a number.
    if (!(d2 < kHearing2)) return;
    const float pitch = 0.8f + 0.4f * rng::randomFloat(t.random);
    playSoundEffect(t.state.audio, path, {at - t.state.camera_pos, volume, pitch});
}

// Real division k / 5: integer division would stack pieces 0-4 and 5-6 at two heights.
Vec3 woodOffset(int k) {
    // Example: k = 3 gives (-0.5, 0.6, -0.25).
    return {static_cast<float>(k % 2) * 0.5f - 1.0f, static_cast<float>(k) / 5.0f,
            static_cast<float>(k % 4) * 0.25f - 1.0f};
}

float explosionStrength(float d2) {
    // e = 1 - d2 / 5, clamped to [0, 1]. d2 = 0 gives 1, d2 = 5 or more gives 0, and a d2 that is
    // not a number gives 0.
    const float e = (d2 + -5.0f) / -5.0f;
    if (!(e > 0.0f)) return 0.0f;
    return e < 1.0f ? e : 1.0f;
}

Status deathStep(TickContext& t, uint64_t slot) {
    switch (t.state.meta[slot].kind()) {
        case Fireball:
            return burstFireball(t, slot);
        case Tree:
            return fellTree(t, slot);
        default:
            return removeActor(t, slot);
    }
}

Status fireballTrail(TickContext& t, const ActorVisit& v) {
    State& s = t.state;
    const Vec3 at = s.pos[v.slot];
    // Trails are only made within particle sight of the camera.
    if (!(distance2(at, s.camera_pos) < kParticleSight2)) return {};
    for (uint8_t k = 0; k < kTrailParticles; ++k)
        appendParticle(s, [&] { return Particle{2.0f, at, randomInBall(t.random) * 3.0f, kWhite, kFire}; });
    return {};
}

Status explosionStep(TickContext& t, const ActorVisit& v) {
    game::Res& res = t.state.res[v.slot];
    // This exact match holds only on the first step, since each step subtracts before the next
    // one.
    if (res.timer == 1.0f) areaEffect(t, v.slot);
    res.timer -= kTimerStep;
    if (res.timer <= 0.0f) {
        // The timer is clamped at zero and health is set to 0 once it is spent.
        res.timer = 0.0f;
        res.health = 0;
    }
    return {};
}
