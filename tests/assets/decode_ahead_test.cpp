#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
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

// Decodes on several threads at once each take memory of their own and read their own failure
// reason: every image equals its decode on this thread, and a failure on one thread leaves
// another thread's reason as it was.
TEST(DecodedImage, ThreadsDecodeWithMemoryAndFailureReasonOfTheirOwn) {
    std::vector<std::vector<uint8_t>> files;
    for (int k = 0; k < 8; ++k) {
        std::vector<uint16_t> samples;
        for (int i = 0; i < 90 * 70; ++i) samples.push_back(static_cast<uint16_t>(i * (k + 3)));
        files.push_back(encodePng16(90, 70, 1, samples));
    }
    const std::vector<uint8_t> corrupt = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    DecodedImage refused;
    ASSERT_FALSE(refused.load8(bytesOf(corrupt), 3));
    const std::string reason_here = decoderFailureReason();
    ASSERT_FALSE(reason_here.empty());

    std::vector<DecodedImage> images(files.size());
    std::vector<std::string> reasons(files.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < files.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 5; ++round) {
                DecodedImage bad;
                const std::vector<uint8_t> truncated(files[k].begin(), files[k].begin() + 40);
                EXPECT_FALSE(bad.load16(bytesOf(truncated), 0));
                reasons[k] = decoderFailureReason();
                DecodedImage fresh;
                ASSERT_TRUE(fresh.load16(bytesOf(files[k]), 0));
                images[k].adoptFrom(fresh);
            }
        });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(decoderFailureReason(), reason_here);
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NE(reasons[k], reason_here);
        DecodedImage here;
        ASSERT_TRUE(here.load16(bytesOf(files[k]), 0));
        ASSERT_NE(images[k].pixels(), nullptr);
        EXPECT_EQ(std::memcmp(images[k].pixels(), here.pixels(), 90 * 70 * 2), 0);
    }
}

}  // namespace
