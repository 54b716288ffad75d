/*
 * Tests the text and drawing of the debug overlay. It covers the stats line, the debug line, the
 * inspected actor's lines and world labels, drawn into a 640×360 picture on a kGrey16 background.
 * The formatting helpers turn each Result into a string, "<no space>" for NoSpaceLeft and
 * "<failed>" for any other error, so every expectation is a plain string compare. The drawing
 * tests load a font whose glyph bytes are all set, so each character paints a solid cell. They
 * then measure by columns and rows which pixels took a colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "sim/text.h"
#include "tests/sim/text_fixture.h"
#include "tests/support/test_state.h"

namespace {

// The buffer holds exactly `capacity` bytes, so a smaller capacity tests the overflow path.
std::string statsLine(const State& s, size_t capacity = kStatsLineCapacity) {
    std::vector<char> buf(capacity);
    Result<size_t> n = formatStatsLine(s, buf);
    if (!n) return n.error() == Error::NoSpaceLeft ? "<no space>" : "<failed>";
    return std::string(buf.data(), *n);
}

std::string debugLine(const State& s, size_t capacity = kDebugLineCapacity) {
    std::vector<char> buf(capacity);
    Result<size_t> n = formatDebugLine(s, buf);
    if (!n) return n.error() == Error::NoSpaceLeft ? "<no space>" : "<failed>";
    return std::string(buf.data(), *n);
}

struct StatsCase {
    float frame_ms;
    uint64_t instances, splats, triangles, pixels;
    const char* expected;
};

TEST(StatsLine, Formats) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Counts are right-aligned in fields of 4, 6, 6 and 7 characters, and wider values just widen
    // their field. Positive frame times keep one decimal, cut rather than rounded: 99999.9f is
    // stored as about 99999.898 and prints 99999.8.
    const StatsCase cases[] = {
        {16.75f, 0, 0, 0, 0, "  +16.7ms Ist:    0 Pt:      0 Tri:      0 Px:       0"},
        {123.45f, 12, 3400, 98765, 230400, " +123.4ms Ist:   12 Pt:   3400 Tri:  98765 Px:  230400"},
        {0.04f, 1, 2, 3, 4, "   +0.0ms Ist:    1 Pt:      2 Tri:      3 Px:       4"},
        {-0.5f, 0, 0, 0, 0, "   -1.5ms Ist:    0 Pt:      0 Tri:      0 Px:       0"},
        {99999.9f, 123456, 12345678, 1234567, 123456789,
         "+99999.8ms Ist:123456 Pt:12345678 Tri:1234567 Px:123456789"},
        {7.0f, kMax, kMax, kMax, kMax,
         "   +7.0ms Ist:18446744073709551615 Pt:18446744073709551615 Tri:18446744073709551615"
         " Px:18446744073709551615"},
    };
    State& s = resetTestState();
    for (const StatsCase& c : cases) {
        s.frame_ms_avg = c.frame_ms;
        s.stat_instances = c.instances;
        s.stat_splats = c.splats;
        s.stat_triangles = c.triangles;
        s.stat_pixels = c.pixels;
        EXPECT_EQ(statsLine(s), c.expected) << c.frame_ms;
    }
}

TEST(StatsLine, FillsTheBufferExactlyOrFails) {
    State& s = resetTestState();
    s.frame_ms_avg = 16.75f;
    const std::string full = statsLine(s);
    // A buffer exactly the line's length succeeds; one byte less fails outright rather than giving
    // a shortened line.
    EXPECT_EQ(statsLine(s, full.size()), full);
    EXPECT_EQ(statsLine(s, full.size() - 1), "<no space>");
    EXPECT_EQ(statsLine(s, 0), "<no space>");
}

TEST(StatsLine, UnconvertibleFrameTimeFails) {
    State& s = resetTestState();
    // NaN, both infinities and 1e30 all fail to convert and give an error instead of text.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), 1e30f}) {
        s.frame_ms_avg = bad;
        EXPECT_EQ(statsLine(s), "<failed>") << bad;
    }
}

struct DebugCase {
    float f0, f1;
    Vec3 camera;
    const char* expected;
};

TEST(DebugLine, Formats) {
    const DebugCase cases[] = {
        {1.0f, 0.0f, {4096, 150.25f, 4096}, "f0:1.000 f1:0.000 p:{ 4096, 150.25, 4096 }"},
        {1.0f, -2.5f, {0.1f, 0.001f, 8000.5f}, "f0:1.000 f1:-2.500 p:{ 0.1, 0.001, 8000.5 }"},
        {1.0f, 0.1f, {-3, 0, 1e-3f}, "f0:1.000 f1:0.100 p:{ -3, 0, 0.001 }"},
        {1.0f, 1234.5678f, {1, 2, 3}, "f0:1.000 f1:1234.568 p:{ 1, 2, 3 }"},
        // 64 bytes exactly: still fits.
        {16777216.0f,
         16777216.0f,
         {10485760, 1048576, 1048576},
         "f0:16777216.000 f1:16777216.000 p:{ 10485760, 1048576, 1048576 }"},
        // 65 bytes.
        {16777216.0f, 16777216.0f, {10485760, 10485760, 1048576}, "<no space>"},
        // Tiny components are written out in full.
        {1.0f, 0.0f, {1e-36f, 0, 0}, "<no space>"},
    };
    // Pins the fitting case at 64 bytes, one under the 65-byte case that fails.
    static_assert(sizeof("f0:16777216.000 f1:16777216.000 p:{ 10485760, 1048576, 1048576 }") - 1 == 64);
    State& s = resetTestState();
    for (const DebugCase& c : cases) {
        s.debug_f0 = c.f0;
        s.debug_f1 = c.f1;
        s.camera_pos = c.camera;
        EXPECT_EQ(debugLine(s), c.expected) << c.f1;
    }
}

// ---- inspected actor ----

State& inspectedFixture(uint64_t slot) {
    State& s = resetTestState();
    std::strcpy(s.models[3].name, "man_model");
    s.actor_model[slot] = 3;
    // The actor is marked in use and in freefall, which the second line reports as
    // "freefall:true".
    s.meta[slot] = game::Meta::make(game::Meta::kInUse | game::Meta::kFreefall, 2);
    s.vel[slot] = {1, -2.5f, 0};
    // Only slots below kAgentCapacity have an agent record, and only those get a fourth line with
    // the activity.
    if (slot < kAgentCapacity) s.agents[slot].activity.tag = game::Action::Talk;
    return s;
}

std::vector<std::string> inspectedLines(const State& s, uint64_t slot) {
    std::vector<std::string> lines;
    // Four lines for an agent slot and three for others; a line that fails to format shows as
    // "<failed>".
    for (uint32_t i = 0; i < inspectedLineCount(slot); ++i) {
        char buf[kInspectLineCapacity];
        Result<size_t> n = formatInspectedLine(s, slot, i, buf);
        lines.push_back(n ? std::string(buf, *n) : "<failed>");
    }
    return lines;
}

TEST(InspectedLines, AgentShowsFourLines) {
    State& s = inspectedFixture(5);
    EXPECT_EQ(inspectedLines(s, 5),
              (std::vector<std::string>{"man_model", "freefall:true", "v:{ 1, -2.5, 0 }", ".Talk"}));

    s.meta[5] = game::Meta::make(game::Meta::kInUse, 2);
    s.agents[5].activity.tag = game::Action::PlayerControlled;
    std::vector<std::string> lines = inspectedLines(s, 5);
    EXPECT_EQ(lines[1], "freefall:false");
    EXPECT_EQ(lines[3], ".PlayerControlled");
}

TEST(InspectedLines, OtherActorsShowThree) {
    State& s = inspectedFixture(kAgentCapacity);
    EXPECT_EQ(inspectedLines(s, kAgentCapacity),
              (std::vector<std::string>{"man_model", "freefall:true", "v:{ 1, -2.5, 0 }"}));
}

TEST(InspectedLines, FullModelNameHasNoTerminator) {
    State& s = inspectedFixture(5);
    // The name fills all 32 bytes with no terminator, and the line must stop at the array's end.
    std::memset(s.models[3].name, 'n', sizeof s.models[3].name);
    EXPECT_EQ(inspectedLines(s, 5)[0], std::string(32, 'n'));
}

// ---- drawing ----

struct DebugPicture {
    TestPicture pic{640, 360, kGrey16};

    explicit DebugPicture(State& s) {
        TestFont font;
        // Every glyph bit is set, so each character draws a solid block and a line's span grows by
        // eight columns per character.
        font.fillAll(0xFF);
        std::memcpy(s.font, font.bytes.data(), font.bytes.size());
        pic.ctx.camera = {0, 0, 0};
        s.debug_f0 = 1.0f;
    }

    // The first and one past the last column of row y whose pixel equals `color`.
    std::pair<uint64_t, uint64_t> span(uint64_t y, uint16_t color) const {
        // With no matching pixel the result is {width, 0}, so a second value of 0 means the colour
        // never appears in that row.
        uint64_t first = pic.width, last = 0;
        for (uint64_t x = 0; x < pic.width; ++x) {
            if (pic.at(x, y) != color) continue;
            first = std::min(first, x);
            last = x + 1;
        }
        return {first, last};
    }
};

TEST(DebugDisplay, LinesWithoutInspectedActor) {
    State& s = resetTestState();
    DebugPicture d(s);
    s.frame_ms_avg = 16.75f;
    drawDebugDisplay(s, d.pic.ctx, std::nullopt);

    const size_t stats_len = statsLine(s).size();
    const size_t debug_len = debugLine(s).size();
    // The stats line goes on row 1 and the debug line on row 344, both starting at column 1 in
    // 0x7FFF.
    EXPECT_EQ(d.span(1, 0x7FFF), std::make_pair(uint64_t{1}, uint64_t{8 * stats_len}));
    EXPECT_EQ(d.span(344, 0x7FFF), std::make_pair(uint64_t{1}, uint64_t{8 * debug_len}));
    // Rows 16 to 343 and row 0 stay untouched when no actor is inspected.
    for (uint64_t y = 16; y < 344; ++y) ASSERT_FALSE(d.pic.rowTouched(y, kGrey16)) << y;
    EXPECT_FALSE(d.pic.rowTouched(0, kGrey16));
}

TEST(DebugDisplay, FallbackTextsWhenLinesDoNotFormat) {
    State& s = resetTestState();
    DebugPicture d(s);
    s.frame_ms_avg = std::numeric_limits<float>::quiet_NaN();
    s.camera_pos = {1e-30f, 1e-30f, 1e-30f};
    drawDebugDisplay(s, d.pic.ctx, std::nullopt);
    // "stats error" and "debug error" are eleven glyphs each.
    EXPECT_EQ(d.span(1, 0x7FFF), std::make_pair(uint64_t{1}, uint64_t{88}));
    EXPECT_EQ(d.span(350, 0x7FFF), std::make_pair(uint64_t{1}, uint64_t{88}));
}

TEST(DebugDisplay, InspectedActorLinesAtItsProjection) {
    for (uint64_t slot : {uint64_t{5}, kAgentCapacity}) {
        State& s = inspectedFixture(slot);
        DebugPicture d(s);
        // Ten units ahead, one right and half up: (trunc 351.17, trunc 164.41).
        s.pos[slot] = {1, 0.5f, -10};
        drawDebugDisplay(s, d.pic.ctx, slot);

        const uint32_t lines = inspectedLineCount(slot);
        std::vector<std::string> text = inspectedLines(s, slot);
        // The first line, the model name, is in 0x03FF at the projected point. The lines after it
        // are in 0x4A52, each 16 rows below the last.
        EXPECT_EQ(d.span(164, 0x03FF), std::make_pair(uint64_t{351}, uint64_t{351 + 8 * text[0].size()}));
        // The first line's cell reaches down to row 179, filling its 16 rows.
        EXPECT_EQ(d.pic.at(351, 179), 0x03FF);
        for (uint32_t i = 1; i < lines; ++i) {
            EXPECT_EQ(d.span(164 + 16 * i, 0x4A52),
                      std::make_pair(uint64_t{351}, uint64_t{351 + 8 * text[i].size()}))
                << slot << " line " << i;
        }
        // Nothing is drawn in the row after the last line or the row above the first.
        EXPECT_FALSE(d.pic.rowTouched(164 + 16 * lines, kGrey16)) << slot;
        EXPECT_FALSE(d.pic.rowTouched(163, kGrey16)) << slot;
    }
}

TEST(DebugDisplay, InspectedActorAtTheCameraIsNotDrawn) {
    State& s = inspectedFixture(5);
    DebugPicture d(s);
    s.pos[5] = {0, 0, 0};  // zero depth: the projection is not a number
    drawDebugDisplay(s, d.pic.ctx, uint64_t{5});
    // When the projection fails, no actor line is drawn anywhere between the two text rows.
    for (uint64_t y = 16; y < 344; ++y) ASSERT_FALSE(d.pic.rowTouched(y, kGrey16)) << y;
}

TEST(WorldLabels, DrawnAheadOfTheCameraOnly) {
    State& s = resetTestState();
    DebugPicture d(s);
    s.label_count = 2;
    // The first label is ten units ahead of the camera and the second ten units behind it, in a
    // different colour so its absence can be checked.
    s.labels[0] = WorldLabel{{1, 0.5f, -10}, "hut", 3, 0x001F, 0};
    s.labels[1] = WorldLabel{{1, 0.5f, 10}, "behind", 6, 0x7C00, 0};
    drawWorldLabels(s, d.pic.ctx);
    // "hut" is three characters, so its span is 24 columns from column 351.
    EXPECT_EQ(d.span(170, 0x001F), std::make_pair(uint64_t{351}, uint64_t{351 + 24}));
    for (uint64_t y = 0; y < 360; ++y) ASSERT_EQ(d.span(y, 0x7C00).second, 0u) << y;

    // With no labels, a fresh picture stays untouched on every row.
    s.label_count = 0;
    TestPicture fresh(640, 360, kGrey16);
    fresh.ctx.camera = {0, 0, 0};
    drawWorldLabels(s, fresh.ctx);
    for (uint64_t y = 0; y < 360; ++y) ASSERT_FALSE(fresh.rowTouched(y, kGrey16)) << y;
}

}  // namespace
