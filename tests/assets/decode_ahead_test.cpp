/*
 * Tests DecodeAhead, which decodes an image file on disk ahead of time. take() then hands over
 * that result only for the same bytes, depth and channel count the caller would decode in place.
 * Each case writes its file under src/data through ScratchTree, starts a decode ahead, and
 * compares take() against a direct DecodedImage load. Further tests check that files whose
 * in-place decode sets the decoder's shared failure text are left to the loader. They also check
 * that decodes on several threads each keep their own memory and failure reason.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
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
        // Flipping one bit of the fetched copy makes the bytes differ from the file decoded ahead.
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
        // A take that fails must leave the image without pixels.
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
        // Compares every sample byte, counting two bytes per sample for 16-bit decodes.
        const size_t bytes = taken.width() * taken.height() * taken.stride() * (c.sixteen ? 2 : 1);
        EXPECT_EQ(std::memcmp(taken.pixels(), in_place.pixels(), bytes), 0);
    }
}

TEST(DecodeAhead, UnusedResultIsDroppedWithTheObject) {
    ScratchTree tree;
    tree.writeFile("src/data/map0/x.png", solidPng8(64, 64, {1, 2, 3}));
    // Each of the eight objects starts a decode and is destroyed without take.
    for (int i = 0; i < 8; ++i) {
        DecodeAhead ahead;
        ahead.start("src/data/map0/x.png", Depth::Eight, 3, 8192);
    }
    DecodeAhead never_started;
    DecodedImage image;
    // take on an object that was never started returns false.
    EXPECT_FALSE(never_started.take(bytesOf(solidPng8(1, 1, {0, 0, 0})), false, 3, image));
}

// Offset of the first IDAT chunk's data.
size_t idatData(const std::vector<uint8_t>& png) {
    const std::string bytes(png.begin(), png.end());
    // The first data byte follows the four-byte chunk type. Flipping it breaks the zlib stream
    // header, as the "bad zlib header" case expects.
    return bytes.find("IDAT") + 4;
}

// A chunk inserted before IEND (its CRC left zero: the decoder does not check it).
std::vector<uint8_t> withChunkBeforeEnd(std::vector<uint8_t> png, const char* type) {
    const std::vector<uint8_t> chunk = {
        0, 0, 0, 1, uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3]), 7, 0, 0, 0, 0};
    // IEND is the last 12 bytes of a PNG (length, type and CRC), so the new chunk lands just
    // before it.
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    return png;
}

// A file whose decode could write the decoder's one shared failure text (an unknown critical
// chunk, data that ends before IEND) is never decoded ahead; in place it fails with that text.
TEST(DecodeAhead, FilesThatFailWithTheSharedTextAreLeftToTheLoader) {
    const std::vector<uint8_t> good = solidPng8(6, 5, {1, 2, 3});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool ahead;
        std::optional<std::string_view> reason;  // of the decode in place, none when it succeeds
    };
    const Case cases[] = {
        {"whole file", good, true, std::nullopt},
        {"unknown ancillary chunk", withChunkBeforeEnd(good, "quIx"), true, std::nullopt},
        {"unknown critical chunk", withChunkBeforeEnd(good, "QUIX"), false, "QUIX PNG chunk not known"},
        {"ends before IEND", std::vector<uint8_t>(good.begin(), good.end() - 12), false,
         std::string_view("\0\0\0\0 PNG chunk not known", 24)},
        {"stream broken inside IDAT",
         [&] {
             std::vector<uint8_t> f = good;
             f[idatData(f)] ^= 0x0F;
             return f;
         }(),
         true, "bad zlib header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding ahead is allowed exactly when every failure of the file would use fixed texts.
        EXPECT_EQ(failsOnlyWithFixedTexts(bytesOf(c.file)), c.ahead);
        ScratchTree tree;
        tree.writeFile("src/data/map0/x.png", c.file);
        DecodeAhead ahead;
        ahead.start("src/data/map0/x.png", Depth::Eight, 3, 8192);
        DecodedImage taken;
        // A result is taken only when the file may be decoded ahead and its decode succeeds.
        EXPECT_EQ(ahead.take(bytesOf(c.file), false, 3, taken), c.ahead && !c.reason);
        DecodedImage in_place;
        EXPECT_EQ(in_place.load8(bytesOf(c.file), 3), !c.reason);
        if (c.reason) {
            EXPECT_EQ(std::string_view(decoderFailureReason(), c.reason->size()), *c.reason);
        }
    }
    // Decodes ahead of such files beside the loader's own decodes leave the loader its text.
    ScratchTree tree;
    tree.writeFile("src/data/map0/x.png", withChunkBeforeEnd(good, "QUIX"));
    const std::vector<uint8_t> own = withChunkBeforeEnd(good, "ABCD");
    // Four decodes ahead of the QUIX file run beside each in-place load. The loader must still
    // read its own ABCD text afterwards.
    for (int round = 0; round < 20; ++round) {
        DecodeAhead aheads[4];
        for (DecodeAhead& a : aheads) a.start("src/data/map0/x.png", Depth::Eight, 3, 8192);
        DecodedImage in_place;
        EXPECT_FALSE(in_place.load8(bytesOf(own), 3));
        EXPECT_STREQ(decoderFailureReason(), "ABCD PNG chunk not known");
    }
}

// Decodes on several threads at once each take memory of their own and read their own failure
// reason: every image equals its decode on this thread, and a failure on one thread leaves
// another thread's reason as it was.
TEST(DecodedImage, ThreadsDecodeWithMemoryAndFailureReasonOfTheirOwn) {
    std::vector<std::vector<uint8_t>> files;
    for (int k = 0; k < 8; ++k) {
        std::vector<uint16_t> samples;
        // Each file gets different samples, since i * (k + 3) wraps at 16 bits.
        for (int i = 0; i < 90 * 70; ++i) samples.push_back(static_cast<uint16_t>(i * (k + 3)));
        files.push_back(encodePng16(90, 70, 1, samples));
    }
    const std::vector<uint8_t> corrupt = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    DecodedImage refused;
    ASSERT_FALSE(refused.load8(bytesOf(corrupt), 3));
    // This thread's reason, which the other threads' failures must leave unchanged.
    const std::string reason_here = decoderFailureReason();
    ASSERT_FALSE(reason_here.empty());

    std::vector<DecodedImage> images(files.size());
    std::vector<std::string> reasons(files.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < files.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 5; ++round) {
                DecodedImage bad;
                std::vector<uint8_t> bad_stream = files[k];
                // Each thread corrupts its own copy, so no two threads share bytes.
                bad_stream[idatData(bad_stream)] ^= 0x0F;
                ASSERT_TRUE(failsOnlyWithFixedTexts(bytesOf(bad_stream)));
                EXPECT_FALSE(bad.load16(bytesOf(bad_stream), 0));
                reasons[k] = decoderFailureReason();
                DecodedImage fresh;
                ASSERT_TRUE(fresh.load16(bytesOf(files[k]), 0));
                // Takes the pixels of the fresh decode into this thread's slot in images.
                images[k].adoptFrom(fresh);
            }
        });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(decoderFailureReason(), reason_here);
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(k);
        // Each thread's reason comes from its broken stream, not from this thread's non-PNG input.
        EXPECT_NE(reasons[k], reason_here);
        DecodedImage here;
        ASSERT_TRUE(here.load16(bytesOf(files[k]), 0));
        ASSERT_NE(images[k].pixels(), nullptr);
        // One 16-bit channel gives two bytes per pixel.
        EXPECT_EQ(std::memcmp(images[k].pixels(), here.pixels(), 90 * 70 * 2), 0);
    }
}

}  // namespace
