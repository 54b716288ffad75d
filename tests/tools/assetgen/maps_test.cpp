// The terrain maps as the game's loaders and terrain rules read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/tools/assetgen/asset_files.h"

namespace {

// Side of the height, colour and grass maps in samples; Heights reads the height map at this size.
constexpr int kSide = 4096;

// Heights as the game normalises them, and its bilinear sampling rule.
struct Heights {
    std::vector<float> h;
    // Subtracts the lowest sample so the ground starts at 0, then scales by 2/20: a sample 5000
    // above the lowest gives height 500. The picture must hold kSide * kSide single-channel
    // samples.
    explicit Heights(const Picture& p) : h((size_t)kSide * kSide) {
        uint16_t lo = *std::min_element(p.samples.begin(), p.samples.end());
        for (size_t i = 0; i < h.size(); ++i) h[i] = 2.0f * ((float)p.samples[i] - lo) / 20.0f;
    }
    float at(int x, int z) const { return h[(size_t)z * kSide + x]; }
    // World coordinates are halved into sample positions, one sample per two world units. x1 and
    // z1 are clamped so the far neighbour stays at most 4095 at the last column. For example, wx =
    // 3794 gives tx = 1897 and fx = 0.
    float sample(float wx, float wz) const {
        float tx = wx * 0.5f, tz = wz * 0.5f;
        int x0 = (int)tx, z0 = (int)tz;
        int x1 = std::min(x0, 4094) + 1, z1 = std::min(z0, 4094) + 1;
        float fx = tx - x0, fz = tz - z0;
        float top = at(x0, z0) + (at(x1, z0) - at(x0, z0)) * fx;
        float bottom = at(x0, z1) + (at(x1, z1) - at(x0, z1)) * fx;
        return top + (bottom - top) * fz;
    }
    // A central difference divided by the world distance, two units per sample step, gives rise
    // per world unit. At an edge r - l is 1 and the difference is one-sided.
    float slope(int x, int z) const {
        int l = std::max(x - 1, 0), r = std::min(x + 1, kSide - 1);
        int u = std::max(z - 1, 0), d = std::min(z + 1, kSide - 1);
        float dx = (at(r, z) - at(l, z)) / (2.0f * (r - l)), dz = (at(x, d) - at(x, u)) / (2.0f * (d - u));
        return std::sqrt(dx * dx + dz * dz);
    }
};

// Decodes each map once per test binary and keeps it by file name. A failed read records the
// failure and still caches the empty Picture.
const Picture& picture(const char* file) {
    static std::vector<std::pair<std::string, Picture>> cache;
    for (auto& [name, p] : cache)
        if (name == file) return p;
    Picture p;
    EXPECT_TRUE(readPicture(kData + "map0/" + file, p)) << file;
    cache.emplace_back(file, std::move(p));
    return cache.back().second;
}

// Built on first use, so tests that need only other maps never decode the heights.
const Heights& heights() {
    static Heights h(picture("height.png"));
    return h;
}

// Undoes a 2.2 gamma and scales to five-bit levels: 255 gives 31, and 128 gives floor(31 * 0.2195)
// = 6.
int colourLevel(uint16_t c) { return (int)std::floor(31.0f * std::pow((float)c / 255.0f, 2.2f)); }

}  // namespace

TEST(TerrainMaps, SizesDepthsAndChannels) {
    struct Want {
        const char* file;
        int side, channels;
        bool sixteen;
    };
    // Height and ambient occlusion must be 16-bit, colour three channels, and ambient occlusion an
    // eighth of the side.
    for (Want w : {Want{"height.png", 4096, 1, true}, Want{"color.png", 4096, 3, false},
                   Want{"grass.png", 4096, 1, false}, Want{"ao.png", 512, 1, true}}) {
        SCOPED_TRACE(w.file);
        const Picture& p = picture(w.file);
        EXPECT_EQ(p.width, w.side);
        EXPECT_EQ(p.height, w.side);
        EXPECT_EQ(p.channels, w.channels);
        EXPECT_EQ(p.sixteen_bit, w.sixteen);
    }
}

TEST(TerrainMaps, GroundAtTheStartIsGentleAndAtTheRightHeight) {
    const Heights& h = heights();
    struct Spot {
        float x, z;
    };
    std::vector<Spot> spots = {{3794, 5337}, {3790, 5347}};             // the camera, the chest
    for (int i = 0; i < 10; ++i) spots.push_back({3794.0f + i, 5347});  // the Morvalen
    for (Spot s : spots) {
        float y = h.sample(s.x, s.z);
        EXPECT_GE(y, 740.0f) << s.x << ", " << s.z;
        EXPECT_LE(y, 750.0f) << s.x << ", " << s.z;
        // Each spot must also lie within 3 height units of the points 10 world units off
        // diagonally, both ways.
        for (float d : {-10.0f, 10.0f})
            EXPECT_LT(std::fabs(h.sample(s.x + d, s.z + d) - y), 3.0f) << "steep near " << s.x;
    }
}

TEST(TerrainMaps, ChunksRiseModestly) {
    const Heights& h = heights();
    std::vector<float> rise;
    // Splits the map into 128 by 128 chunks of 32 samples and collects each chunk's height range.
    for (int cz = 0; cz < 128; ++cz)
        for (int cx = 0; cx < 128; ++cx) {
            float lo = 1e9f, hi = -1e9f;
            for (int z = 0; z < 32; ++z)
                for (int x = 0; x < 32; ++x) {
                    float v = h.at(cx * 32 + x, cz * 32 + z);
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            rise.push_back(hi - lo);
        }
    // Sorted so the percentiles are read by index: of 16384 chunks, the 90th percentile is entry
    // 14745.
    std::sort(rise.begin(), rise.end());
    std::printf("chunk rise: median %.0f, 90%% %.0f, 99%% %.0f, max %.0f\n", rise[rise.size() / 2],
                rise[rise.size() * 9 / 10], rise[rise.size() * 99 / 100], rise.back());
    EXPECT_LT(rise[rise.size() * 9 / 10], 100.0f);
    EXPECT_LT(rise.back(), 300.0f);
    float top = *std::max_element(h.h.begin(), h.h.end());
    EXPECT_GT(top, 1000.0f);
    EXPECT_LT(top, 1700.0f);
}

TEST(TerrainMaps, ColoursFollowGroundClasses) {
    const Heights& h = heights();
    const Picture& c = picture("color.png");
    size_t flat = 0, flat_green = 0, steep = 0, steep_warm = 0, white = 0;
    // Every fifth sample, one in from the border, so slope always has neighbours on both sides.
    for (int z = 1; z < kSide - 1; z += 5)
        for (int x = 1; x < kSide - 1; x += 5) {
            // color.png holds three 8-bit channels per sample.
            size_t i = ((size_t)z * kSide + x) * 3;
            int r = colourLevel(c.samples[i]), g = colourLevel(c.samples[i + 1]),
                b = colourLevel(c.samples[i + 2]);
            float s = h.slope(x, z), y = h.at(x, z);
            // Low flat ground must be green-dominant. Steep ground below 1000 must have red at
            // least equal to green. Somewhere a grey at level 28 or above must count as snow.
            if (s < 0.25f && y < 900.0f) {
                ++flat;
                flat_green += g > r && g > b;
            }
            if (s > 1.5f && y < 1000.0f) {
                ++steep;
                steep_warm += r >= g;
            }
            white += r == g && g == b && r >= 28;
        }
    EXPECT_GT(flat, 0u);
    EXPECT_EQ(flat_green, flat) << "low flat ground that is not green-dominant";
    EXPECT_EQ(steep_warm, steep) << "steep rock with green above red";
    EXPECT_GT(white, 0u) << "no snow";
}

TEST(TerrainMaps, TreeDensityAcceptsEnoughCandidates) {
    const Picture& g = picture("grass.png");
    double accept = 0;
    // Values 0 and 1 accept nothing; above that, acceptance rises linearly and reaches 1 at 252. A
    // value of 126 accepts 125/251, about half.
    for (uint16_t v : g.samples) accept += v <= 1 ? 0.0 : std::min(1.0, (v - 1) / 251.0);
    accept /= g.samples.size();
    std::printf("mean tree acceptance %.1f%%\n", 100 * accept);
    EXPECT_GE(accept, 0.15);
}

TEST(TerrainMaps, AmbientOcclusionMostlyOpen) {
    const Picture& ao = picture("ao.png");
    double sum = 0, lo = 1;
    for (uint16_t v : ao.samples) {
        // ao.png is 16-bit, so samples are normalised by 65535 to 0..1.
        sum += v / 65535.0;
        lo = std::min(lo, v / 65535.0);
    }
    double mean = sum / ao.samples.size();
    EXPECT_GT(mean, 0.85);
    EXPECT_LE(mean, 1.0);
    EXPECT_GE(lo, 0.45);
    EXPECT_LT(lo, 0.9) << "no darker hollows at all";
}
