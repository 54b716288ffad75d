// The main-thread passes against straightforward versions of themselves: the light grid, the
// distance bands, the collision grid and the sky must come out bit for bit the same on random
// worlds and on the generated one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "game/kinds.h"
#include "render/pixels.h"
#include "render/shade_lanes.h"
#include "sim/cell_sort.h"
#include "sim/entry.h"
#include "sim/render_setup.h"
#include "sim/sky.h"
#include "sim/tick.h"
#include "sim/visibility.h"
#include "tests/sim/random_world.h"
#include "tests/support/test_state.h"

namespace plain {

// Each cell word leaves with its count in the top 12 bits and its start in the low 20; the count
// is cellCount of the incoming word plus the byte counter, wrapping at 4096, and starts accumulate
// modulo 2^20. Counts 3, 0, 5 give starts 0, 3, 3, and each cursor begins at its cell's start.
void assignCellStarts(std::span<uint32_t> cells, std::span<const uint8_t> counters, std::span<uint32_t> cursors) {
    uint32_t start = 0;
    for (size_t cell = 0; cell < cells.size(); ++cell) {
        const uint32_t count = (cellCount(cells[cell]) + counters[cell]) & 0xFFF;
        cells[cell] = count << 20 | start;
        cursors[cell] = start;
        start = (start + count) & 0xFFFFF;
    }
}

uint32_t lightCell(Vec3 p) {
    // Truncation toward zero, then 16-unit cells: (37.9, y, 100) gives cx 2 and cz 6; callers
    // check onGrid first, so both stay at most 8191 >> 4 = 511.
    const uint32_t cx = static_cast<uint32_t>(static_cast<int64_t>(p.x)) >> 4;
    const uint32_t cz = static_cast<uint32_t>(static_cast<int64_t>(p.z)) >> 4;
    return cz * kLightGridSide + cx;
}

// Half-open on x and z; height is not checked.
bool onGrid(Vec3 p) { return p.x >= 0.0f && p.x < 8192.0f && p.z >= 0.0f && p.z < 8192.0f; }

void fillLightGrid(const State& s, LightGrid& grid) {
    for (uint32_t& cell : grid.cells) cell = 0;
    for (uint8_t& counter : grid.counters) counter = 0;
    uint32_t listed = 0;
    // Counting stops once kLightListCapacity sources are listed, and a source is skipped when its
    // cell already holds 4095, the largest 12-bit count.
    for (uint64_t slot = 0; slot < kActorCapacity && listed < kLightListCapacity; ++slot) {
        if (!isLightSource(s, slot) || !onGrid(s.pos[slot])) continue;
        const uint32_t cell = lightCell(s.pos[slot]);
        if (cellCount(grid.cells[cell]) + grid.counters[cell] >= 4095) continue;
        countInCell(grid.cells[cell], grid.counters[cell]);
        ++listed;
    }
    plain::assignCellStarts(grid.cells, grid.counters, grid.cursors);
    uint32_t placed = 0;
    // Walking the slots in the same order places the same listed sources again; a source the first
    // pass skipped for a full cell fails the cursor check here, since its cell already holds its
    // counted number.
    for (uint64_t slot = 0; slot < kActorCapacity && placed < listed; ++slot) {
        if (!isLightSource(s, slot) || !onGrid(s.pos[slot])) continue;
        const uint32_t cell = lightCell(s.pos[slot]);
        if (grid.cursors[cell] - cellStart(grid.cells[cell]) >= cellCount(grid.cells[cell])) continue;
        grid.lights[grid.cursors[cell]++] = static_cast<uint32_t>(slot);
        ++placed;
    }
}

// A cone test with twice the radius as margin: depth must lie within [near - 2r, far + 2r] and the
// side offsets within tan_half times (z + 2r). Each comparison rejects only when true, so a
// not-a-number value counts as visible.
bool sphereVisible(const RenderContext& ctx, Vec3 centre, float radius) {
    const Vec3 d = centre - ctx.camera;
    const float r2 = 2.0f * radius;
    const float z = dot(ctx.forward, d);
    if (z - r2 > ctx.far || ctx.near > z + r2) return false;
    const float rd = dot(ctx.right, d);
    const float wx = ctx.tan_half_x * (z + r2);
    if (-wx > rd || rd > wx) return false;
    const float ud = dot(ctx.up, d);
    const float wy = ctx.tan_half_y * (z + r2);
    if (-wy > ud || ud > wy) return false;
    return true;
}

using BandLists = std::array<std::vector<JobItem>, kBandCount>;

// Chunks come first in index order as items made with 1, then in-use actors made with 0; the pass
// under test must yield the same items in the same order within each band.
BandLists sortIntoBands(const State& s, const RenderContext& ctx, FrameTargets& targets) {
    BandLists bands;
    targets = FrameTargets::none();
    const auto& chunks = s.map.chunks.data;
    for (uint32_t g = 0; g < 128 * 128; ++g) {
        const map::ChunkMeta& c = chunks[g];
        const Vec3 centre{c.center_x, c.center_y, c.center_z};
        if (!plain::sphereVisible(ctx, centre, c.radius)) continue;
        const int band = bandOf(length(centre - ctx.camera));
        if (band >= 0) bands[band].push_back(makeJobItem(g, 1));
    }
    for (uint64_t i = 0; i < kActorCapacity; ++i) {
        if (!s.meta[i].inUse()) continue;
        const uint64_t model = s.actor_model[i];
        // An actor whose model index is out of range is tested as a point, radius 0.
        const float radius = model < kModelCapacity ? s.models[model].radius : 0.0f;
        if (!plain::sphereVisible(ctx, s.pos[i], radius)) continue;
        const Vec3 d = s.pos[i] - ctx.camera;
        // Targets see every visible in-use actor, including those whose band is negative and so
        // join no list.
        considerCandidate(targets, s, ctx, i, d, length(d));
        const int band = bandOf(length(d));
        if (band >= 0) bands[band].push_back(makeJobItem(i, 0));
    }
    return bands;
}

void fillCollisionGrid(State& s, CollisionGrid& grid) {
    for (uint32_t& c : grid.cells) c = 0;
    for (uint8_t& c : grid.counters) c = 0;
    for (uint64_t slot = 0; slot < kActorCapacity; ++slot) {
        if (!s.meta[slot].inUse()) continue;
        // Clearing hurt is a side effect both passes must share, so the comparison includes s.res.
        s.res[slot].hurt = 0;
        const uint32_t cell = gridCell(s.pos[slot]);
        countInCell(grid.cells[cell], grid.counters[cell]);
    }
    plain::assignCellStarts(grid.cells, grid.counters, grid.cursors);
    for (uint64_t slot = 0; slot < kActorCapacity; ++slot) {
        if (!s.meta[slot].inUse()) continue;
        const uint32_t cell = gridCell(s.pos[slot]);
        if (grid.cursors[cell] - cellStart(grid.cells[cell]) >= cellCount(grid.cells[cell])) continue;
        // Starts wrap at 2^20 and can exceed the slot array, hence the modulo; a count that
        // assignCellStarts wrapped to 0 places nothing, because the cursor check fails at once.
        grid.slots[grid.cursors[cell]++ % kActorCapacity] = static_cast<uint32_t>(slot);
    }
}

namespace {

// The sun direction for the core and glow; its length is 1 to float precision.
constexpr Vec3 kSunDir{0.0f, 0.21693046f, -0.97618705f};

// A 4 x 4 ordered-dither table in fractions of one 5-bit level, indexed by row y & 3 and column x
// & 3.
constexpr float kDither[4][4] = {
    {-0.46875f, 0.03125f, -0.34375f, 0.15625f},
    {0.28125f, -0.21875f, 0.40625f, -0.09375f},
    {-0.28125f, 0.21875f, -0.40625f, 0.09375f},
    {0.46875f, -0.03125f, 0.34375f, -0.15625f},
};

// The dither offsets as steps of one 5-bit level.
constexpr auto kDitherSteps = [] {
    std::array<std::array<float, 4>, 4> t{};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) t[y][x] = kDither[y][x] / 31.0f;
    return t;
}();

// A not-a-number input fails both comparisons and comes back unchanged, which is why ditheredLevel
// replaces it first.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

Vec3 mix(Vec3 a, Vec3 b, float t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}; }

// Values of the sky pass that stay the same for every pixel of the frame.
struct SkyFrame {
    // daylightAmount at the frame's time; it sets the glow threshold, the disc height and the
    // cloud colour.
    float a;
    // The glow starts where the ray's cosine to the sun passes lo = 0.9 + 0.05a, and span is the
    // rest of the way to the 0.998 core, so q runs from 0 to 1 across the glow.
    float lo;
    float span;
    // Unit direction of (0, 0.41693046 + 0.5a, -0.97618705), higher in the sky as a grows.
    Vec3 disc;
    float cloud_height;
    // With the camera above 0.27 far, clouds are tested for rays at any elevation, not only those
    // above r.y = 0.05.
    bool camera_above_clouds_limit;
    float drift_x;
    float drift_z;
    // The depth that marks a star pixel; its colour word then holds the star's brightness out of
    // 255.
    float star_mark;
    // Depths written back for disc and cloud pixels; other shaded pixels get far.
    float disc_depth;
    float cloud_depth;
};

// Computed once per frame so every pixel reads the same values.
SkyFrame skyFrame(const RenderContext& ctx) {
    SkyFrame f;
    f.a = daylightAmount(ctx.time);
    f.lo = 0.9f + 0.05f * f.a;
    f.span = 0.998f - f.lo;
    const float my = 0.41693046f + 0.5f * f.a, mz = 0.97618705f;
    const float len = std::sqrt(my * my + mz * mz);
    f.disc = {0.0f, my / len, -(mz / len)};
    f.cloud_height = 0.81f * ctx.far;
    f.camera_above_clouds_limit = ctx.camera.y > 0.27f * ctx.far;
    f.drift_x = 200.0f * ctx.time;
    f.drift_z = 80.0f * ctx.time;
    f.star_mark = 1.1f * ctx.far;
    f.disc_depth = 2.0f * ctx.far;
    f.cloud_depth = 0.9f * ctx.far;
    return f;
}

// Mirrored repeat of a cloud-plane coordinate over the 64 noise texels.
uint32_t cloudTexel(float h) {
    // s - floor(s + 0.5) is the signed distance to the nearest integer, so k runs 0 to 64 and
    // back: h = 8192 gives s = 0.35 and texel 44, and h = 16384 gives s = 0.7, distance 0.3 and
    // texel 38.
    const float s = 0.35f * h / 8192.0f;
    const float k = 128.0f * std::fabs(s - std::floor(s + 0.5f));
    // Written as !(k < 63) so that k from 63 to 64 and not-a-number all map to the last texel.
    if (!(k < 63.0f)) return 63;
    return static_cast<uint32_t>(k);
}

// Cloud cover along the ray; returns false where there is none.
bool cloudAlong(const RenderContext& ctx, const SkyFrame& f, Vec3 r, float d, Vec3& col) {
    // Distance along the ray to the plane at cloud_height; the 0.001 keeps a level ray from
    // dividing by zero, and a negative or not-a-number distance means no cloud.
    const float dist = (f.cloud_height - ctx.camera.y) / (r.y + 0.001f);
    if (!(dist > 0.0f)) return false;
    const float hx = ctx.camera.x + r.x * dist + f.drift_x;
    const float hz = ctx.camera.z + r.z * dist + f.drift_z;
    const float v = ctx.state->map.fbm.at(cloudTexel(hx), cloudTexel(hz));
    // Noise at or below 0.55 is clear; above it alpha rises 15 per unit to a 0.99 cap, times a
    // steepness factor 3|r.y| capped at 1.
    if (!(v > 0.55f)) return false;
    const float alpha = std::fmin((v - 0.55f) * 15.0f, 0.99f) * std::fmin(3.0f * std::fabs(r.y), 1.0f);
    const float g1 = 0.5f + 0.5f * d;
    const float g2 = g1 * g1;
    // gl is 0.5((0.5 + 0.5d)^2)^2: 0.5 looking straight at the sun (d = 1) and 0 looking straight
    // away (d = -1).
    const float gl = 0.5f * (g2 * g2);
    const float a = f.a;
    // Each channel is mix(base, 1, gl) with base (0.3, 0.1, 0) at a = 0, turning white at a = 1.
    const Vec3 cloud{0.3f + 0.7f * a + gl * (0.7f - 0.7f * a), 0.1f + 0.9f * a + gl * (0.9f - 0.9f * a),
                     a + gl * (1.0f - a)};
    col = mix(col, cloud, alpha);
    return true;
}

// c plus its dither step, clamped to [0, 1] (not a number counts as 1), on 31 levels.
uint32_t ditheredLevel(float c, float step) {
    float v = c + step;
    if (!(v == v)) v = 1.0f;
    // Truncates, so only exactly 1 reaches level 31; 0.5 with no step gives 15.
    return static_cast<uint32_t>(31.0f * clamp01(v));
}

// Pixel i at column x; `up_part` is the row's share of the view ray, `step` its dither step.
void shadeSkyPixel(const RenderContext& ctx, const SkyFrame& f, uint64_t x, uint64_t i, Vec3 up_part, float step) {
    // Column x maps to 2x/width - 1, from -1 at the left edge to just under 1 at the right, scaled
    // by tan_half_x.
    const float sx = (2.0f * static_cast<float>(x) / static_cast<float>(ctx.width) - 1.0f) * ctx.tan_half_x;
    const Vec3 r = normalize(ctx.forward + sx * ctx.right + up_part);
    const Vec3 g = mix(ctx.ground, ctx.sky, 0.5f + 0.5f * r.y);
    Vec3 col = g;
    // A star-marked pixel keeps the gradient but is lifted toward white by its colour word over
    // 255.
    if (ctx.depth[i] == f.star_mark)
        col = mix(g, Vec3{1.0f, 1.0f, 1.0f}, static_cast<float>(ctx.color[i]) / 255.0f);
    const float d = dot(r, kSunDir);
    // Inside the core the pixel is pure white; in the glow 0.7q² of white is blended in: with a =
    // 0, lo = 0.9 and span 0.098, d = 0.949 gives q = 0.5 and a 0.175 blend.
    if (d > 0.998f) {
        col = {1.0f, 1.0f, 1.0f};
    } else if (d > f.lo) {
        const float q = (d - f.lo) / f.span;
        col = mix(col, Vec3{1.0f, 1.0f, 1.0f}, 0.7f * (q * q));
    }
    float depth = ctx.far;
    // The disc replaces sun, glow and stars with the plain gradient and the deeper depth; clouds
    // come after it and can cover it.
    if (dot(r, f.disc) > 0.93f) {
        col = g;
        depth = f.disc_depth;
    }
    if ((r.y > 0.05f || f.camera_above_clouds_limit) && cloudAlong(ctx, f, r, d, col)) depth = f.cloud_depth;
    // col.x goes in bits 0 to 4, col.y times 32 and col.z times 1024, each dithered with the same
    // step.
    ctx.color[i] = static_cast<uint16_t>(ditheredLevel(col.x, step) + 32 * ditheredLevel(col.y, step) +
                                         1024 * ditheredLevel(col.z, step));
    ctx.depth[i] = depth;
}

}  // namespace

void drawSky(const RenderContext& ctx) {
    // A frame whose buffers do not fit is left untouched.
    if (!buffersFit(ctx)) return;
    const SkyFrame f = skyFrame(ctx);
    for (uint64_t y = 0; y < ctx.height; ++y) {
        // Row y maps to 1 - 2y/height, +1 at the top row, times tan_half_y.
        const float sy = (1.0f - 2.0f * static_cast<float>(y) / static_cast<float>(ctx.height)) * ctx.tan_half_y;
        const Vec3 up_part = sy * ctx.up;
        const float* steps = kDitherSteps[y & 3].data();
        const uint64_t row = y * ctx.stride;
        for (uint64_t x = 0; x < ctx.width; ++x) {
            // Only pixels at or beyond far are sky; star marks at 1.1 far and disc depths at 2 far
            // qualify too, while nearer geometry keeps its pixel.
            if (ctx.depth[row + x] >= ctx.far) shadeSkyPixel(ctx, f, x, row + x, up_part, steps[x & 3]);
        }
    }
}

}  // namespace plain

namespace {

// n counts elements, not bytes.
template <class T>
bool sameBytes(const T* a, const T* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;  // an empty band has no storage
}

void expectSameLightGrid(const State& s) {
    auto want = std::make_unique<LightGrid>();
    auto got = std::make_unique<LightGrid>();
    // got starts as 0xA5 bytes, so a cell, cursor or counter the pass under test leaves unwritten
    // shows up as a difference.
    std::memset(got.get(), 0xA5, sizeof(LightGrid));
    plain::fillLightGrid(s, *want);
    fillLightGrid(s, *got);
    EXPECT_TRUE(sameBytes(want->cells, got->cells, kLightGridCells));
    EXPECT_TRUE(sameBytes(want->cursors, got->cursors, kLightGridCells));
    EXPECT_TRUE(sameBytes(want->counters, got->counters, kLightGridCells));
    // Past the listed sources the list holds nothing defined.
    uint32_t listed = 0;
    for (uint32_t c = 0; c < kLightGridCells; ++c) listed += lightCellCount(want->cells[c]);
    EXPECT_TRUE(sameBytes(want->lights, got->lights, listed));
}

void expectSameBands(const State& s, const RenderContext& ctx, Arena& arena) {
    FrameTargets want_targets{};
    const plain::BandLists want = plain::sortIntoBands(s, ctx, want_targets);
    // Reset before the call so the pass under test allocates from an empty arena.
    arena.reset();
    Bands got{};
    ASSERT_TRUE(sortIntoBands(s, ctx, arena.allocator(), got));
    EXPECT_EQ(got.targets.has_aimed, want_targets.has_aimed);
    EXPECT_EQ(got.targets.aimed, want_targets.aimed);
    EXPECT_EQ(got.targets.has_inspected, want_targets.has_inspected);
    EXPECT_EQ(got.targets.inspected, want_targets.inspected);
    for (uint32_t b = 0; b < kBandCount; ++b) {
        // ASSERT leaves at the first band of the wrong length, before its bytes are read.
        ASSERT_EQ(got.lists[b].len, want[b].size()) << "band " << b;
        EXPECT_TRUE(sameBytes(got.lists[b].items, want[b].data(), want[b].size())) << "band " << b;
    }
}

void expectSameCollisionGrid(State& s) {
    auto want = std::make_unique<CollisionGrid>();
    auto got = std::make_unique<CollisionGrid>();
    std::memset(got.get(), 0xA5, sizeof(CollisionGrid));
    // Both passes clear hurt, so res is saved, restored between the two runs, and each run's
    // result compared.
    std::vector<game::Res> before(s.res, s.res + kActorCapacity);
    plain::fillCollisionGrid(s, *want);
    std::vector<game::Res> want_res(s.res, s.res + kActorCapacity);
    std::copy(before.begin(), before.end(), s.res);
    fillCollisionGrid(s, *got);
    EXPECT_TRUE(sameBytes(want_res.data(), s.res, kActorCapacity));
    EXPECT_TRUE(sameBytes(want->cells, got->cells, kGridCells));
    EXPECT_TRUE(sameBytes(want->cursors, got->cursors, kGridCells));
    EXPECT_TRUE(sameBytes(want->counters, got->counters, kGridCells));
    uint64_t listed = 0;
    for (uint32_t c = 0; c < kGridCells; ++c) listed += cellCount(want->cells[c]);
    // Only the listed prefix of slots is defined, capped at the array's kActorCapacity entries.
    EXPECT_TRUE(sameBytes(want->slots, got->slots, listed < kActorCapacity ? listed : kActorCapacity));
}

// Draws the sky both ways over copies of the frame in ctx, the fast one at every vector width
// the machine has, and compares every pixel and depth.
void expectSameSky(RenderContext ctx) {
    // Works on copies, so the caller's buffers stay as they were; the plain result goes into
    // color0 and depth0.
    const size_t n = ctx.color.size();
    std::vector<uint16_t> color0(ctx.color.begin(), ctx.color.end());
    std::vector<float> depth0(ctx.depth.begin(), ctx.depth.end());
    const std::vector<uint16_t> before_color = color0;
    const std::vector<float> before_depth = depth0;
    ctx.color = {color0.data(), n};
    ctx.depth = {depth0.data(), n};
    plain::drawSky(ctx);
    const SimdLevel best = simdLevel();
    // Each supported level starts from the same untouched copy, and the best level is restored
    // afterwards so later code runs as before.
    for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2}) {
        if (!simdLevelSupported(level)) continue;
        forceSimdLevel(level);
        std::vector<uint16_t> color1 = before_color;
        std::vector<float> depth1 = before_depth;
        ctx.color = {color1.data(), n};
        ctx.depth = {depth1.data(), n};
        drawSky(ctx);
        EXPECT_TRUE(sameBytes(color0.data(), color1.data(), n)) << simdLevelName(level);
        EXPECT_TRUE(sameBytes(depth0.data(), depth1.data(), n)) << simdLevelName(level);
    }
    forceSimdLevel(best);
}

// Sparse and dense counts, stray low bits in the words, counts that wrap, lengths that are not
// a multiple of the run length.
TEST(PassesMatchPlainVersions, CellStartsOnRandomCounts) {
    std::mt19937 rng(3);
    // Sizes include 0 and lengths that are not a multiple of a run; density 0 leaves every counter
    // at zero while some cells still carry stray start bits.
    for (size_t n : {0u, 5u, 8u, 61u, 4096u}) {
        for (uint32_t density : {0u, 1u, 30u, 100u}) {
            std::vector<uint32_t> cells(n), want_cursors(n), got_cursors(n);
            std::vector<uint8_t> counters(n);
            for (size_t c = 0; c < n; ++c) {
                if (rng() % 100 < density) {
                    // A random whole word plus a random counter can pass 4095 and wrap.
                    cells[c] = static_cast<uint32_t>(rng());
                    counters[c] = static_cast<uint8_t>(rng());
                } else if (rng() % 10 == 0) {
                    cells[c] = static_cast<uint32_t>(rng()) & 0xFFFFF;
                }
            }
            std::vector<uint32_t> want = cells, got = cells;
            plain::assignCellStarts(want, counters, want_cursors);
            assignCellStarts(got, counters, got_cursors);
            EXPECT_EQ(want, got) << n << " " << density;
            EXPECT_EQ(want_cursors, got_cursors) << n << " " << density;
        }
    }
}

TEST(PassesMatchPlainVersions, OnRandomWorlds) {
    std::mt19937 rng(7);
    // One arena over pages serves every view, and expectSameBands resets it each time.
    Arena arena = Arena::over(pageAllocator());
    State& s = testState();
    for (float crowding : {0.0f, 0.1f, 0.6f}) {
        randomWorld(s, rng, crowding);
        SCOPED_TRACE(crowding);
        expectSameLightGrid(s);
        expectSameCollisionGrid(s);
        for (int view = 0; view < 4; ++view) expectSameBands(s, randomView(s, rng), arena);
    }
}

// Frames of several shapes, one wider than a block of columns, over random depths with star
// marks, random colours and random cloud noise, some seen from far off the map.
TEST(PassesMatchPlainVersions, SkyOnRandomFrames) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    State& s = resetTestState();
    for (float& v : s.map.fbm.data) v = u(rng);
    // Each shape is width, height and stride: 700 x 5 with stride 720 and 13 x 9 with stride 16
    // leave padding past the last column.
    const uint64_t shapes[][3] = {{640, 360, 640}, {700, 5, 720}, {13, 9, 16}};
    for (int round = 0; round < 20; ++round) {
        // Rounds 0 to 11 cycle through the shapes; later rounds use 640 x 360.
        const auto& shape = shapes[round < 12 ? round % 3 : 0];
        RenderContext ctx = randomView(s, rng);
        if (round >= 12) {
            // Looking up from far off the map: cloud-plane points beyond the repeat's exact
            // range, and not numbers at all.
            const float far_off[] = {3.0e11f, -7.5e9f, 1.0e38f, NAN, 5.0e10f, -1.0e12f};
            // camera.z takes the next entry negated: round 12 puts x at 3e11 and z at 7.5e9, and
            // NaN reaches z in round 14 and x in round 15.
            ctx.camera.x = far_off[(round - 12) % 6];
            ctx.camera.z = -far_off[(round - 11) % 6];
            ctx.forward = normalize(Vec3{u(rng) - 0.5f, 0.6f, u(rng) - 0.5f});
            ctx.right = normalize(cross(ctx.forward, Vec3{0.0f, 1.0f, 0.0f}));
            ctx.up = normalize(cross(ctx.right, ctx.forward));
        }
        if (round >= 18) {
            // Into the sun, at a time that is not a number and at a plain one.
            ctx.camera = {4096.0f, 10.0f, 4096.0f};
            // Forward equals kSunDir, so the view centre looks into the sun core.
            ctx.forward = Vec3{0.0f, 0.21693046f, -0.97618705f};
            ctx.right = normalize(cross(ctx.forward, Vec3{0.0f, 1.0f, 0.0f}));
            ctx.up = normalize(cross(ctx.right, ctx.forward));
            ctx.time = round == 18 ? NAN : 260.0f;
        }
        ctx.width = shape[0];
        ctx.height = shape[1];
        ctx.stride = shape[2];
        ctx.center_x = static_cast<float>(shape[0]) / 2.0f;
        ctx.center_y = static_cast<float>(shape[1]) / 2.0f;
        // The last row needs only width entries: 700 x 5 with stride 720 gives 4 × 720 + 700 =
        // 3580.
        const size_t n = (shape[1] - 1) * shape[2] + shape[0];
        std::vector<uint16_t> color(n);
        std::vector<float> depth(n);
        for (size_t i = 0; i < n; ++i) {
            color[i] = static_cast<uint16_t>(rng());
            const float pick = u(rng);
            // Every pick but the last is at least far and so gets shaded: half plain sky, 20% star
            // marks and 10% disc depths; the last 20% stays as nearer geometry.
            depth[i] = pick < 0.5f   ? ctx.far
                       : pick < 0.7f ? 1.1f * ctx.far
                       : pick < 0.8f ? 2.0f * ctx.far
                                     : ctx.far * u(rng);
        }
        ctx.color = {color.data(), n};
        ctx.depth = {depth.data(), n};
        SCOPED_TRACE(round);
        expectSameSky(ctx);
    }
}

// The start view of the generated world; skips where the asset tree was not generated.
TEST(PassesMatchPlainVersions, OnTheGeneratedWorld) {
    if (!std::filesystem::exists("src/data")) GTEST_SKIP() << "no generated asset tree";
    State* s = game_create();
    ASSERT_NE(s, nullptr);
    // The frame arena is reset before the context and the bands allocate from it.
    s->frame_arena.reset();
    Allocator a = s->frame_arena.allocator();
    RenderContext ctx{};
    ASSERT_TRUE(buildRenderContext(*s, ctx, a));
    auto lights = std::make_unique<LightGrid>();
    fillLightGrid(*s, *lights);
    ctx.lights = lights.get();
    expectSameLightGrid(*s);
    Arena arena = Arena::over(pageAllocator());
    expectSameBands(*s, ctx, arena);
    Bands b{};
    ASSERT_TRUE(sortIntoBands(*s, ctx, a, b));
    // Rendering and then drawStars give a real frame, with geometry depths and star marks, for the
    // sky comparison.
    ASSERT_TRUE(submitAndWait(*s, ctx, b));
    drawStars(ctx);
    expectSameSky(ctx);
    expectSameCollisionGrid(*s);
}

}  // namespace
