/*
 * Exercises the terrain derivation steps on the shared game state from testState(): deriveTerrain
 * as a whole, then measureAndNormalize, computeShadow, computeNormals, computeChunks, the heightAt
 * sampler, and the scalar and vector paths of normalsOfRow. The state outlives each test, so every
 * test that uses it first writes all the heights or the texels it relies on. Heights, shadow and
 * normals share one row-major layout indexed z * kSide + x, which the small helpers below wrap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "game/state.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"
#include "world/terrain.h"

namespace {

constexpr uint64_t kSide = terrain::kSide;
constexpr uint64_t kTexels = kSide * kSide;

float* heights() { return testState().map.height.data; }
float& h(uint64_t x, uint64_t z) { return heights()[z * kSide + x]; }
float shadowAt(uint64_t x, uint64_t z) { return testState().map.shadow.data[z * kSide + x]; }
const uint8_t* normalAt(uint64_t x, uint64_t z) { return testState().map.normal.data[z * kSide + x]; }

void fillHeights(float v) { std::fill(heights(), heights() + kTexels, v); }

TEST(TerrainDerivation, FlatMapGivesZeroHeightsUpNormalsAndPlainChunks) {
    State& s = testState();
    fillHeights(37.0f);
    LogCapture log;
    terrain::deriveTerrain(s);
    const auto lines = log.messages();

    // One header, the measuring line, the min line, 42 progress lines, the measure result and the
    // two shadow lines make 48 messages in all.
    ASSERT_EQ(lines.size(), 1u + 1 + 1 + 42 + 1 + 1 + 1);
    EXPECT_EQ(lines[0], "| Step 5: Computing normals and shadow...");
    EXPECT_EQ(lines[1], "| Measuring and normalizing height map...");
    EXPECT_EQ(lines[2], "| min 37");
    // Progress is logged at every 400000th texel. With 4096 x 4096 = 16777216 texels, the last one
    // logged is k = 41 at 16400000.
    for (int k = 0; k < 42; ++k) EXPECT_EQ(lines[3 + k], "| min i " + std::to_string(k * 400000));
    EXPECT_EQ(lines[45], "| map measure: min 37 max 37, diff 0");
    EXPECT_EQ(lines[46], "| Step 5: Computing normals and shadow...");
    EXPECT_EQ(lines[47], "| Step 5: Normals and shadow computed");

    // A stride of 4099 samples texels across many rows and columns without walking all of them.
    for (uint64_t i = 0; i < kTexels; i += 4099) {
        ASSERT_EQ(heights()[i], 0.0f);
        ASSERT_EQ(s.map.shadow.data[i], 0.0f);
        ASSERT_EQ(s.map.normal.data[i][0], 128);
        ASSERT_EQ(s.map.normal.data[i][1], 128);
    }
    for (uint64_t corner : {uint64_t{0}, kSide - 1, kTexels - kSide, kTexels - 1}) {
        EXPECT_EQ(s.map.normal.data[corner][0], 128);
        EXPECT_EQ(s.map.normal.data[corner][1], 128);
    }
    for (uint32_t index : {0u, 127u, 129u * 64u, 16383u}) {
        const auto& c = s.map.chunks.data[index];
        // Chunks are 32 texels wide and a texel spans 2 world units, so chunk (i % 128, i / 128)
        // centres at 64 * column + 32. Index 129 * 64 = 8256 is column 64, row 64, centre (4128,
        // 4128).
        EXPECT_EQ(c.center_x, static_cast<float>(64 * (index % 128) + 32));
        EXPECT_EQ(c.center_z, static_cast<float>(64 * (index / 128) + 32));
        EXPECT_EQ(c.center_y, FLT_MIN * 0.5f);  // highest keeps its start value over all-zero texels
        EXPECT_EQ(c.detail, 1.0f);
        // On flat ground the radius is the half diagonal sqrt(32^2 + 32^2) = 45.254833, with no
        // vertical part.
        EXPECT_EQ(c.radius, 45.254833f);
    }
}

TEST(TerrainDerivation, NormalizationScalesByTheFixedDivisor) {
    State& s = testState();
    // Values repeat 0..255 along each row, so the measured span is 0 to 255.
    for (uint64_t i = 0; i < kTexels; ++i) heights()[i] = static_cast<float>(i % 256);
    h(0, 0) = NAN;  // a NaN start is replaced by the first number
    LogCapture log;
    terrain::measureAndNormalize(s);
    EXPECT_EQ(log.messages().back(), "| map measure: min 0 max 255, diff 255");
    // Each height becomes (v - min) / 10 whatever the measured diff is: 1 -> 0.1, 10 -> 1, 255 ->
    // 25.5. The flat map shows the min is subtracted, since 37 became 0.
    EXPECT_EQ(h(1, 0), 0.1f);
    EXPECT_EQ(h(10, 0), 1.0f);
    EXPECT_EQ(h(255, 0), 25.5f);
    EXPECT_EQ(h(256, 0), 0.0f);
    EXPECT_TRUE(std::isnan(h(0, 0)));
}

TEST(TerrainDerivation, PeakCastsItsShadowDownItsColumnOnly) {
    State& s = testState();
    fillHeights(0.0f);
    const uint64_t px = 100, pz = 200;
    const float peak = 3.0f;
    h(px, pz) = peak;
    terrain::computeShadow(s);
    float expected = peak;
    EXPECT_EQ(shadowAt(px, pz), peak);
    for (uint64_t k = 1; k < 10; ++k) {
        // The cast drops by 4/9 per texel down the column as z grows. From 3 it is 1/3 after six
        // steps and goes negative at the seventh, where the zero ground takes over. It is summed
        // in float step by step because EXPECT_EQ compares exact bits.
        expected = expected + -4.0f / 9.0f;
        EXPECT_EQ(shadowAt(px, pz + k), expected > 0.0f ? expected : 0.0f) << k;
    }
    EXPECT_EQ(shadowAt(px, pz - 1), 0.0f);
    EXPECT_EQ(shadowAt(px - 1, pz + 3), 0.0f);
    EXPECT_EQ(shadowAt(px + 1, pz + 3), 0.0f);
    // The last row lies far beyond the peak's reach.
    EXPECT_EQ(shadowAt(px, kSide - 1), 0.0f);
}

TEST(TerrainDerivation, ShadowRowZeroIsTheGroundAndNaNGroundTakesTheCast) {
    State& s = testState();
    for (uint64_t x = 0; x < kSide; ++x) {
        // A ground height of x % 7 gives every column its own constant height.
        for (uint64_t z = 0; z < kSide; ++z) h(x, z) = static_cast<float>(x % 7);
    }
    h(5, 1) = NAN;  // ground unknown: the cast from above holds
    h(6, 1) = NAN;
    terrain::computeShadow(s);
    // Row 0 has nothing above it, so its shadow is just the ground.
    for (uint64_t x = 0; x < 16; ++x) EXPECT_EQ(shadowAt(x, 0), static_cast<float>(x % 7));
    EXPECT_EQ(shadowAt(4, 1), 4.0f);  // a NaN neighbour does not reach the texel beside it
    EXPECT_EQ(shadowAt(5, 1), 5.0f + -4.0f / 9.0f);
    EXPECT_EQ(shadowAt(6, 1), 6.0f + -4.0f / 9.0f);
    EXPECT_EQ(shadowAt(6, 2), 6.0f);  // ground wins again after the NaN row
    // Column 0 has zero ground and nothing casts into it.
    EXPECT_EQ(shadowAt(0, 5), 0.0f);
}

TEST(TerrainDerivation, EdgeNormalsUseClampedNeighbours) {
    State& s = testState();
    for (uint64_t z = 0; z < kSide; ++z) {
        for (uint64_t x = 0; x < kSide; ++x) h(x, z) = static_cast<float>(x);
    }
    terrain::computeNormals(s);
    // Inner texels: dx = 2, so p = -2/6; edges: dx = 1, p = -1/5. The z byte stays level.
    for (uint64_t z : {uint64_t{0}, uint64_t{77}, kSide - 1}) {
        // Rows 0, 77 and the last give the same bytes, so neither the row nor the top and bottom
        // edges change the x byte. Column 2000 stands for any inner column.
        EXPECT_EQ(normalAt(1, z)[0], 85);
        EXPECT_EQ(normalAt(2000, z)[0], 85);
        EXPECT_EQ(normalAt(0, z)[0], 102);
        EXPECT_EQ(normalAt(kSide - 1, z)[0], 102);
        EXPECT_EQ(normalAt(0, z)[1], 128);
        EXPECT_EQ(normalAt(2000, z)[1], 128);
    }
}

TEST(TerrainDerivation, HeightAtIsBilinearAndPairsTheLastTexelWithItself) {
    fillHeights(0.0f);
    h(10, 20) = 4.0f;
    h(11, 20) = 8.0f;
    h(10, 21) = 12.0f;
    h(11, 21) = 16.0f;
    // Texels 4094 and 4095 on the last row test sampling at the far edge, where the x + 1 and z +
    // 1 neighbours would fall off the map.
    h(4095, 4095) = 9.0f;
    h(4094, 4095) = 1.0f;
    struct Case {
        float wx, wz, expected;
    };
    // World coordinates are halved into texel coordinates. (21.5, 41.5) is texel (10.75, 20.75):
    // row 20 gives 4 + 0.75 * 4 = 7, row 21 gives 12 + 0.75 * 4 = 15, and blending gives 7 + 0.75
    // * 8 = 13. 8189 maps to 4094.5, halfway between 1 and 9.
    const Case cases[] = {
        {20.0f, 40.0f, 4.0f},     {22.0f, 40.0f, 8.0f},         {21.0f, 40.0f, 6.0f},
        {20.0f, 41.0f, 8.0f},     {21.0f, 41.0f, 10.0f},        {21.5f, 41.5f, 13.0f},
        {8190.0f, 8190.0f, 9.0f}, {8191.999f, 8191.999f, 9.0f}, {8189.0f, 8190.0f, 5.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terrain::heightAt(heights(), c.wx, c.wz), c.expected) << c.wx << "," << c.wz;
    }
}

TEST(TerrainDerivation, ChunkRecordSpansItsTexelsAndSkipsNaN) {
    struct Texel {
        uint64_t x, z;
        float h;
    };
    struct Case {
        const char* what;
        std::vector<Texel> texels;  // on flat zero ground, inside chunk (1, 2): x 32..63, z 64..95
        float center_y, detail, radius;
    };
    // This is the corner farthest from the centre on flat ground, 32 world units off in both x and
    // z at height 0.
    const float low_corner = std::sqrt(1024.0f + (1024.0f + 0.0f));  // (64, 0, 128)
    // center_y is the midpoint of the highest and lowest non-NaN heights, detail is 1 + (max -
    // min) / 256, and radius is the largest centre-to-texel distance. For example, heights 10 and
    // -2 give centre 4 and detail 1 + 12/256, and the low corner at height 0 lies 4 below the
    // centre, adding 16 under the root.
    const Case cases[] = {
        {"a rise and a dip",
         {{40, 70, 10.0f}, {41, 70, -2.0f}, {42, 70, NAN}},
         4.0f,
         12.0f * 0.25f * 0.015625f + 1.0f,
         std::sqrt(1024.0f + (1024.0f + 16.0f))},
        {"negative zeros count as zero", {{32, 64, -0.0f}, {63, 95, -0.0f}}, FLT_MIN * 0.5f, 1.0f, low_corner},
        {"a NaN at the farthest point is skipped",
         {{32, 64, NAN}},
         FLT_MIN * 0.5f,
         1.0f,
         std::sqrt(900.0f + (1024.0f + 0.0f))},
        {"a high texel at the far corner",
         {{63, 95, 100.0f}},
         50.0f,
         100.0f * 0.25f * 0.015625f + 1.0f,
         std::sqrt(1024.0f + (1024.0f + 2500.0f))},
        {"an infinite height: its own distance is NaN, the others infinite",
         {{50, 80, INFINITY}},
         INFINITY,
         INFINITY,
         INFINITY},
    };
    State& s = testState();
    for (const Case& c : cases) {
        fillHeights(0.0f);
        for (const Texel& t : c.texels) h(t.x, t.z) = t.h;
        terrain::computeChunks(s);
        // Chunk (1, 2) covers texels x 32..63 and z 64..95, so its centre is at world (96, 160).
        const auto& r = s.map.chunks.data[2 * 128 + 1];
        EXPECT_EQ(r.center_x, 96.0f) << c.what;
        EXPECT_EQ(r.center_z, 160.0f) << c.what;
        EXPECT_EQ(r.center_y, c.center_y) << c.what;
        EXPECT_EQ(r.detail, c.detail) << c.what;
        EXPECT_EQ(r.radius, c.radius) << c.what;
    }
}

}  // namespace

namespace {

TEST(TerrainDerivation, VectorNormalsMatchTheScalarOnesBitForBit) {
    std::vector<float> rows(3 * kSide);
    uint32_t seed = 12345;
    for (float& v : rows) {
        // A fixed-seed linear congruential sequence keeps the input the same on every run. The top
        // 24 bits scaled by 1/65536 give values in [-64, 192).
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) * (1.0f / 65536.0f) - 64.0f;
    }
    // Non-finite, overflowing, subnormal and signed-zero heights are planted in the middle and
    // lower rows, spaced so that each lands among ordinary neighbours.
    const float odd[] = {NAN, INFINITY, -INFINITY, 3.0e38f, -3.0e38f, 1e-40f, -0.0f, 0.0f};
    for (size_t i = 0; i < std::size(odd); ++i) {
        rows[kSide + 100 + i * 9] = odd[i];
        rows[2 * kSide + 2000 + i * 5] = odd[i];
    }
    std::vector<uint8_t> scalar(2 * kSide);
    std::vector<uint8_t> vector(2 * kSide);
    const float* up = rows.data();
    const float* row = up + kSide;
    const float* down = row + kSide;
    // The last argument selects the vector path. Both calls write two bytes per texel of the
    // middle row, and the two results must match exactly.
    terrain::normalsOfRow(up, row, down, reinterpret_cast<uint8_t(*)[2]>(scalar.data()), false);
    terrain::normalsOfRow(up, row, down, reinterpret_cast<uint8_t(*)[2]>(vector.data()), true);
    EXPECT_EQ(scalar, vector);
}

}  // namespace
