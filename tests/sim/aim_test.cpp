/*
 * Tests how targets are picked from candidate offsets around a camera that looks along -z. The
 * offer helper starts an empty FrameTargets and feeds each candidate to considerCandidate with its
 * offset length as the distance. The cases cover the reach limit, the open edges of the middle
 * box, ties between slots, skipping the player's own actor and merging split passes. A final case
 * checks the targets that sortIntoBands reports for an actor that lands in no band.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/actors.h"
#include "sim/aim.h"
#include "sim/render_setup.h"
#include "sim/visibility.h"
#include "tests/sim/text_fixture.h"
#include "tests/sim/tiny_frame.h"
#include "tests/support/test_state.h"

namespace {

constexpr Vec3 kCamera{4000.0f, 700.0f, 4000.0f};

FrameTargets offer(const State& s, const RenderContext& ctx,
                   std::initializer_list<std::pair<uint64_t, Vec3>> cands) {
    // Each call starts from none, so no choice carries over from an earlier offer.
    FrameTargets t = FrameTargets::none();
    for (const auto& [slot, d] : cands) considerCandidate(t, s, ctx, slot, d, length(d));
    return t;
}

TEST(Candidates, TieGoesToTheLowerSlotAndReachIsStrict) {
    State& s = resetTestState();
    const RenderContext ctx = alongMinusZ(kCamera);
    struct Case {
        const char* what;
        Vec3 d;
        bool aimed;
    };
    const Case cases[] = {
        {"in the middle", {0.0f, 0.0f, -2.0f}, true},     {"2.5 exactly", {0.0f, 0.0f, -2.5f}, false},
        {"just inside", {0.0f, 0.0f, -2.4999f}, true},    {"straight behind", {0.0f, 0.0f, 1.0f}, true},
        {"off to the side", {1.2f, 0.0f, -2.0f}, false},  {"above the box", {0.0f, 0.6f, -2.0f}, false},
        {"beside the camera", {1.0f, 0.0f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        // Both slots share one offset, so only the slot number can break the tie, and the lower
        // slot 5 must win both the aimed and the inspected choice.
        const FrameTargets t = offer(s, ctx, {{5, c.d}, {9, c.d}});
        EXPECT_EQ(t.has_aimed, c.aimed) << c.what;
        if (c.aimed) {
            EXPECT_EQ(t.aimed, 5u) << c.what;
        }
        // Inspection is expected for every case, including those outside the reach or the box, so
        // it keeps neither limit.
        EXPECT_TRUE(t.has_inspected) << c.what;
        EXPECT_EQ(t.inspected, 5u) << c.what;
    }
}

// The offset at depth 2 whose screen coordinate, (offset / 2) x scale, is exactly 0.5: the
// smallest such float.
float onTheEdge(float scale) {
    const float z = 2.0f;
    // This starts from the exact real-number answer, then steps by single floats. The first loop
    // climbs until the product reaches 0.5, and the second steps down while the next smaller float
    // still reaches it. For a scale of 1, v starts at 1.0, (1/2)*1 is 0.5, and 0.99999994/2 is
    // below 0.5, so neither loop moves and 1.0 is returned.
    float v = 0.5f * z / scale;
    while ((v / z) * scale < 0.5f) v = std::nextafter(v, 10.0f);
    while ((std::nextafter(v, 0.0f) / z) * scale >= 0.5f) v = std::nextafter(v, 0.0f);
    return v;
}

// The middle of the screen is open on all four sides: |sx| < 0.5 and -0.5 < sy < 0.5.
TEST(Candidates, TheAimBoxHasFourOpenSides) {
    State& s = resetTestState();
    const RenderContext ctx = alongMinusZ(kCamera);
    const float ex = onTheEdge(ctx.ndc_scale_x), ey = onTheEdge(ctx.ndc_scale_y);
    // These checks make sure the edge offsets hit exactly 0.5, so the on-edge cases test the
    // boundary itself.
    ASSERT_EQ((ex / 2.0f) * ctx.ndc_scale_x, 0.5f);
    ASSERT_EQ((ey / 2.0f) * ctx.ndc_scale_y, 0.5f);
    // One float toward zero gives an offset just inside each edge.
    const float ix = std::nextafter(ex, 0.0f), iy = std::nextafter(ey, 0.0f);
    struct Case {
        const char* what;
        Vec3 d;
        bool aimed;
    };
    const Case cases[] = {
        {"on the right edge", {ex, 0, -2}, false},   {"just inside the right edge", {ix, 0, -2}, true},
        {"on the left edge", {-ex, 0, -2}, false},   {"just inside the left edge", {-ix, 0, -2}, true},
        {"on the top edge", {0, ey, -2}, false},     {"just inside the top edge", {0, iy, -2}, true},
        {"on the bottom edge", {0, -ey, -2}, false}, {"just inside the bottom edge", {0, -iy, -2}, true},
        {"off to the right", {1.2f, 0, -2}, false},  {"off to the left", {-1.2f, 0, -2}, false},
        {"above the box", {0, 0.6f, -2}, false},     {"below the box", {0, -0.6f, -2}, false},
        {"in a corner", {ix, -iy, -2}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(offer(s, ctx, {{5, c.d}}).has_aimed, c.aimed) << c.what;
}

TEST(Candidates, NearerWinsAndTheOwnActorIsOnlyKeptFromInspection) {
    State& s = resetTestState();
    const RenderContext ctx = alongMinusZ(kCamera);
    // Slot 8 at distance 1 is nearest, so it is both aimed and inspected.
    FrameTargets t = offer(s, ctx, {{3, {0, 0, -2}}, {8, {0, 0, -1}}, {12, {0, 0, -1.5f}}});
    EXPECT_EQ(t.aimed, 8u);
    EXPECT_EQ(t.inspected, 8u);

    // Once slot 8 is the active player, aiming still takes it, but inspection falls to the next
    // nearest, slot 12 at 1.5.
    s.player = PlayerState{8, {}, true};
    t = offer(s, ctx, {{3, {0, 0, -2}}, {8, {0, 0, -1}}, {12, {0, 0, -1.5f}}});
    EXPECT_EQ(t.aimed, 8u);
    EXPECT_EQ(t.inspected, 12u);

    s.player.active = false;  // in freefly the slot number means nothing
    t = offer(s, ctx, {{8, {0, 0, -1}}});
    EXPECT_EQ(t.inspected, 8u);
}

// Any split of the slot range merges into the single pass's choice.
TEST(Candidates, SplitPassesMergeToTheSinglePass) {
    State& s = resetTestState();
    const RenderContext ctx = alongMinusZ(kCamera);
    const std::pair<uint64_t, Vec3> all[] = {{1, {0, 0, -2}},   {2, {3, 0, -9}},    {3, {0, 0.1f, -1.5f}},
                                             {4, {0, 0, 1.5f}}, {5, {0, 0, -1.5f}}, {6, {0, -0.1f, -1.5f}}};
    FrameTargets single = FrameTargets::none();
    for (const auto& [slot, d] : all) considerCandidate(single, s, ctx, slot, d, length(d));
    // Running split up to size inclusive also tests an empty first pass and an empty second pass.
    for (size_t split = 0; split <= std::size(all); ++split) {
        FrameTargets a = FrameTargets::none(), b = FrameTargets::none();
        for (size_t k = 0; k < std::size(all); ++k)
            considerCandidate(k < split ? a : b, s, ctx, all[k].first, all[k].second, length(all[k].second));
        const FrameTargets m = mergeTargets(a, b);
        EXPECT_EQ(m.aimed, single.aimed) << split;
        EXPECT_EQ(m.inspected, single.inspected) << split;
        EXPECT_EQ(m.has_aimed, single.has_aimed) << split;
    }
    EXPECT_EQ(single.aimed, 4u);  // straight behind, 1.5 away; slot 5 ties and loses
    EXPECT_EQ(single.inspected, 4u);
}

TEST(Candidates, TheVisibilityPassInspectsBeyondTheLastBand) {
    State& s = resetTestState();
    Arena arena = Arena::over(pageAllocator());
    RenderContext ctx = alongMinusZ(kCamera);
    // A tree 6000 ahead and a small bee behind the camera both fall outside every band list. The
    // tree is still inspected, but it is far beyond the 2.5 reach, so nothing is aimed.
    s.models[1].radius = 1100.0f;
    s.models[2].radius = 1.0f;
    s.meta[20000] = game::Meta::make(game::Meta::kInUse, Tree);
    s.actor_model[20000] = 1;
    s.pos[20000] = kCamera + Vec3{0, 0, -6000};
    s.meta[20001] = game::Meta::make(game::Meta::kInUse, Bee);
    s.actor_model[20001] = 2;
    s.pos[20001] = kCamera + Vec3{40, 0, 40};  // behind: not visible
    Bands bands{};
    ASSERT_TRUE(sortIntoBands(s, ctx, arena.allocator(), bands));
    for (const ItemList& list : bands.lists) EXPECT_EQ(list.len, 0u);
    EXPECT_TRUE(bands.targets.has_inspected);
    EXPECT_EQ(bands.targets.inspected, 20000u);
    EXPECT_FALSE(bands.targets.has_aimed);
    arena.release();
}

}  // namespace
