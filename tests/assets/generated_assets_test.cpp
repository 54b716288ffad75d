// Loads the generated asset tree under src/data of the build directory, when it exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "assets/map_loader.h"
#include "assets/ui_image.h"
#include "tests/assets/fixtures.h"
#include "tests/support/test_state.h"

namespace {

bool haveGeneratedTree() { return std::filesystem::exists("src/data/map0/height.png"); }

TEST(GeneratedAssets, TerrainMapsLoad) {
    if (!haveGeneratedTree()) GTEST_SKIP() << "no generated asset tree under src/data";
    map::Map& m = testState().map;
    LogCapture log;
    auto result = loadMap(m, pageAllocator());
    ASSERT_TRUE(result) << errorName(result.error());
    for (const LogLine& l : log.lines()) EXPECT_EQ(l.level, "info") << l.message;  // no cropping, no errors

    constexpr size_t kTexels = 4096 * 4096;
    const auto [low, high] = std::minmax_element(m.height.data, m.height.data + kTexels);
    EXPECT_LT(*low, *high);
    EXPECT_TRUE(std::any_of(m.color.data, m.color.data + kTexels, [](uint16_t v) { return v != 0; }));
    EXPECT_TRUE(std::none_of(m.color.data, m.color.data + kTexels, [](uint16_t v) { return (v & 0x8000) != 0; }));
    EXPECT_TRUE(std::any_of(m.grass.data, m.grass.data + kTexels, [](uint8_t v) { return v != 0; }));
    EXPECT_TRUE(
        std::all_of(std::begin(m.ao.data), std::end(m.ao.data), [](float v) { return v >= 0.0f && v <= 1.0f; }));
    EXPECT_TRUE(std::any_of(std::begin(m.ao.data), std::end(m.ao.data), [](float v) { return v > 0.0f; }));
    EXPECT_EQ(m.fbm.data[0], 0.5f);
}

TEST(GeneratedAssets, InterfaceImagesLoad) {
    if (!haveGeneratedTree()) GTEST_SKIP() << "no generated asset tree under src/data";
    State& s = testState();
    LogCapture log;
    ASSERT_TRUE(loadUiImage(pageAllocator(), "data/ui/book.png", s.book_image, 340, 340));
    ASSERT_TRUE(loadUiImage(pageAllocator(), "data/ui/cursor.png", s.cursor_image, 8, 14));
    // The book page is opaque at its centre and transparent beyond its spine.
    EXPECT_EQ(s.book_image[170 * 340 + 160] & 0x8000, 0);
    EXPECT_NE(s.book_image[170 * 340 + 330] & 0x8000, 0);
    // The cursor's tip is its top-left pixel.
    EXPECT_EQ(s.cursor_image[0] & 0x8000, 0);
}

}  // namespace
