// The interface images, the font and the sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/tools/assetgen/asset_files.h"

namespace {

// Linear five-bit level with no gamma: 255 gives 31, and 128 gives floor(15.56) = 15.
int linearLevel(uint16_t c) { return (int)std::floor((float)c / 255.0f * 31.0f); }

}  // namespace

TEST(Interface, BookPageIsTransparentFromTheSpineOn) {
    Picture p;
    ASSERT_TRUE(readPicture(kData + "ui/book.png", p));
    ASSERT_EQ(p.width, 340);
    ASSERT_EQ(p.height, 340);
    ASSERT_GE(p.channels, 3);
    ASSERT_EQ(p.channels, 4);
    // Four samples per pixel, row by row, with alpha at index 3.
    auto px = [&](int x, int y, int k) { return p.samples[((size_t)y * 340 + x) * 4 + k]; };
    // The 20 columns from x 320 must all have alpha below half.
    for (int y = 0; y < 340; ++y)
        for (int x = 320; x < 340; ++x) ASSERT_LT(px(x, y, 3), 128) << x << ", " << y;
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    // Inside x 40..290 and y 30..230, every pixel must be opaque and each channel may vary by at
    // most 3 levels. Red must be at least 20 and green at least 18.
    for (int y = 30; y <= 230; ++y)
        for (int x = 40; x <= 290; ++x) {
            ASSERT_GE(px(x, y, 3), 128) << "hole in the page at " << x << ", " << y;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], linearLevel(px(x, y, k)));
                hi[k] = std::max(hi[k], linearLevel(px(x, y, k)));
            }
        }
    for (int k = 0; k < 3; ++k) EXPECT_LE(hi[k] - lo[k], 3) << "busy page, channel " << k;
    EXPECT_GE(lo[0], 20) << "page too dark for black text";
    EXPECT_GE(lo[1], 18);
}

TEST(Interface, CursorIsAnOutlinedArrowFromTheTopLeft) {
    Picture p;
    ASSERT_TRUE(readPicture(kData + "ui/cursor.png", p));
    ASSERT_EQ(p.width, 8);
    ASSERT_EQ(p.height, 14);
    ASSERT_EQ(p.channels, 4);
    // samples[3] is the alpha of pixel (0, 0), the top-left tip.
    EXPECT_GE(p.samples[3], 128) << "tip not drawn";
    size_t white = 0, clear = 0;
    for (int i = 0; i < 8 * 14; ++i) {
        const uint16_t* q = &p.samples[i * 4];
        // white counts opaque pure-white pixels, clear the transparent ones.
        white += q[3] >= 128 && q[0] == 255 && q[1] == 255 && q[2] == 255;
        clear += q[3] < 128;
    }
    EXPECT_GT(white, 10u);
    EXPECT_GT(clear, 20u);
}

TEST(Font, TwoHundredFiftySixGlyphsInLatinOneOrder) {
    std::vector<uint8_t> f = readFile(kData + "font/OLD-ENGL.F16");
    // 256 glyphs of 16 bytes, glyph c at offset 16 * c.
    ASSERT_EQ(f.size(), 4096u);
    auto glyph = [&](int c) { return std::vector<uint8_t>(f.begin() + 16 * c, f.begin() + 16 * c + 16); };
    auto blank = [&](int c) {
        auto g = glyph(c);
        return std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(blank(' '));
    EXPECT_TRUE(blank(0));
    // Printable ASCII and the Latin-1 codes 0xE9, 0xDF and 0xA9 must all have drawn glyphs.
    for (int c : {(int)'A', (int)'g', (int)'0', (int)'|', 0xE9, 0xDF, 0xA9}) EXPECT_FALSE(blank(c)) << c;
    EXPECT_NE(glyph('A'), glyph('B'));
    // e and its accented form 0xE9 must differ.
    EXPECT_NE(glyph('e'), glyph(0xE9));
}

namespace {

struct Wav {
    int channels = 0, rate = 0, bits = 0, format = 0;
    std::vector<int16_t> s;
};

// Walks the RIFF chunks after the 12-byte header. The RIFF size plus 8 must equal the file size,
// and each chunk must fit. An odd-length chunk is followed by one pad byte. Data is copied as
// little-endian 16-bit words whatever the fmt bits say; the caller checks bits.
bool readWav(const std::string& path, Wav& w) {
    std::vector<uint8_t> b = readFile(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
    auto u32 = [&](size_t at) { return (uint32_t)(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); };
    auto u16 = [&](size_t at) { return (int)(b[at] | b[at + 1] << 8); };
    if (u32(4) + 8 != b.size()) return false;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t len = u32(at + 4);
        if (at + 8 + len > b.size()) return false;
        if (!std::memcmp(&b[at], "fmt ", 4)) {
            // Format tag at 8, channels at 10, rate at 12 and bits per sample at 22 into the
            // chunk.
            w.format = u16(at + 8);
            w.channels = u16(at + 10);
            w.rate = (int)u32(at + 12);
            w.bits = u16(at + 22);
        } else if (!std::memcmp(&b[at], "data", 4)) {
            w.s.resize(len / 2);
            std::memcpy(w.s.data(), &b[at + 8], len / 2 * 2);
        }
        at += 8 + len + (len & 1);
    }
    // A file with no data chunk, or an empty one, counts as unreadable.
    return !w.s.empty();
}

}  // namespace

TEST(Sounds, PcmMonoOfTheRightLength) {
    struct Want {
        const char* file;
        double lo, hi;  // seconds
        bool loop;
    };
    const Want sounds[] = {
        {"forest.wav", 4, 8, true},
        {"wind.wav", 4, 8, true},
        {"pickup.wav", 0.13, 0.17, false},
        {"arrow_shot.wav", 0.27, 0.33, false},
        {"spell_shoot.wav", 0.36, 0.44, false},
        {"fireball.wav", 0.72, 0.88, false},
        {"footstep_grass_4.wav", 0.1, 0.14, false},
        {"thump.wav", 0.18, 0.22, false},
    };
    for (const Want& want : sounds) {
        SCOPED_TRACE(want.file);
        Wav w;
        ASSERT_TRUE(readWav(kData + "snd/" + want.file, w));
        EXPECT_EQ(w.format, 1);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.rate, 44100);
        EXPECT_EQ(w.bits, 16);
        // Mono, so one sample per frame: 6615 samples make 0.15 s.
        double seconds = w.s.size() / 44100.0;
        EXPECT_GE(seconds, want.lo);
        EXPECT_LE(seconds, want.hi);
        int peak = 0;
        std::vector<int> steps;
        for (size_t i = 0; i < w.s.size(); ++i) {
            peak = std::max(peak, std::abs((int)w.s[i]));
            if (i) steps.push_back(std::abs(w.s[i] - w.s[i - 1]));
        }
        EXPECT_GT(peak, 4000) << "nearly silent";
        // Full scale counts as clipped, so the peak must stay below 32767.
        EXPECT_LT(peak, 32767) << "clipped";
        int first = w.s.front(), last = w.s.back();
        if (want.loop) {
            // the wrap from the last sample to the first is an upward zero crossing, no larger a
            // step than the sound makes anyway
            std::sort(steps.begin(), steps.end());
            EXPECT_LT(last, 0);
            EXPECT_GE(first, 0);
            // The wrap step, first minus last, must not exceed the 99th percentile of the sound's
            // own steps.
            EXPECT_LE(first - last, steps[steps.size() * 99 / 100]);
        } else {
            // One-shot sounds must start and end within 300 of zero.
            EXPECT_LT(std::abs(first), 300);
            EXPECT_LT(std::abs(last), 300);
        }
    }
}
