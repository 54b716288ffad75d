#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "world/random.h"

namespace {

// Hands out a fixed list of outputs, so each draw's use of them can be checked.
struct Scripted {
    std::vector<uint64_t> outputs;
    size_t used = 0;
    uint64_t next() { return outputs.at(used++); }
};

TEST(WorldGenerator, FirstOutputsFollowTheReferenceAlgorithm) {
    // Reference xoshiro256++ written out independently of the generator under test.
    uint64_t s[4] = {0xBDD732262FEB6E95ull, 0x28EFE333B266F103ull, 0x47526757130F9F52ull, 0x581CE1FF0E4AE394ull};
    rng::Xoshiro256 g = rng::kWorldSeed;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t expected = ((s[0] + s[3]) << 23 | (s[0] + s[3]) >> 41) + s[0];
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = s[3] << 45 | s[3] >> 19;
        ASSERT_EQ(g.next(), expected) << i;
    }
}

TEST(WorldGenerator, FirstFloatsAreTheKnownValues) {
    rng::Xoshiro256 g = rng::kWorldSeed;
    EXPECT_EQ(rng::randomFloat(g), 0.96253389f);
    EXPECT_EQ(rng::randomFloat(g), 0.46722081f);
    rng::Xoshiro256 h = rng::kWorldSeed;
    h.next();
    h.next();
    EXPECT_EQ(std::memcmp(h.s, g.s, sizeof g.s), 0) << "one output per float";
}

TEST(WorldGenerator, FloatTakesExponentFromLeadingZeros) {
    struct Case {
        std::vector<uint64_t> outputs;
        uint32_t bits;
        size_t used;
    };
    const Case cases[] = {
        {{0xFFFFFFFFFFFFFFFFull}, (126u << 23) | 0x7FFFFF, 1},                             // n = 0: [0.5, 1)
        {{0x0000000000ABCDEFull}, ((126u - 40) << 23) | 0x2BCDEF, 1},                      // n = 40: one output
        {{0x00000000007FFFFFull, 1ull << 63}, ((126u - 41) << 23) | 0x7FFFFF, 2},          // n = 41 + 0
        {{0x0000000000000005ull, 1ull}, ((126u - 104) << 23) | 5, 2},                      // n = 41 + 63
        {{0x0000000000000003ull, 0, 0xFFFFFFFF00000000ull}, ((126u - 126) << 23) | 3, 3},  // 105 + 21
        {{0x0000000000000001ull, 0, 0x80000000ull}, ((126u - 105) << 23) | 1, 3},          // 105 + 0
    };
    for (const Case& c : cases) {
        Scripted g{c.outputs};
        EXPECT_EQ(std::bit_cast<uint32_t>(rng::randomFloat(g)), c.bits);
        EXPECT_EQ(g.used, c.used);
    }
}

TEST(WorldGenerator, BoundedDrawsRejectTheLowRemainders) {
    // n = 251, 8 bits: the low byte of x * 251 below 5 is redrawn.
    {
        Scripted g{{0x100 + 0, 0x200 + 1, 255}};  // low bytes 0 -> l 0 (redraw), 1 -> l 251 (kept)
        EXPECT_EQ(rng::randomBelow8(g, 251), 0);  // 1 * 251 = 251: high byte 0
        EXPECT_EQ(g.used, 2u);
        EXPECT_EQ(rng::randomBelow8(g, 251), 250);  // 255 * 251 = 64005 = 0xFA05: l 5 kept
        EXPECT_EQ(g.used, 3u);
    }
    // n = 9, 64 bits: t = 2^64 mod 9 = 7; a low word below 7 is redrawn.
    {
        Scripted g{{0, ~0ull}};
        EXPECT_EQ(rng::randomBelow64(g, 9), 8u);
        EXPECT_EQ(g.used, 2u);
        Scripted h{{0x2000000000000000ull}};  // exactly 9/8 * 2^61 -> 1 with l = 2^61
        EXPECT_EQ(rng::randomBelow64(h, 9), 1u);
    }
}

TEST(WorldGenerator, BoundedDrawsStayInRange) {
    rng::Xoshiro256 g = rng::kWorldSeed;
    int seen8[251] = {};
    int seen64[9] = {};
    for (int i = 0; i < 100000; ++i) {
        const uint8_t a = rng::randomBelow8(g, 251);
        ASSERT_LT(a, 251);
        ++seen8[a];
        const uint64_t b = rng::randomBelow64(g, 9);
        ASSERT_LT(b, 9u);
        ++seen64[b];
    }
    for (int c : seen8) EXPECT_GT(c, 250);
    for (int c : seen64) EXPECT_GT(c, 10000);
}

}  // namespace
