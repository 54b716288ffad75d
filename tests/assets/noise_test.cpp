/*
 * Checks the noise helpers against fixed values: three lattice points, three texels of a filled
 * texture, and that two fills match exactly and stay within 0 to 1.
 */
#include <gtest/gtest.h>

#include <array>

#include "assets/noise.h"

namespace {

// Each call fills a fresh zero-initialised array, so repeated calls compare two independent fills.
std::array<float, kNoiseSide * kNoiseSide> noiseTexture() {
    std::array<float, kNoiseSide * kNoiseSide> texels{};
    fillNoiseTexture(texels);
    return texels;
}

TEST(NoiseTexture, LatticeValues) {
    EXPECT_EQ(latticeValue(0, 0, 0), 0.5f);
    EXPECT_EQ(latticeValue(1, 0, 0), 0.99183226f);
    EXPECT_EQ(latticeValue(0, 1, 0), 0.75644535f);
}

TEST(NoiseTexture, KnownTexels) {
    const auto texels = noiseTexture();
    EXPECT_EQ(texels[0], 0.5f);
    EXPECT_EQ(texels[1], 0.68866193f);           // column 1, row 0
    EXPECT_EQ(texels[kNoiseSide], 0.59845209f);  // column 0, row 1
}

TEST(NoiseTexture, RangeAndRepeatability) {
    const auto first = noiseTexture();
    const auto second = noiseTexture();
    EXPECT_EQ(first, second);
    for (float v : first) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

}  // namespace
