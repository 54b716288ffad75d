// Bodies lying on other bodies, on ordinary ground of the generated terrain, when what holds
// them goes: picked up, removed by the death step, a standing man walking off or dying. Each
// body that lay on it wakes within a second and falls, and sleeps again on the ground or on
// another body; bodies dropped against upright ones never sleep held up from the side. No
// sleeping body is left with a gap of more than 0.05 under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/contacts.h"
#include "tests/support/body_drop.h"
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

}  // namespace
