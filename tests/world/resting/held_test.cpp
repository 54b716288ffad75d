// Bodies lying on other bodies, on ordinary ground of the generated terrain, when what holds
// them goes: picked up, removed by the death step, a standing man walking off or dying. Each
// body that lay on it wakes within a second and falls, and sleeps again on the ground or on
// another body; bodies dropped against upright ones never sleep held up from the side. No
// sleeping body is left with a gap of more than 0.05 under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "render/context.h"
#include "sim/aim.h"
#include "sim/contacts.h"
#include "sim/player.h"
#include "tests/support/body_drop.h"
#include "tests/support/log_capture.h"
#include "tests/world/resting/world_bodies.h"

namespace {

using namespace world_bodies;

constexpr BodyKind kLying[] = {kWood, kArrow, kTorch, kPants, kDeadMan, kDeadBee, kDeadMorvalen};
constexpr int kSecond = 60;
constexpr int kFifteenSeconds = 900;
constexpr float kMostGap = 0.05f;

// Laid down: an item turned about y, a dead agent on its back.
Quat laid(const BodyKind& body, float yaw) {
    if (!body.dead) return yawed(yaw);
    return math::quat::mul(yawed(yaw), Quat{0.70710678f, 0.70710678f, 0.0f, 0.0f});
}

bool awake(const State& s, uint64_t i) { return s.meta[i].inUse() && s.meta[i].has(game::Meta::kAwake); }

// Ticks until none of `slots` is awake, at most `limit` ticks; false on a failed tick.
bool settle(State& s, const std::vector<uint64_t>& slots, int limit) {
    for (int t = 0; t < limit && std::any_of(slots.begin(), slots.end(), [&](uint64_t i) { return awake(s, i); });
         ++t)
        if (!tick(s)) return false;
    return true;
}

// `top` spawned above `below`, its lowest point `drop` over the highest point of `below`.
uint64_t dropOnto(State& s, const BodyKind& body, uint64_t below, float yaw, float drop) {
    const uint64_t top = spawnLying(s, body, s.pos[below], laid(body, yaw));
    if (top < kActorCapacity) s.pos[top].y += highestPoint(s, below) + drop - lowestPoint(s, top).at.y;
    return top;
}

// Every body still in use among `slots` sleeps with at most kMostGap under it.
void expectAllRest(const State& s, const std::vector<uint64_t>& slots, const std::vector<std::string>& names) {
    for (size_t k = 0; k < slots.size(); ++k) {
        if (!s.meta[slots[k]].inUse()) continue;
        EXPECT_FALSE(awake(s, slots[k])) << names[k];
        EXPECT_LT(gapUnder(s, slots[k], slots), kMostGap) << names[k];
    }
}

// Every lying kind on every lying kind, each pair taken away by a pick-up (the use action's free
// of the slot), and each pair on an item also by the death step; on the pairs that stay on one
// another a third body, which falls when the middle one does.
TEST(WorldHeld, BodiesLyingOnABodyThatGoesFallAndRestAgain) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    struct Stack {
        const BodyKind *lower, *upper;
        bool picked;
        std::string name;
        uint64_t below, above, third;
    };
    std::vector<Stack> stacks;
    for (const BodyKind& lower : kLying)
        for (const BodyKind& upper : kLying)
            for (const bool picked : {true, false})
                if (picked || !lower.dead)
                    stacks.push_back({&lower, &upper, picked,
                                      std::string(upper.name) + " on " + lower.name +
                                          (picked ? ", picked up" : ", removed by the death step"),
                                      0, 0, kActorCapacity});
    const std::vector<Vec3> ground = ordinaryGround(s, stacks.size());
    ASSERT_EQ(ground.size(), stacks.size());
    std::vector<uint64_t> all;
    for (size_t k = 0; k < stacks.size(); ++k) {
        Stack& st = stacks[k];
        st.below = spawnLying(s, *st.lower, ground[k], laid(*st.lower, 0.4f * static_cast<float>(k)));
        ASSERT_LT(st.below, kActorCapacity);
        BodyDrop{st.name, st.below, 0.0f}.lift(s, 0.3f);
        all.push_back(st.below);
    }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));
    for (size_t k = 0; k < stacks.size(); ++k) {
        Stack& st = stacks[k];
        st.above = dropOnto(s, *st.upper, st.below, 1.3f + 0.7f * static_cast<float>(k), 0.3f);
        ASSERT_LT(st.above, kActorCapacity);
        all.push_back(st.above);
    }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));

    // A third body on each pair: when the lowest one goes, the middle one falls from under it.
    for (size_t k = 0; k < stacks.size(); ++k) {
        Stack& st = stacks[k];
        st.third = dropOnto(s, kLying[k % std::size(kLying)], st.above, 0.9f * static_cast<float>(k), 0.2f);
        ASSERT_LT(st.third, kActorCapacity);
        all.push_back(st.third);
    }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));

    // The stacks whose middle body came to lie on the lowest one, and of those the ones whose third
    // lies on the middle one alone.
    std::vector<Stack> held;
    size_t threes = 0;
    for (const Stack& st : stacks) {
        if (awake(s, st.above) || !(gapAbove(s, st.above, st.below) < kMostGap)) continue;
        held.push_back(st);
        threes += !awake(s, st.third) && gapAbove(s, st.third, st.above) < kMostGap &&
                  !(gapAbove(s, st.third, st.below) < kMostGap);
    }
    EXPECT_GE(held.size(), stacks.size() / 3) << "many drops stay on what they fell on";
    EXPECT_GE(threes, held.size() / 4) << "piles of three";
    for (const Stack& st : held) {
        if (st.picked)
            freeBody(s, st.below);
        else
            s.res[st.below].health = 0;
    }
    std::vector<bool> woke(held.size(), false);
    for (int t = 0; t < kSecond; ++t) {
        ASSERT_TRUE(tick(s));
        for (size_t h = 0; h < held.size(); ++h) woke[h] = woke[h] || awake(s, held[h].above);
    }
    for (size_t h = 0; h < held.size(); ++h) {
        EXPECT_FALSE(s.meta[held[h].below].inUse()) << held[h].name;
        EXPECT_TRUE(woke[h]) << held[h].name;
    }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));
    std::vector<std::string> names;
    for (const Stack& st : stacks) names.push_back(st.name + ", below");
    for (const Stack& st : stacks) names.push_back(st.name + ", above");
    for (const Stack& st : stacks) names.push_back(st.name + ", the third on them");
    expectAllRest(s, all, names);
}

// A man standing still on the ground, facing -z, idle.
uint64_t standingMan(State& s, Vec3 at) {
    const SpawnResult r = spawnActor(s, kindInfo(Man));
    if (!r.ok) return kActorCapacity;
    s.actor_model[r.index] = population::findModel(s, "skeleton");
    s.pos[r.index] = {at.x, terrain::heightAt(s, at.x, at.z) + 0.75f, at.z};
    s.rot[r.index] = math::quat::kIdentity;
    s.agents[r.index].desired_rot = math::quat::kIdentity;
    return r.index;
}

// Bodies dropped onto the heads of standing men sleep there; then half of the men walk away and
// the other half die, and every body that lay on one falls.
TEST(WorldHeld, BodiesOnAStandingManFallWhenHeWalksOffOrDies) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    constexpr size_t kMen = 2 * std::size(kLying);
    const std::vector<Vec3> ground = ordinaryGround(s, kMen);
    ASSERT_EQ(ground.size(), kMen);
    std::vector<uint64_t> men, tops, all;
    std::vector<std::string> names;
    for (size_t k = 0; k < kMen; ++k) {
        men.push_back(standingMan(s, ground[k]));
        ASSERT_LT(men.back(), kActorCapacity);
        for (int t = 0; t < 2; ++t) ASSERT_TRUE(tick(s));  // he stands on the ground
    }
    for (size_t k = 0; k < kMen; ++k) {
        const BodyKind& body = kLying[k % std::size(kLying)];
        tops.push_back(dropOnto(s, body, men[k], 0.5f + 0.9f * static_cast<float>(k), 0.2f));
        ASSERT_LT(tops.back(), kActorCapacity);
        names.push_back(std::string(body.name) +
                        (k < kMen / 2 ? " on a man who walks off" : " on a man who dies"));
    }
    ASSERT_TRUE(settle(s, tops, kFifteenSeconds));
    std::vector<size_t> on_head;
    for (size_t k = 0; k < kMen; ++k)
        if (!awake(s, tops[k]) && gapAbove(s, tops[k], men[k]) < kMostGap) on_head.push_back(k);
    EXPECT_GE(on_head.size(), kMen / 2) << "bodies come to sleep on a man's head";
    for (size_t k = 0; k < kMen; ++k) {
        if (k < kMen / 2)
            s.agents[men[k]].move_fwd = 1.0f;
        else
            s.res[men[k]].health = 0;
    }
    std::vector<bool> woke(kMen, false);
    for (int t = 0; t < kSecond; ++t) {
        ASSERT_TRUE(tick(s));
        for (size_t k : on_head) woke[k] = woke[k] || awake(s, tops[k]);
    }
    for (size_t k : on_head) EXPECT_TRUE(woke[k]) << names[k];
    for (size_t k = 0; k < kMen / 2; ++k) s.agents[men[k]].move_fwd = 0.0f;
    ASSERT_TRUE(settle(s, tops, kFifteenSeconds));
    all = tops;
    all.insert(all.end(), men.begin(), men.end());
    for (size_t k = 0; k < kMen; ++k) {
        EXPECT_FALSE(awake(s, tops[k])) << names[k];
        EXPECT_LT(gapUnder(s, tops[k], all), kMostGap) << names[k];
    }
}

// Bodies dropped against a standing torch, standing pants and a corpse laid standing, all asleep
// upright, from each side: none comes to sleep held up by the upright body's side alone.
TEST(WorldHeld, BodiesDroppedAgainstUprightOnesNeverSleepHeldFromTheSide) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    const BodyKind uprights[] = {kTorch, kPants, kDeadMan, kDeadMorvalen};
    constexpr float kSides[] = {0.0f, 1.5707963f, 3.1415926f, 4.712389f};
    const size_t count = std::size(uprights) * std::size(kLying) * std::size(kSides);
    const std::vector<Vec3> ground = ordinaryGround(s, count);
    ASSERT_EQ(ground.size(), count);
    std::vector<uint64_t> all;
    std::vector<std::string> names;
    size_t k = 0;
    for (const BodyKind& upright : uprights)
        for (const BodyKind& body : kLying)
            for (const float side : kSides) {
                const uint64_t post = spawnLying(s, upright, ground[k], math::quat::kIdentity);
                ASSERT_LT(post, kActorCapacity);
                BodyDrop{"", post, 0.0f}.lift(s, 0.0f);
                s.meta[post].set(game::Meta::kAwake, false);
                // Its lowest point level with the post's top, a little to one side, so it strikes
                // the post's top or its side.
                const Vec3 off{0.15f * std::cos(side), 0.0f, 0.15f * std::sin(side)};
                const uint64_t top = spawnLying(s, body, s.pos[post] + off, laid(body, side + 0.3f));
                ASSERT_LT(top, kActorCapacity);
                s.pos[top].y += highestPoint(s, post) - lowestPoint(s, top).at.y;
                all.push_back(post);
                names.push_back(std::string(upright.name) + " standing");
                all.push_back(top);
                names.push_back(std::string(body.name) + " dropped against a standing " + upright.name);
                ++k;
            }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));
    expectAllRest(s, all, names);
}

// How a sleeping support is knocked away from under its load: struck by an arrow flying at 30
// units/s, thrown sideways at a speed (as a hit would throw it), or caught by a burst whose
// blast reaches it and not its load.
struct Knock {
    enum Kind { Arrow, Throw, Blast } kind;
    float speed;
    float heading;  // radians about y
};

std::string knockName(const Knock& k) {
    if (k.kind == Knock::Arrow) return "struck by an arrow heading " + std::to_string(k.heading);
    if (k.kind == Knock::Throw)
        return "thrown at " + std::to_string(k.speed) + " heading " + std::to_string(k.heading);
    return "caught by a blast";
}

std::vector<Knock> knocks() {
    std::vector<Knock> all;
    for (int k = 0; k < 8; ++k) all.push_back({Knock::Arrow, 30.0f, 0.7853982f * static_cast<float>(k)});
    for (const float speed : {1.0f, 3.0f, 6.0f, 10.0f, 20.0f, 40.0f})
        for (int k = 0; k < 2; ++k) all.push_back({Knock::Throw, speed, speed + 1.9f * static_cast<float>(k)});
    for (int k = 0; k < 4; ++k) all.push_back({Knock::Blast, 0.0f, 1.5707963f * static_cast<float>(k)});
    return all;
}

// The horizontal way along the body's longest capsule, as it lies.
Vec3 lengthwise(const State& s, uint64_t slot) {
    const model::Model& m = s.models[s.actor_model[slot]];
    Vec3 longest{1.0f, 0.0f, 0.0f};
    float most = 0.0f;
    for (uint64_t k = 0; k < m.collider_count && k < 8; ++k) {
        const math::collider::Capsule& c = s.colliders[m.colliders[k]].shape.capsule;
        const Vec3 along = math::quat::rotate(s.rot[slot], c.b - c.a);
        const float flat = std::sqrt(along.x * along.x + along.z * along.z);
        if (flat > most) {
            most = flat;
            longest = Vec3{along.x, 0.0f, along.z} / flat;
        }
    }
    return longest;
}

// Knocks the lower body away from under the load; false when a blast cannot reach it without its
// load (the load's middle lies nearly over its middle).
bool knockAway(State& s, uint64_t lower, uint64_t load, const Knock& k) {
    const Vec3 dir{std::cos(k.heading), 0.0f, std::sin(k.heading)};
    if (k.kind == Knock::Throw) {
        s.vel[lower] += dir * k.speed;
        s.meta[lower].set(game::Meta::kAwake, true);
        return true;
    }
    if (k.kind == Knock::Arrow) {
        // Level at the body's middle height from 1.5 away, or from just above the ground there,
        // aimed down at its middle, where the ground rises toward the bow.
        Vec3 target = s.pos[lower];
        target.y = 0.5f * (lowestPoint(s, lower).at.y + highestPoint(s, lower));
        Vec3 from = target - dir * 1.5f;
        from.y = std::fmax(from.y, terrain::heightAt(s, from.x, from.z) + 0.1f);
        const Vec3 aim = normalize(target - from);
        const uint64_t arrow = spawnLying(s, kArrow, from, lookRotation(aim, {0.0f, 1.0f, 0.0f}));
        if (arrow >= kActorCapacity) return false;
        s.vel[arrow] = aim * k.speed;
        return true;
    }
    // A blast pushes what lies within sqrt 5 of its centre: the centre is put on the far side of the
    // lower body from the load, just out of the load's reach, and at least 0.2 of its strength
    // on the lower body.
    const Vec3 apart = s.pos[lower] - s.pos[load];
    Vec3 away{apart.x, 0.0f, apart.z};
    away = length(away) > 0.01f ? normalize(away) : Vec3{1.0f, 0.0f, 0.0f};
    const float b = dot(away, apart), c = dot(apart, apart) - 2.25f * 2.25f;
    const float d = -b + std::sqrt(b * b - c);
    if (!(d < 2.0f)) return false;
    const SpawnResult r = spawnActor(s, kindInfo(Explosion));
    if (!r.ok) return false;
    s.actor_model[r.index] = population::findModel(s, "ball");
    s.pos[r.index] = s.pos[lower] + away * d;
    s.rot[r.index] = math::quat::kIdentity;
    s.res[r.index].timer = 1.0f;
    return true;
}

// Bodies of five kinds asleep on ordinary ground with a piece of wood, an arrow or pants asleep
// across each; each lower body then knocked away from under its load. A load may be thrown clear
// of its support in the support's first move, before any contact between them: whatever moved the
// support, the load wakes, and 15 s later every body sleeps with at most kMostGap under it.
TEST(WorldHeld, BodiesOnASupportKnockedAwayFallAndRestAgain) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    const BodyKind lowers[] = {kTorch, kWood, kDeadBee, kDeadMan, kPants};
    const BodyKind loads[] = {kWood, kArrow, kPants};
    const std::vector<Knock> ways = knocks();
    struct Stack {
        std::string name;
        uint64_t lower, load;
        Knock knock;
    };
    std::vector<Stack> stacks;
    for (const BodyKind& lower : lowers)
        for (const BodyKind& load : loads)
            for (const Knock& k : ways)
                stacks.push_back({std::string(load.name) + " on " + lower.name + ", " + knockName(k), 0, 0, k});
    const std::vector<Vec3> ground = ordinaryGround(s, stacks.size());
    ASSERT_EQ(ground.size(), stacks.size());
    std::vector<uint64_t> all;
    for (size_t k = 0; k < stacks.size(); ++k) {
        const BodyKind& lower = lowers[k / (std::size(loads) * ways.size())];
        stacks[k].lower = spawnLying(s, lower, ground[k], laid(lower, 0.3f * static_cast<float>(k)));
        ASSERT_LT(stacks[k].lower, kActorCapacity);
        BodyDrop{stacks[k].name, stacks[k].lower, 0.0f}.lift(s, 0.2f);
        all.push_back(stacks[k].lower);
    }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));
    for (size_t k = 0; k < stacks.size(); ++k) {
        const BodyKind& load = loads[k / ways.size() % std::size(loads)];
        stacks[k].load = dropOnto(s, load, stacks[k].lower, 0.3f * static_cast<float>(k) + 1.5707963f, 0.1f);
        ASSERT_LT(stacks[k].load, kActorCapacity);
        // Toward one end of the support when a blast is to reach the support and not the load.
        if (stacks[k].knock.kind == Knock::Blast)
            s.pos[stacks[k].load] += lengthwise(s, stacks[k].lower) * (k % 2 == 0 ? 0.3f : -0.3f);
        all.push_back(stacks[k].load);
    }
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));

    // The loads that came to sleep on their support, off the ground, are knocked away from under.
    size_t knocked[3] = {};
    for (const Stack& st : stacks) {
        if (awake(s, st.load) || !(gapAbove(s, st.load, st.lower) < kMostGap)) continue;
        if (!(lowestPoint(s, st.load).above > kMostGap)) continue;
        knocked[st.knock.kind] += knockAway(s, st.lower, st.load, st.knock);
    }
    EXPECT_GE(knocked[Knock::Arrow], 4u) << "loads lying off the ground on supports struck by arrows";
    EXPECT_GE(knocked[Knock::Throw], 6u) << "on supports thrown";
    EXPECT_GE(knocked[Knock::Blast], 1u) << "on supports caught by a blast";
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));
    std::vector<std::string> names;
    for (const Stack& st : stacks) names.push_back(st.name + ", below");
    for (const Stack& st : stacks) names.push_back(st.name + ", above");
    expectAllRest(s, all, names);
}

// A log and an arrow laid across one of its ends. The log lies along a line turned `yaw` from
// straight downhill; the arrow points from its head to its tail `side` from the log's axis.
struct ArrowAcrossLog {
    const char* name;
    float yaw;
    bool upper_end;
    float side;
};

// A point of the body in its own axes, placed in the world.
Vec3 placed(const State& s, uint64_t slot, Vec3 local) {
    return s.pos[slot] + math::quat::rotate(s.rot[slot], local);
}

// How far the lowest point of the arrow's head lies above the ground: the first end of its capsule
// lies under the drawn head.
float headAbove(const State& s, uint64_t arrow) {
    const model::Model& m = s.models[s.actor_model[arrow]];
    const math::collider::Capsule& c = s.colliders[m.colliders[0]].shape.capsule;
    const Vec3 head = placed(s, arrow, c.a);
    return head.y - c.radius - terrain::heightAt(s, head.x, head.z);
}

// A log lying at `at`, its axis (the model's x) turned `yaw` from the way downhill.
uint64_t logOnSlope(State& s, Vec3 at, float yaw) {
    const Vec3 n = terrainNormalAt(s, at.x, at.z);
    const float down = std::atan2(n.z, n.x) + yaw;
    const uint64_t log = spawnLying(s, kWood, at, yawed(-down));
    if (log < kActorCapacity) BodyDrop{"wood", log, 0.0f}.lift(s, 0.0f);
    return log;
}

// The arrow laid with its drawn head across the chosen end of the sleeping log: the middle of the
// head (0.34 behind the front end of the arrow's axis) lies 0.13, both capsule radii, over the log's
// axis 0.17 from its centre (0.13 inside the drawn end), and the tail end lies on the ground.
uint64_t arrowAcrossEnd(State& s, uint64_t log, const ArrowAcrossLog& lay) {
    const bool first_higher = placed(s, log, {1.0f, 0.0f, 0.0f}).y > placed(s, log, {-1.0f, 0.0f, 0.0f}).y;
    const float end = first_higher == lay.upper_end ? 1.0f : -1.0f;
    const Vec3 head = placed(s, log, {0.17f * end, 0.0f, 0.0f}) + Vec3{0.0f, 0.13f, 0.0f};
    const Vec3 axis = placed(s, log, {end, 0.0f, 0.0f}) - s.pos[log];
    const float across = std::atan2(axis.z, axis.x) + lay.side;
    const float dx = std::cos(across), dz = std::sin(across);
    constexpr float kHeadToTail = 0.36f + 0.34f;
    float drop = 0.0f;  // from the head down to the tail, found by a few steps
    for (int k = 0; k < 20; ++k) {
        const float reach = std::sqrt(kHeadToTail * kHeadToTail - drop * drop);
        const float tx = head.x + dx * reach, tz = head.z + dz * reach;
        drop = std::fmin(head.y - terrain::heightAt(s, tx, tz) - 0.04f, kHeadToTail);
    }
    const float pitch = std::asin(drop / kHeadToTail);
    const Quat tilt{std::cos(pitch / 2.0f), std::sin(pitch / 2.0f), 0.0f, 0.0f};
    const Quat rot = math::quat::mul(yawed(std::atan2(dx, dz)), tilt);  // the model's +z toward the tail
    return spawnLying(s, kArrow, head - math::quat::rotate(rot, {0.0f, 0.0f, -0.34f}), rot);
}

// Logs laid on ordinary ground and, once they sleep, an arrow across the chosen end of each; both
// left to sleep.
void layArrowsAcrossLogs(State& s, std::span<const ArrowAcrossLog> lays, std::vector<uint64_t>& logs,
                         std::vector<uint64_t>& arrows) {
    const std::vector<Vec3> ground = ordinaryGround(s, lays.size());
    ASSERT_EQ(ground.size(), lays.size());
    for (size_t k = 0; k < lays.size(); ++k) {
        logs.push_back(logOnSlope(s, ground[k], lays[k].yaw));
        ASSERT_LT(logs.back(), kActorCapacity);
    }
    ASSERT_TRUE(settle(s, logs, kFifteenSeconds));
    for (size_t k = 0; k < lays.size(); ++k) {
        arrows.push_back(arrowAcrossEnd(s, logs[k], lays[k]));
        ASSERT_LT(arrows.back(), kActorCapacity);
    }
    std::vector<uint64_t> all = logs;
    all.insert(all.end(), arrows.begin(), arrows.end());
    ASSERT_TRUE(settle(s, all, kFifteenSeconds));
}

// Along the fall line or turned 34 degrees off it either way, the head over the upper end or the
// lower, the arrow crossing the log square or aslant.
constexpr float kSquare = 1.5707963f, kAslant = 1.0995574f;
constexpr ArrowAcrossLog kArrowsAcrossLogs[] = {
    {"log down the fall line, upper end, square", 0.0f, true, kSquare},
    {"log down the fall line, upper end, square from the other side", 0.0f, true, -kSquare},
    {"log down the fall line, upper end, aslant", 0.0f, true, kAslant},
    {"log down the fall line, lower end, square", 0.0f, false, kSquare},
    {"log down the fall line, lower end, aslant", 0.0f, false, -kAslant},
    {"log 34 degrees off the fall line, upper end", 0.6f, true, kSquare},
    {"log 34 degrees off it the other way, upper end", -0.6f, true, -kSquare},
    {"log 34 degrees off it the other way, lower end", -0.6f, false, kSquare},
};

// Leaves player mode when the test ends, however it ends.
struct PlayerForTheTest {
    State& s;
    explicit PlayerForTheTest(State& st) : s(st) {
        LogCapture quiet;
        switchPlayerMode(s);
    }
    ~PlayerForTheTest() {
        LogCapture quiet;
        if (s.player.active) switchPlayerMode(s);
    }
};

// An arrow lying with its head across the end of a sleeping log on an ordinary slope, the log taken
// with the use action: the arrow lay on the log (asleep, the lowest point of its head 0.1 or more
// above the ground, the log's capsule within the wake margin under it), so it wakes and its head
// falls to the ground within a second, then it sleeps there.
TEST(WorldHeld, AnArrowAcrossTheEndOfALogFallsWhenTheLogIsTaken) {
    if (!std::filesystem::is_directory("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* sp = emptyWorld();
    ASSERT_NE(sp, nullptr);
    State& s = *sp;
    const std::span<const ArrowAcrossLog> lays = kArrowsAcrossLogs;
    std::vector<uint64_t> logs, arrows;
    ASSERT_NO_FATAL_FAILURE(layArrowsAcrossLogs(s, lays, logs, arrows));
    std::vector<bool> across(lays.size());
    for (size_t k = 0; k < lays.size(); ++k) {
        across[k] =
            !awake(s, arrows[k]) && gapAbove(s, arrows[k], logs[k]) < kMostGap && headAbove(s, arrows[k]) > 0.1f;
        EXPECT_TRUE(across[k]) << lays[k].name << ": the arrow came to sleep with its head on the log";
    }

    // Each log taken by the use action, as E takes what the player aims at, before the next tick.
    PlayerForTheTest player(s);
    std::vector<uint16_t> pixels(kFramePixels);
    for (size_t k = 0; k < lays.size(); ++k) {
        const Vec3 eye = s.pos[logs[k]] + Vec3{0.0f, 1.5f, 1.5f};
        RenderContext ctx = renderContext(s, PictureTarget{pixels, {}, kFrameWidth, kFrameHeight, kFrameWidth},
                                          cameraLookingAlong(eye, s.pos[logs[k]] - eye), kFrameLens, {}, 0.0f, 0);
        FrameTargets aimed = FrameTargets::none();
        aimed.aimed = logs[k];
        aimed.has_aimed = true;
        s.agents[s.player.actor].use = 1;
        aimedLabelAndUse(s, ctx, aimed);
        EXPECT_FALSE(s.meta[logs[k]].inUse()) << lays[k].name << ": the log was taken";
    }
    std::vector<bool> woke(lays.size(), false);
    for (int t = 0; t < kSecond; ++t) {
        ASSERT_TRUE(tick(s));
        for (size_t k = 0; k < lays.size(); ++k) woke[k] = woke[k] || awake(s, arrows[k]);
    }
    for (size_t k = 0; k < lays.size(); ++k) {
        if (!across[k]) continue;
        EXPECT_TRUE(woke[k]) << lays[k].name;
        EXPECT_LT(headAbove(s, arrows[k]), kMostGap) << lays[k].name << ": the head is down within a second";
    }
    ASSERT_TRUE(settle(s, arrows, kFifteenSeconds));
    for (size_t k = 0; k < lays.size(); ++k) {
        EXPECT_FALSE(awake(s, arrows[k])) << lays[k].name;
        EXPECT_LT(lowestPoint(s, arrows[k]).above, kMostGap) << lays[k].name << ": asleep on the ground";
    }
}

}  // namespace
