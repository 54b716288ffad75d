#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "assets/decode_ahead.h"
#include "tests/assets/fixtures.h"

namespace {

using Depth = DecodeAhead::Depth;

std::span<const uint8_t> bytesOf(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// The result is taken only for the very bytes and the very decode the caller would run.
TEST(DecodeAhead, TakesOnlyTheSameDecodeOfTheSameBytes) {
    const std::vector<uint8_t> grey16 = solidPng16(5, 3, {40000});
    const std::vector<uint8_t> rgb8 = encodePng8(2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    std::vector<uint8_t> rgb8_changed = rgb8;
    rgb8_changed[rgb8_changed.size() - 20] ^= 1;
    struct Case {
        const char* name;
        const std::vector<uint8_t>* on_disk;  // null: no file
        Depth depth;
        int desired;
        const std::vector<uint8_t>* fetched;
        bool sixteen;
        int take_desired;
        bool taken;
    };
    const Case cases[] = {
        {"same 16-bit decode", &grey16, Depth::Sixteen, 0, &grey16, true, 0, true},
        {"depth chosen by the file", &grey16, Depth::AsFile, 0, &grey16, true, 0, true},
        {"8-bit file chosen as 8-bit", &rgb8, Depth::AsFile, 0, &rgb8, false, 0, true},
        {"other depth", &grey16, Depth::Sixteen, 0, &grey16, false, 0, false},
        {"other channel count", &rgb8, Depth::Eight, 3, &rgb8, false, 0, false},
        {"bytes changed since", &rgb8, Depth::Eight, 3, &rgb8_changed, false, 3, false},
        {"no file", nullptr, Depth::Eight, 3, &rgb8, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTree tree;
        if (c.on_disk) tree.writeFile("src/data/map0/x.png", *c.on_disk);
        DecodeAhead ahead;
        ahead.start("src/data/map0/x.png", c.depth, c.desired, 8192);
        DecodedImage taken;
        ASSERT_EQ(ahead.take(bytesOf(*c.fetched), c.sixteen, c.take_desired, taken), c.taken);
        if (!c.taken) {
            EXPECT_EQ(taken.pixels(), nullptr);
            continue;
        }
        DecodedImage in_place;
        ASSERT_TRUE(in_place.load(bytesOf(*c.fetched), c.sixteen, c.take_desired));
        EXPECT_EQ(taken.width(), in_place.width());
        EXPECT_EQ(taken.height(), in_place.height());
        EXPECT_EQ(taken.stride(), in_place.stride());
        EXPECT_EQ(taken.reportedChannels(), in_place.reportedChannels());
        const size_t bytes = taken.width() * taken.height() * taken.stride() * (c.sixteen ? 2 : 1);
        EXPECT_EQ(std::memcmp(taken.pixels(), in_place.pixels(), bytes), 0);
    }
}

TEST(DecodeAhead, UnusedResultIsDroppedWithTheObject) {
    ScratchTree tree;
    tree.writeFile("src/data/map0/x.png", solidPng8(64, 64, {1, 2, 3}));
    for (int i = 0; i < 8; ++i) {
        DecodeAhead ahead;
        ahead.start("src/data/map0/x.png", Depth::Eight, 3, 8192);
    }
    DecodeAhead never_started;
    DecodedImage image;
    EXPECT_FALSE(never_started.take(bytesOf(solidPng8(1, 1, {0, 0, 0})), false, 3, image));
}

}  // namespace
