/*
 * Tests loadMap, which reads the height, colour, grass and ambient-occlusion PNGs from data/map0/
 * in that order and writes them into the shared test map, then builds the FBM texture. Each test
 * writes the four files into a ScratchTree, with MapFiles supplying small valid defaults and one
 * file swapped for a chosen case. markGrids fills the first rows of every grid with marker values,
 * so the test can tell which texels the load wrote and how far it got before failing. The checks
 * cover the exact log lines and their levels, sample conversion per bit depth and channel count,
 * cropping of oversized maps, the colour transfer curve, and the error code and last log line for
 * missing, malformed or hostile files.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "assets/map_loader.h"
#include "assets/noise.h"
#include "tests/assets/fixtures.h"
#include "tests/support/test_state.h"

namespace {

// Width of the height, colour, shadow and grass grids; texel (r, c) sits at r * kSide + c. The
// ambient-occlusion grid is 512 wide.
constexpr size_t kSide = 4096;

// Every test shares this one map, so each must reset its markers before loading.
map::Map& testMap() { return testState().map; }

// Marks the first rows of every grid the loader writes, so untouched texels can be told apart.
void markGrids(map::Map& m) {
    // Only the first 8 rows are marked, which covers every fixture here; the ambient-occlusion
    // grid is 512 wide, so its 8 rows take 8 * 512 texels.
    std::fill_n(m.height.data, 8 * kSide, -1.0f);
    std::fill_n(m.color.data, 8 * kSide, uint16_t(0x7FFF));
    std::fill_n(m.shadow.data, 8 * kSide, -1.0f);
    std::fill_n(m.grass.data, 8 * kSide, uint8_t(0xEE));
    std::fill_n(m.ao.data, 8 * 512, -1.0f);
    std::fill(std::begin(m.fbm.data), std::end(m.fbm.data), -1.0f);
}

struct MapFiles {
    // Defaults that all load: a 3x2 grey height of 100, a 3x2 RGB colour of (255, 128, 0), a 3x2
    // grass of 77 and a 2x2 16-bit occlusion of 32768.
    std::vector<uint8_t> height = solidPng8(3, 2, {100});
    std::vector<uint8_t> color = solidPng8(3, 2, {255, 128, 0});
    std::vector<uint8_t> grass = solidPng8(3, 2, {77});
    std::vector<uint8_t> ao = solidPng16(2, 2, {32768});

    void write(ScratchTree& tree) const {
        tree.writeFile("src/data/map0/height.png", height);
        tree.writeFile("src/data/map0/color.png", color);
        tree.writeFile("src/data/map0/grass.png", grass);
        tree.writeFile("src/data/map0/ao.png", ao);
    }
};

// The four lines the file layer logs for a successful read of a file in data/map0/, ending with
// its size in bytes.
std::vector<std::string> fetchLines(const std::string& file, size_t bytes) {
    const std::string path = "data/map0/" + file;
    return {"| [data] fetch: " + path, "| [data] fs src/" + path, "| [data]",
            "| [data] size: " + std::to_string(bytes) + " bytes"};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(LoadMap, SmallMapsLogEveryLineAndFillGrids) {
    ScratchTree tree;
    MapFiles files;
    files.write(tree);
    map::Map& m = testMap();
    markGrids(m);

    LogCapture log;
    ASSERT_TRUE(loadMap(m, pageAllocator()));

    std::vector<std::string> expected = {"| Loading map: dir='data/map0/'", "| Loading Height"};
    append(expected, fetchLines("height.png", files.height.size()));
    // The heightmap's header and decode lines sit between the file layer's fetch lines and the
    // "Done" line for that step.
    append(expected, {"| Heightmap: 3x2 pixels, 1 channel(s)", "| Heightmap detected as 8-bit",
                      "| Loading heightmap", "| Loaded heightmap as 8-bit (1 channel(s) -> using first)",
                      "| Loading Height Done", "| Loading Color"});
    append(expected, fetchLines("color.png", files.color.size()));
    append(expected, {"| Colormap: 3x2 pixels, 3 channel(s)", "| Loading colormap",
                      "| Loaded colormap as RGB (forced 3 channels)", "| Loading Color Done", "| Loading grass"});
    append(expected, fetchLines("grass.png", files.grass.size()));
    append(expected,
           {"| Image: 3x2 pixels, 1 channel(s)", "| Loading image",
            "| Loaded image as 8-bit (1 channel(s) -> using first)", "| Loading grass Done", "| Loading ambocl"});
    append(expected, fetchLines("ao.png", files.ao.size()));
    append(expected, {"| Image: 2x2 pixels, 1 channel(s)", "| Loading image",
                      "| Loaded image as 16-bit (1 channel(s) -> using first)", "| Loading ambocl Done",
                      "| Map loaded successfully", "| Computing FBM texture", "| FBM texture computed"});
    EXPECT_EQ(log.messages(), expected);
    for (const LogLine& l : log.lines()) EXPECT_EQ(l.level, "info") << l.message;

    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(m.height.data[r * kSide + c], 100.0f);
            // Colour is packed as red + 32 * green + 1024 * blue, five bits each, after the
            // transfer curve: 255 gives 31, 128 gives 6 and 0 gives 0, so 31 + 32 * 6 = 223.
            EXPECT_EQ(m.color.data[r * kSide + c], 223);
            EXPECT_EQ(m.grass.data[r * kSide + c], 77);
        }
    }
    // Texels beyond the image keep what they held.
    EXPECT_EQ(m.height.data[3], -1.0f);
    EXPECT_EQ(m.height.data[2 * kSide], -1.0f);
    EXPECT_EQ(m.grass.data[3], 0xEE);
    // 16-bit occlusion is divided by 65535, so 32768 becomes 32768/65535, about 0.50000763.
    EXPECT_EQ(m.ao.data[0], 0.50000763f);
    EXPECT_EQ(m.ao.data[2], -1.0f);
    // The whole shadow grid is zero after a successful load, even though markGrids set its first
    // rows to -1.
    EXPECT_TRUE(std::all_of(m.shadow.data, m.shadow.data + kSide * kSide, [](float v) { return v == 0.0f; }));
    float noise[kNoiseSide * kNoiseSide];
    fillNoiseTexture(noise);
    // The FBM grid must match fillNoiseTexture's output exactly.
    EXPECT_TRUE(std::equal(std::begin(noise), std::end(noise), std::begin(m.fbm.data)));
}

// One processor: the maps are decoded in place instead of ahead on threads; the lines and the
// grids must not change.
TEST(LoadMap, SameResultWhetherDecodedAheadOrInPlace) {
    ScratchTree tree;
    MapFiles files;
    std::vector<uint8_t> ramp;
    // A colour ramp with a different value at each pixel, so a difference in row or column order
    // between the two runs would show up.
    for (int i = 0; i < 60 * 40; ++i) ramp.insert(ramp.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7)});
    files.color = encodePng8(60, 40, 3, ramp);
    files.height = solidPng16(70, 50, {12345});
    files.write(tree);
    map::Map& m = testMap();

    struct Run {
        std::vector<std::string> messages;
        std::vector<float> height;
        std::vector<uint16_t> color;
    };
    auto load = [&] {
        markGrids(m);
        LogCapture log;
        EXPECT_TRUE(loadMap(m, pageAllocator()));
        // Only the rows the fixtures cover are kept: 100 height rows and the 40 colour rows.
        return Run{log.messages(), std::vector<float>(m.height.data, m.height.data + 2 * kSide * 50),
                   std::vector<uint16_t>(m.color.data, m.color.data + kSide * 40)};
    };
    const Run ahead = load();

    cpu_set_t all, one;
    // The process is pinned to the first CPU in its current set for the second run and given its
    // full set back afterwards, so later tests keep every processor.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const Run in_place = load();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);

    EXPECT_EQ(in_place.messages, ahead.messages);
    EXPECT_EQ(in_place.height, ahead.height);
    EXPECT_EQ(in_place.color, ahead.color);
    // Row 1, column 69 is the last pixel of the second height row, showing 16-bit samples are
    // stored unscaled.
    EXPECT_EQ(ahead.height[kSide + 69], 12345.0f);
}

TEST(LoadMap, HeightSamplePaths) {
    struct Case {
        const char* name;
        std::vector<uint8_t> png;
        const char* detected;
        const char* loaded;
        float first;
    };
    // Whatever the depth or channel count, the first channel of each pixel becomes the height,
    // stored as its integer value.
    const Case cases[] = {
        {"16-bit grey", solidPng16(2, 2, {65535}), "| Heightmap detected as 16-bit",
         "| Loaded heightmap as 16-bit (1 channel(s) -> using first)", 65535.0f},
        {"16-bit grey and alpha", solidPng16(2, 2, {1234, 9}), "| Heightmap detected as 16-bit",
         "| Loaded heightmap as 16-bit (2 channel(s) -> using first)", 1234.0f},
        {"8-bit RGBA uses red", solidPng8(2, 2, {200, 1, 2, 3}), "| Heightmap detected as 8-bit",
         "| Loaded heightmap as 8-bit (4 channel(s) -> using first)", 200.0f},
        {"8-bit RGB", solidPng8(2, 2, {17, 255, 255}), "| Heightmap detected as 8-bit",
         "| Loaded heightmap as 8-bit (3 channel(s) -> using first)", 17.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTree tree;
        MapFiles files;
        files.height = c.png;
        files.write(tree);
        map::Map& m = testMap();
        markGrids(m);
        LogCapture log;
        ASSERT_TRUE(loadMap(m, pageAllocator()));
        const auto messages = log.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.detected), messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.loaded), messages.end());
        EXPECT_EQ(m.height.data[0], c.first);
        EXPECT_EQ(m.height.data[kSide + 1], c.first);
        // Column 2 is past the 2-pixel-wide fixture, so it keeps its marker.
        EXPECT_EQ(m.height.data[2], -1.0f);
    }
}

TEST(LoadMap, DecodedChannelCountIsTheStride) {
    ScratchTree tree;
    MapFiles files;
    // Keyed grey files report one channel in their header but decode as grey and alpha, so the
    // loader must step over two samples per pixel; with a stride of 1 the heights would read 10,
    // alpha, 20 and so on.
    files.height = encodeGreyPngWithKey(3, 2, {10, 20, 30, 40, 50, 60}, 20);
    files.grass = encodeGreyPngWithKey(3, 1, {7, 8, 9}, 9);
    files.write(tree);
    map::Map& m = testMap();
    markGrids(m);
    LogCapture log;
    ASSERT_TRUE(loadMap(m, pageAllocator()));
    const auto messages = log.messages();
    auto has = [&](const char* line) {
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    };
    EXPECT_TRUE(has("| Heightmap: 3x2 pixels, 1 channel(s)"));
    EXPECT_TRUE(has("| Loaded heightmap as 8-bit (2 channel(s) -> using first)"));
    EXPECT_TRUE(has("| Loaded image as 8-bit (2 channel(s) -> using first)"));
    const float heights[] = {10, 20, 30, 40, 50, 60};
    // Pixel i of the 3-wide image sits at row i / 3, column i % 3; the keyed value 20 still loads
    // as a height of 20.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m.height.data[(i / 3) * kSide + i % 3], heights[i]) << i;
    EXPECT_EQ(m.grass.data[0], 7);
    EXPECT_EQ(m.grass.data[1], 8);
    EXPECT_EQ(m.grass.data[2], 9);
}

TEST(LoadMap, OversizedMapsAreCroppedWithWarning) {
    ScratchTree tree;
    MapFiles files;
    // Every pixel holds its column number modulo 251 so the crop edge can be checked.
    std::vector<uint8_t> wide(4100 * 3);
    // Column c holds c % 251, so the last kept column, 4095, reads 4095 % 251 and column 300 reads
    // 49.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t((i % 4100) % 251);
    files.height = encodePng8(4100, 3, 1, wide);
    // Only the height and occlusion crops log a warning; the colour crop must add none, so exactly
    // two warnings are expected.
    files.color = solidPng8(4097, 2, {255, 255, 255});  // cropped silently
    files.ao = solidPng16(600, 4, {65535});
    files.write(tree);
    map::Map& m = testMap();
    markGrids(m);

    LogCapture log;
    ASSERT_TRUE(loadMap(m, pageAllocator()));
    std::vector<LogLine> warnings;
    for (const LogLine& l : log.lines())
        if (l.level == "warning") warnings.push_back(l);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].message, "| Input map dimensions 4100x3 exceed maximum 4096x4096, cropping to fit");
    EXPECT_EQ(warnings[1].message, "| Input map dimensions 600x4 exceed maximum 512x512, cropping to fit");
    const auto messages = log.messages();
    // The loader must not restart after cropping, so the opening line appears exactly once.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("| Loading map: dir='data/map0/'")), 1);
    // The warning comes right after the detection line.
    auto at = std::find(messages.begin(), messages.end(), warnings[0].message);
    ASSERT_NE(at, messages.begin());
    EXPECT_EQ(*(at - 1), "| Heightmap detected as 8-bit");

    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(m.height.data[r * kSide + 4095], float(4095 % 251));
        EXPECT_EQ(m.height.data[r * kSide + 0], 0.0f);
        EXPECT_EQ(m.height.data[r * kSide + 300], float(300 % 251));
    }
    // Row 3 lies past the 3-row height image and keeps its marker.
    EXPECT_EQ(m.height.data[3 * kSide], -1.0f);
    EXPECT_EQ(m.color.data[kSide - 1], 0x7FFF);
    // Occlusion columns 0 to 511 are written in rows 0 to 3, while row 4 lies past the 4-row image
    // and keeps its marker.
    EXPECT_EQ(m.ao.data[511], 1.0f);
    EXPECT_EQ(m.ao.data[3 * 512 + 511], 1.0f);
    EXPECT_EQ(m.ao.data[4 * 512], -1.0f);
}

TEST(LoadMap, ColorTransferMatchesPowerFunction) {
    ScratchTree tree;
    MapFiles files;
    std::vector<uint8_t> ramp;
    for (int s = 0; s < 256; ++s) ramp.insert(ramp.end(), {uint8_t(s), uint8_t(s), uint8_t(s)});
    // A grey ramp with red, green and blue equal, so each packed value must hold the same level in
    // all three five-bit fields.
    files.color = encodePng8(256, 1, 3, ramp);
    files.write(tree);
    map::Map& m = testMap();
    markGrids(m);
    LogCapture log;
    ASSERT_TRUE(loadMap(m, pageAllocator()));
    for (int s = 0; s < 256; ++s) {
        // The curve is floor(31 * (s / 255)^2.2); for example s = 254 gives about 30.7, so 30.
        const auto level = uint16_t(std::floor(31.0f * std::pow(float(s) / 255.0f, 2.2f)));
        EXPECT_EQ(m.color.data[s], level + 32 * level + 1024 * level) << "sample " << s;
    }
    EXPECT_EQ(m.color.data[254], 30 + 32 * 30 + 1024 * 30);
    EXPECT_EQ(m.color.data[255], 0x7FFF);
    // Dark samples round down to zero: 53 gives 31 * 0.0315, about 0.98, so level 0.
    EXPECT_EQ(m.color.data[53], 0);
}

TEST(LoadMap, GreyColorMapIsRefused) {
    const std::pair<int, std::vector<uint8_t>> cases[] = {{1, solidPng8(2, 2, {9})},
                                                          {2, solidPng8(2, 2, {9, 255})}};
    for (const auto& [channels, png] : cases) {
        SCOPED_TRACE(channels);
        ScratchTree tree;
        MapFiles files;
        files.color = png;
        files.write(tree);
        map::Map& m = testMap();
        markGrids(m);
        LogCapture log;
        auto result = loadMap(m, pageAllocator());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::InvalidColormapChannels);
        const auto& lines = log.lines();
        // The last three lines are the header line, the error and the closing "Done" of the colour
        // step.
        ASSERT_GE(lines.size(), 3u);
        const std::string k = std::to_string(channels);
        EXPECT_EQ(lines[lines.size() - 3].message, "| Colormap: 2x2 pixels, " + k + " channel(s)");
        EXPECT_EQ(lines[lines.size() - 2].message, "| Colormap must have at least 3 channels, got " + k);
        EXPECT_EQ(lines[lines.size() - 2].level, "error");
        EXPECT_EQ(lines.back().message, "| Loading Color Done");
        // The height step finished before the failure, while colour, grass, FBM and shadow keep
        // their markers, so a failed load stops where it fails.
        EXPECT_EQ(m.height.data[0], 100.0f);
        EXPECT_EQ(m.color.data[0], 0x7FFF);
        EXPECT_EQ(m.grass.data[0], 0xEE);
        EXPECT_EQ(m.fbm.data[0], -1.0f);
        EXPECT_EQ(m.shadow.data[0], -1.0f);
    }
}

TEST(LoadMap, MissingColorFileEndsAfterFetchLines) {
    ScratchTree tree;
    MapFiles files;
    files.write(tree);
    // Removed after writing so the three other files are still present.
    std::remove("src/data/map0/color.png");
    map::Map& m = testMap();
    markGrids(m);
    LogCapture log;
    auto result = loadMap(m, pageAllocator());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileNotFound);
    auto messages = log.messages();
    ASSERT_GE(messages.size(), 6u);
    const std::vector<std::string> tail(messages.end() - 6, messages.end());
    // The file layer logs its error line, and the colour step still closes with its "Done" line.
    EXPECT_EQ(tail, (std::vector<std::string>{"| Loading Color", "| [data] fetch: data/map0/color.png",
                                              "| [data] fs src/data/map0/color.png", "| [data]",
                                              "| [data] error error.FileNotFound", "| Loading Color Done"}));
    EXPECT_EQ(m.height.data[0], 100.0f);
    EXPECT_EQ(m.grass.data[0], 0xEE);
    // Grass is still marked and occlusion untouched, so nothing after the colour step ran.
    EXPECT_EQ(m.ao.data[0], -1.0f);
}

TEST(LoadMap, NoMemoryForGrassPath) {
    ScratchTree tree;
    MapFiles files;
    files.write(tree);
    map::Map& m = testMap();
    markGrids(m);
    // Height and colour each use two blocks, so the grass step's first allocation fails.
    RationedAllocator two_fetches{4};  // a composed path and a file block for each
    LogCapture log;
    auto result = loadMap(m, two_fetches.allocator());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    const auto messages = log.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "| Loading grass");
    EXPECT_EQ(messages.back(), "| Loading grass Done");
    // Colour decoded fully before the budget ran out, with 223 from the default (255, 128, 0).
    EXPECT_EQ(m.color.data[0], 223);
}

// Drops the last 20 bytes, or everything if the file is shorter, leaving the image data cut short.
std::vector<uint8_t> truncated(std::vector<uint8_t> png) {
    png.erase(png.end() - static_cast<std::ptrdiff_t>(std::min<size_t>(20, png.size())), png.end());
    return png;
}

// 4 x 4 grey image whose data stream is cut off.
std::vector<uint8_t> shortData() { return pngWithHeader(4, 4, 8, 0, {0x78, 0x9C, 0x63}); }

TEST(LoadMap, MalformedFilesGiveTheirBlockCode) {
    struct Case {
        const char* name;
        // A pointer to the MapFiles member to replace, so one case table can target any of the
        // four files.
        std::vector<uint8_t> MapFiles::*file;
        std::vector<uint8_t> bytes;
        Error error;
        const char* error_line_start;
        const char* closing;
    };
    const std::vector<uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"height not png", &MapFiles::height, not_png, Error::HeightmapLoadFailed,
         "| Failed to query heightmap info: ", "| Loading Height Done"},
        {"height empty",
         &MapFiles::height,
         {},
         Error::HeightmapLoadFailed,
         "| Failed to query heightmap info: ",
         "| Loading Height Done"},
        {"height truncated 8-bit", &MapFiles::height, truncated(solidPng8(64, 64, {3})),
         Error::HeightmapLoadFailed, "| Failed to load 8-bit heightmap: ", "| Loading Height Done"},
        {"height truncated 16-bit", &MapFiles::height, truncated(solidPng16(64, 64, {3})),
         Error::HeightmapLoadFailed, "| Failed to load 16-bit heightmap: ", "| Loading Height Done"},
        {"color not png", &MapFiles::color, not_png, Error::ColormapLoadFailed,
         "| Failed to query colormap info: ", "| Loading Color Done"},
        {"color truncated", &MapFiles::color, truncated(solidPng8(64, 64, {1, 2, 3})), Error::ColormapLoadFailed,
         "| Failed to load colormap: ", "| Loading Color Done"},
        {"grass empty",
         &MapFiles::grass,
         {},
         Error::infoFailed,
         "| Failed to query info: ",
         "| Loading grass Done"},
        {"grass short data", &MapFiles::grass, shortData(), Error::HeightmapLoadFailed, "| Failed to load",
         "| Loading grass Done"},
        {"ao not png", &MapFiles::ao, not_png, Error::infoFailed,
         "| Failed to query info: ", "| Loading ambocl Done"},
        {"ao truncated", &MapFiles::ao, truncated(solidPng16(64, 64, {3})), Error::HeightmapLoadFailed,
         "| Failed to load", "| Loading ambocl Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTree tree;
        MapFiles files;
        // Only the chosen file is replaced; the others keep their valid defaults, so the failure
        // comes from that step.
        files.*c.file = c.bytes;
        files.write(tree);
        map::Map& m = testMap();
        markGrids(m);
        LogCapture log;
        auto result = loadMap(m, pageAllocator());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        const auto& lines = log.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back().message, c.closing);
        EXPECT_EQ(lines[lines.size() - 2].level, "error");
        // rfind with position 0 only matches at the start, so this checks that the error line
        // begins with the expected prefix.
        EXPECT_EQ(lines[lines.size() - 2].message.rfind(c.error_line_start, 0), 0u)
            << lines[lines.size() - 2].message;
        // FBM is built only after all four maps load, so any of these failures leaves it marked.
        EXPECT_EQ(m.fbm.data[0], -1.0f);
    }
}

TEST(LoadMap, HostileHeadersFailWithoutCrashing) {
    const std::vector<uint8_t> tiny_stream = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    struct Case {
        const char* name;
        std::vector<uint8_t> png;
    };
    const Case cases[] = {
        {"huge grey", pngWithHeader(16777216, 16777216, 8, 0, tiny_stream)},
        {"huge 16-bit RGBA", pngWithHeader(60000, 60000, 16, 6, tiny_stream)},
        {"wide and short", pngWithHeader(16000000, 2, 8, 2, tiny_stream)},
        {"zero width", pngWithHeader(0, 5, 8, 0, tiny_stream)},
        {"bad colour type", pngWithHeader(4, 4, 8, 5, tiny_stream)},
        {"bad bit depth", pngWithHeader(4, 4, 7, 0, tiny_stream)},
    };
    for (const Case& c : cases) {
        // Every hostile header is tried in each of the four files in turn, with the other three
        // left valid.
        for (auto file : {&MapFiles::height, &MapFiles::color, &MapFiles::grass, &MapFiles::ao}) {
            SCOPED_TRACE(c.name);
            ScratchTree tree;
            MapFiles files;
            files.*file = c.png;
            files.write(tree);
            map::Map& m = testMap();
            markGrids(m);
            LogCapture log;
            auto result = loadMap(m, pageAllocator());
            ASSERT_FALSE(result);
            const Error e = result.error();
            EXPECT_TRUE(e == Error::HeightmapLoadFailed || e == Error::ColormapLoadFailed ||
                        e == Error::infoFailed || e == Error::InvalidFile)
                << errorName(e);
            // find returns the first " Done", so this holds only if the one occurrence ends the
            // last line: each failure path still closes its step.
            EXPECT_EQ(log.lines().back().message.find(" Done"), log.lines().back().message.size() - 5);
        }
    }
}

// Every map image of more than 8192 x 8192 pixels is refused after its header, before any
// decoding; one at the limit goes on to the decoder (and fails there on its tiny stream).
TEST(LoadMap, ImagesOverThePixelLimitAreRefused) {
    const std::vector<uint8_t> tiny_stream = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    const char* names[] = {"height.png", "color.png", "grass.png", "ao.png"};
    auto files = {&MapFiles::height, &MapFiles::color, &MapFiles::grass, &MapFiles::ao};
    int which = 0;
    for (auto file : files) {
        // names runs alongside the files list, so each trace shows which file held the large
        // header.
        const char* name = names[which++];
        for (const uint32_t height : {8192u, 8193u}) {
            SCOPED_TRACE(testing::Message() << name << " 8192x" << height);
            ScratchTree tree;
            MapFiles maps;
            // At 8192 rows the image is exactly at the limit, and at 8193 one row over it.
            maps.*file = pngWithHeader(8192, height, 16, 2, tiny_stream);
            maps.write(tree);
            LogCapture log;
            auto result = loadMap(testMap(), pageAllocator());
            ASSERT_FALSE(result);
            const auto messages = log.messages();
            const std::string refusal =
                "| Image of 8192x" + std::to_string(height) + " pixels exceeds the limit of 8192x8192, refused";
            const bool refused = std::find(messages.begin(), messages.end(), refusal) != messages.end();
            // The refusal line appears only for 8193 rows, and only that case fails with
            // InvalidFile; the 8192-row image gets past the check and fails later on its short
            // data with another code.
            EXPECT_EQ(refused, height > 8192);
            EXPECT_EQ(result.error() == Error::InvalidFile, height > 8192) << errorName(result.error());
        }
    }
}

}  // namespace
