/*
 * Checks the init report's number formatting and its full text. fixed and integer call appendFixed
 * and appendInt on a 64-byte buffer with a running length and return what was written. The golden
 * test builds a State with known counts and actor flags, captures the log, and compares every
 * line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/state.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"
#include "world/report.h"

namespace {

std::string fixed(double v, int decimals, int width = 0) {
    char buf[64];
    size_t len = 0;
    // len starts at 0 and appendFixed moves it past the text it writes.
    report::appendFixed(buf, sizeof buf, &len, v, decimals, width);
    return std::string(buf, len);
}

std::string integer(uint64_t v, int width) {
    char buf[64];
    size_t len = 0;
    report::appendInt(buf, sizeof buf, &len, v, width);
    return std::string(buf, len);
}

TEST(InitReport, FixedDecimalsRoundTheShortestFormHalfUp) {
    struct Case {
        double v;
        int decimals, width;
        const char* text;
    };
    const Case cases[] = {
        {0.015, 2, 0, "0.02"},  // the double is below 0.015, its shortest form is not
        {0.125, 2, 0, "0.13"},
        {0.005, 2, 0, "0.01"},
        {0.0049999, 2, 0, "0.00"},
        {9.995, 2, 0, "10.00"},
        {99.999, 1, 0, "100.0"},
        {252.91374206542969, 2, 0, "252.91"},
        {42.0, 2, 0, "42.00"},
        {0.0, 2, 0, "0.00"},
        {8192.0, 1, 10, "    8192.0"},
        {11.444091796875, 2, 10, "     11.44"},
        {1234567890.5, 2, 5, "1234567890.50"},
        {7.0, 0, 0, "7"},
        {0.5, 0, 0, "1"},
    };
    // Rounding works half up on the shortest decimal form: 0.015 gives 0.02 even though the double
    // lies below it. A field width pads on the left, and a width narrower than the text is
    // ignored.
    for (const Case& c : cases) EXPECT_EQ(fixed(c.v, c.decimals, c.width), c.text) << c.v;
}

TEST(InitReport, IntegersRightAlignAndOverflowTheirField) {
    EXPECT_EQ(integer(21, 10), "        21");
    EXPECT_EQ(integer(0, 3), "  0");
    // An eleven-digit value spills past its width of 10 and is not cut.
    EXPECT_EQ(integer(12345678901ull, 10), "12345678901");
}

TEST(InitReport, TextMatchesTheGolden) {
    State& s = resetTestState();
    s.vertex_count = 0;
    s.mesh_count = 168;
    s.model_count = 21;
    // i * 131072 / 111011 rises by at least one each step, so 111011 distinct slots are marked.
    // The last i reaches slot 131070, which leaves 20061 available.
    for (uint64_t i = 0; i < 111011; ++i) s.meta[i * 131072 / 111011].word = 0x0321;
    s.meta[131071].word = 0x0C00;  // kind byte without the in-use flag: available
    LogCapture log;
    printInitReport(s);
    const std::string sep = "| " + [] {
        std::string r;
        for (int i = 0; i < 80; ++i) r += "\u2550";
        return r;
    }();
    std::string rule = "|      ";
    for (int i = 0; i < 29; ++i) rule += "\u2500";
    // Example values: 265194480 / 1048576 gives 252.91 MB, 168 / 500 gives 33.60%, and 21 / 50
    // gives 42.00%.
    const std::vector<std::string> golden = {
        sep,
        "|                            I N I T I A L I Z E D",
        sep,
        "| ",
        "|   STRUCT SIZES",
        "|      State:         265194480 bytes (252.91 MB)",
        "|      Map:           219496448 bytes (209.33 MB)",
        "| ",
        "|   BUFFER UTILIZATION",
        "|      Vertices:              0 /      1000000 (0.00%)",
        "|      Meshes:              168 /          500 (33.60%)",
        "|      Models:               21 /           50 (42.00%)",
        "| ",
        "|   ACTORS",
        "|      Active:           111011 /       131072 (84.69%)",
        "|      Available:         20061",
        "| ",
        "|   TERRAIN MAP",
        "|      Dimensions:         4096 x 4096",
        "|      World size:       8192.0 x 8192.0",
        "|      Chunks:            16384 (128 x 128 grid)",
        "| ",
        "|   WORKER POOL",
        "|      Threads:               8",
        "| ",
        "|   BUFFER MEMORY (pre-allocated)",
        "|      Positions:         11.44 MB",
        "|      Normals:           11.44 MB",
        "|      Colors:             1.91 MB",
        rule,
        "|      TOTAL:             24.80 MB",
        "| ",
        sep,
    };
    EXPECT_EQ(log.messages(), golden);
    // Sizes count UTF-8 bytes: each box character takes 3, so the rule is 7 + 29 * 3 = 94 bytes
    // and sep is 2 + 80 * 3 = 242 bytes.
    EXPECT_EQ(rule.size() + 1, 95u);
    EXPECT_EQ(sep.size() + 1, 243u);
}

}  // namespace
