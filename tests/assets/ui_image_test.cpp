/*
 * Tests for loadUiImage, which reads a PNG from the data tree and writes it as 16-bit pixels into
 * a caller's buffer of a given width and height. Each pixel packs red, green and blue as 5-bit
 * levels at bits 0, 5 and 10, and sets bit 15 for pixels with alpha below 128. A Picture starts
 * filled with kMark, so any pixel the loader never wrote is easy to spot. The cases check the
 * packing, cropping against the destination size, and that every failure leaves the buffer
 * unchanged. They also check the log lines, which always end with "| Loading image Done".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assets/ui_image.h"
#include "tests/assets/fixtures.h"
#include "tests/support/test_state.h"

namespace {

// Fill value for pixels the loader has not written; no successful case in this file expects to
// produce it.
constexpr uint16_t kMark = 0x1234;

struct Picture {
    uint64_t width;
    uint64_t height;
    std::vector<uint16_t> pixels;
    // Starts every pixel at kMark so cropped or failed loads show which pixels were left alone.
    Picture(uint64_t w, uint64_t h) : width(w), height(h), pixels(w * h, kMark) {}
    // Row-major lookup with a stride of the destination width, matching how the loader is asked to
    // lay out rows.
    uint16_t at(uint64_t c, uint64_t r) const { return pixels[r * width + c]; }
};

// The file is written as "src/data/ui/…", but the loader is given the data path without the "src/"
// prefix.
Status loadInto(Picture& picture, const std::string& path = "data/ui/test.png") {
    return loadUiImage(pageAllocator(), path, picture.pixels.data(), picture.width, picture.height);
}

TEST(LoadUiImage, OpaqueAndTransparentPixels) {
    ScratchTree tree;
    // Row 0: alpha 255, 128, 127, 0.
    tree.writeFile("src/data/ui/test.png",
                   encodePng8(4, 1, 4, {255, 128, 0, 255, 255, 128, 0, 128, 255, 128, 0, 127, 0, 0, 0, 0}));
    Picture picture(4, 1);
    LogCapture log;
    ASSERT_TRUE(loadInto(picture));
    // A sample of (255,128,0) packs to 31 + 32*15 = 511. An alpha of 255 or 128 both count as
    // opaque, so bit 15 stays clear.
    EXPECT_EQ(picture.at(0, 0), 511);
    EXPECT_EQ(picture.at(1, 0), 511);
    // Alpha 127 is the first value below the cut-off, so 0x8000 is added to the same colour.
    EXPECT_EQ(picture.at(2, 0), 511 + 0x8000);
    // A fully transparent black pixel is bit 15 alone.
    EXPECT_EQ(picture.at(3, 0), 0x8000);

    const auto messages = log.messages();
    // Nine lines are logged; only the ones whose text is fixed are compared.
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[0], "| Loading image");
    EXPECT_EQ(messages[1], "| [data] fetch: data/ui/test.png");
    EXPECT_EQ(messages[5], "| Colormap: 4x1 pixels, 4 channel(s)");
    EXPECT_EQ(messages[6], "| Loading colormap");
    EXPECT_EQ(messages[8], "| Loading image Done");
    for (const LogLine& l : log.lines()) EXPECT_EQ(l.level, "info");
}

TEST(LoadUiImage, ColoursAreLinear) {
    ScratchTree tree;
    tree.writeFile("src/data/ui/test.png", encodePng8(3, 1, 3, {254, 254, 254, 9, 8, 0, 128, 64, 32}));
    Picture picture(3, 1);
    LogCapture log;
    ASSERT_TRUE(loadInto(picture));
    // Levels are channel/255*31 truncated, with no gamma step: 254 gives 30.88, kept as 30. With
    // three channels the pixel is opaque.
    EXPECT_EQ(picture.at(0, 0), 30 + 32 * 30 + 1024 * 30);  // three channels: opaque
    // Truncation, not rounding: 9 gives 1.09 → 1 and 8 gives 0.97 → 0.
    EXPECT_EQ(picture.at(1, 0), 1 + 0 + 0);
    // 128, 64 and 32 give 15.56, 7.78 and 3.89, kept as 15, 7 and 3.
    EXPECT_EQ(picture.at(2, 0), 15 + 32 * 7 + 1024 * 3);
}

TEST(LoadUiImage, CroppingKeepsDestinationRowLength) {
    struct Case {
        const char* name;
        int image_w, image_h;
        uint64_t dest_w, dest_h;
    };
    // Each case makes the image larger, smaller or mixed against the destination on each axis. The
    // 400x300 image is wider but shorter than its 340x340 destination.
    const Case cases[] = {
        {"book larger than its picture", 400, 300, 340, 340},
        {"cursor larger than its picture", 16, 16, 8, 14},
        {"image smaller", 3, 2, 8, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTree tree;
        std::vector<uint8_t> samples;
        for (int r = 0; r < c.image_h; ++r)
            for (int col = 0; col < c.image_w; ++col)
                samples.insert(samples.end(), {uint8_t(col % 256), uint8_t(r % 256), 0, 255});
        tree.writeFile("src/data/ui/test.png", encodePng8(c.image_w, c.image_h, 4, samples));
        Picture picture(c.dest_w, c.dest_h);
        LogCapture log;
        ASSERT_TRUE(loadInto(picture));
        for (uint64_t r = 0; r < c.dest_h; ++r) {
            for (uint64_t col = 0; col < c.dest_w; ++col) {
                // Only the overlap of image and destination is written. Pixels outside it,
                // including whole rows when the image is shorter, must still hold kMark.
                if (r < uint64_t(c.image_h) && col < uint64_t(c.image_w)) {
                    // Mirrors the loader's truncated 5-bit level. With blue 0 and alpha 255, the
                    // expected value is red plus 32 times green.
                    const uint16_t level_c = uint16_t((float(col % 256) / 255.0f) * 31.0f);
                    const uint16_t level_r = uint16_t((float(r % 256) / 255.0f) * 31.0f);
                    ASSERT_EQ(picture.at(col, r), level_c + 32 * level_r) << col << "," << r;
                } else {
                    ASSERT_EQ(picture.at(col, r), kMark) << col << "," << r;
                }
            }
        }
    }
}

TEST(LoadUiImage, FailuresLeaveDestinationUntouched) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool write;
        Error error;
        // Compared only when it holds two or more lines; a one-line or empty tail is not checked.
        std::vector<std::string> tail;  // last lines, closing line included
    };
    // Cutting 20 bytes off the end of a valid 32x32 file gives a truncated PNG.
    std::vector<uint8_t> cut = encodePng8(32, 32, 4, std::vector<uint8_t>(32 * 32 * 4, 200));
    cut.resize(cut.size() - 20);
    // A data chunk of length 0 and then the end chunk: the decoder has no pixel data at all.
    std::vector<uint8_t> empty_data = pngWithHeader(4, 4, 8, 6, {});
    // Appends a zero-length IEND chunk with its CRC, so the file ends right after the empty data
    // chunk.
    empty_data.insert(empty_data.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    // pngWithHeader takes bit depth 8 and colour type 6 (four channels) or 2 (three channels), as
    // the logged channel counts confirm.
    const Case cases[] = {
        {"missing", {}, false, Error::FileNotFound, {"| [data] error error.FileNotFound", "| Loading image Done"}},
        {"grey",
         solidPng8(2, 2, {7}),
         true,
         Error::InvalidColormapChannels,
         {"| Colormap: 2x2 pixels, 1 channel(s)", "| Colormap must have at least 3 channels, got 1",
          "| Loading image Done"}},
        {"grey and alpha",
         solidPng8(2, 2, {7, 255}),
         true,
         Error::InvalidColormapChannels,
         {"| Colormap: 2x2 pixels, 2 channel(s)", "| Colormap must have at least 3 channels, got 2",
          "| Loading image Done"}},
        {"zero size", {}, true, Error::ColormapLoadFailed, {}},
        {"not a png", {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, Error::ColormapLoadFailed, {}},
        {"truncated", cut, true, Error::ColormapLoadFailed, {"| Loading colormap"}},
        {"empty data chunk", empty_data, true, Error::ColormapLoadFailed, {}},
        {"huge header",
         pngWithHeader(20000000, 20000000, 8, 6, {0x78, 0x9C, 0x63}),
         true,
         Error::ColormapLoadFailed,
         {}},
        {"at the pixel limit",
         pngWithHeader(4096, 4096, 8, 6, {0x78, 0x9C, 0x63}),
         true,
         Error::ColormapLoadFailed,
         {"| Loading colormap"}},
        // Refused after the header, before the decoder asks for 576 MB.
        {"over the pixel limit",
         pngWithHeader(12000, 12000, 8, 6, {0x78, 0x9C, 0x63}),
         true,
         Error::InvalidFile,
         {"| Colormap: 12000x12000 pixels, 4 channel(s)",
          "| Image of 12000x12000 pixels exceeds the limit of 4096x4096, refused", "| Loading image Done"}},
        // Beyond what the decoder itself takes: its own reason, not a generic one.
        {"beyond the decoder",
         pngWithHeader(20000, 20000, 8, 2, {0x78, 0x9C, 0x63}),
         true,
         Error::ColormapLoadFailed,
         {"| Failed to query colormap info: too large", "| Loading image Done"}},
        {"one row over",
         pngWithHeader(4096, 4097, 8, 2, {0x78, 0x9C, 0x63}),
         true,
         Error::InvalidFile,
         {"| Colormap: 4096x4097 pixels, 3 channel(s)",
          "| Image of 4096x4097 pixels exceeds the limit of 4096x4096, refused", "| Loading image Done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTree tree;
        if (c.write) tree.writeFile("src/data/ui/test.png", c.bytes);
        // Same 8x14 destination for every case; the all_of check below requires every one of its
        // 112 pixels to stay kMark.
        Picture picture(8, 14);
        LogCapture log;
        auto result = loadInto(picture);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(
            std::all_of(picture.pixels.begin(), picture.pixels.end(), [](uint16_t v) { return v == kMark; }));
        const auto& lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "| Loading image Done");
        // Decoder failures log an error-level "| Failed to …" line just before the closing line.
        if (c.error == Error::ColormapLoadFailed) {
            EXPECT_EQ(lines[lines.size() - 2].level, "error");
            EXPECT_EQ(lines[lines.size() - 2].message.rfind("| Failed to ", 0), 0u);
        }
        // The pixel-limit cases show the order of checks. At 4096x4096 the header passes and
        // decoding fails later. At 12000x12000 the header is refused before 12000*12000*4 =
        // 576,000,000 bytes would be asked for. At 20000x20000 RGB the decoder's own info query
        // fails first.
        if (c.tail.size() > 1) {
            const auto messages = log.messages();
            ASSERT_GE(messages.size(), c.tail.size());
            EXPECT_EQ(std::vector<std::string>(messages.end() - long(c.tail.size()), messages.end()), c.tail);
        }
    }
}

TEST(LoadUiImage, SecondImageFailureKeepsFirstPicture) {
    ScratchTree tree;
    // Only the book file is written, so the cursor load below fails with FileNotFound.
    tree.writeFile("src/data/ui/book.png", solidPng8(5, 5, {255, 255, 255, 255}));
    State& s = testState();
    std::fill(std::begin(s.book_image), std::end(s.book_image), uint16_t(0));
    std::fill(std::begin(s.cursor_image), std::end(s.cursor_image), uint16_t(0));
    LogCapture log;
    // A 5x5 image into a 340-wide buffer fills only columns 0–4 of rows 0–4.
    ASSERT_TRUE(loadUiImage(pageAllocator(), "data/ui/book.png", s.book_image, 340, 340));
    auto cursor = loadUiImage(pageAllocator(), "data/ui/cursor.png", s.cursor_image, 8, 14);
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error(), Error::FileNotFound);
    // Opaque white packs to 31 + 31*32 + 31*1024 = 0x7FFF; the last pixel of the 5x5 block
    // survives the failed cursor load.
    EXPECT_EQ(s.book_image[4 * 340 + 4], 0x7FFF);
    // Column 5 lies past the image width, so it keeps the zero fill.
    EXPECT_EQ(s.book_image[5], 0);
}

}  // namespace
