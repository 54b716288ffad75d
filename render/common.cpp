// What both render jobs share: colour coding, counters, projection, occlusion test, LOD ladder
// and the splat square.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "render/pixels.h"
#include "render/render.h"

namespace {
// Fractions i / 31 for the 32 levels of a five-bit channel, made at compile time.
constexpr auto makeChannelLevels() {
    struct Table {
        float v[32];
    } table{};
    for (int i = 0; i < 32; ++i) table.v[i] = static_cast<float>(i) / 31.0f;
    return table;
}
constexpr auto channel_table = makeChannelLevels();

// Adds to a counter that several threads may update, with no lock; a zero amount skips the atomic
// operation. Relaxed order is enough, because only the totals are read.
void addCounter(uint64_t& field, uint64_t n) {
    if (n != 0) std::atomic_ref<uint64_t>(field).fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

const float channel_levels[32] = {
    channel_table.v[0],  channel_table.v[1],  channel_table.v[2],  channel_table.v[3],
    channel_table.v[4],  channel_table.v[5],  channel_table.v[6],  channel_table.v[7],
    channel_table.v[8],  channel_table.v[9],  channel_table.v[10], channel_table.v[11],
    channel_table.v[12], channel_table.v[13], channel_table.v[14], channel_table.v[15],
    channel_table.v[16], channel_table.v[17], channel_table.v[18], channel_table.v[19],
    channel_table.v[20], channel_table.v[21], channel_table.v[22], channel_table.v[23],
    channel_table.v[24], channel_table.v[25], channel_table.v[26], channel_table.v[27],
    channel_table.v[28], channel_table.v[29], channel_table.v[30], channel_table.v[31],
};

// t weights a and 1 - t weights b; each channel truncates, so levels 31 and 0 at t = 0.5 give 15.
uint16_t blendColor555(uint16_t a, uint16_t b, float t) {
    auto channel = [t](uint32_t ac, uint32_t bc) -> uint32_t {
        float v = (t * channel_levels[ac] + (1.0f - t) * channel_levels[bc]) * 31.0f;
        if (!(v > 0.0f)) return 0;
        if (v >= 31.0f) return 31;
        return static_cast<uint32_t>(v);
    };
    uint32_t r = channel(a & 31, b & 31);
    uint32_t g = channel((a >> 5) & 31, (b >> 5) & 31);
    uint32_t bl = channel((a >> 10) & 31, (b >> 10) & 31);
    return static_cast<uint16_t>(r + 32 * g + 1024 * bl);
}

// Counting is on only when stats_enabled is nonzero.
RenderCounters::RenderCounters(State* s) : state(s), enabled(stats_enabled != 0.0f) {}

// The histogram keeps a running count for one splat side at a time and adds it to that side's
// bucket only when the side changes, so a run of equal sides costs a single atomic add.
void RenderCounters::switchHistogramSide(uint64_t side) {
    if (hist_count != 0) addCounter(state->splat_histogram[hist_side], hist_count);
    hist_side = side;
    hist_count = 0;
}

// Pushes every local count into the state and resets it; renderActor calls this once, after its
// last draw.
void RenderCounters::flush() {
    addCounter(state->stat_instances, instances);
    addCounter(state->stat_triangles, triangles);
    addCounter(state->stat_pixels, pixels);
    addCounter(state->stat_splats, splats);
    if (hist_count != 0) addCounter(state->splat_histogram[hist_side], hist_count);
    instances = triangles = pixels = splats = hist_count = 0;
    // ~0 marks that there is no current side; hist_count is zero along with it, so no bucket is
    // touched.
    hist_side = ~uint64_t{0};
}

// Returns the view depth t and the pixel position with no check of t, so a caller must reject t at
// or below zero before it uses x and y.
Projected project(const RenderContext& ctx, Vec3 p) {
    Vec3 d = sub3(p, ctx.camera);
    float t = dot3(ctx.forward, d);
    return {t, ctx.center_x + ctx.focal_x * dot3(ctx.right, d) / t,
            ctx.center_y - ctx.focal_y * dot3(ctx.up, d) / t};
}

InstanceView viewInstance(const RenderContext& ctx, Vec3 centre, float radius) {
    Vec3 d = sub3(centre, ctx.camera);
    InstanceView v;
    v.dist = length3(d);
    v.t0 = dot3(ctx.forward, d);
    v.nx = ctx.ndc_scale_x * dot3(ctx.right, d) / v.t0;
    v.ny = ctx.ndc_scale_y * dot3(ctx.up, d) / v.t0;
    // hm is the projected height of the radius in pixels: radius 1 at distance 10, with
    // ndc_scale_y 1 and height 480, gives 48.
    v.hm = radius * ctx.ndc_scale_y * ctx.height_f / v.dist;
    return v;
}

bool occlusionVisible(const RenderContext& ctx, const InstanceView& v, float radius) {
    // Only small instances are tested, and never while a gbuffer is bound; a NaN size also counts
    // as visible.
    if (!(v.hm < 70.0f) || ctx.gbuffer != nullptr) return true;
    int64_t n = v.hm > 0.0f ? static_cast<int64_t>(v.hm) : 0;
    int64_t half = n / 2;
    int64_t px = pixelCoord(ctx.center_x * v.nx + ctx.center_x);
    int64_t py = pixelCoord(ctx.center_y - ctx.center_y * v.ny);
    auto w = static_cast<int64_t>(ctx.width), h = static_cast<int64_t>(ctx.height);
    // A square that touches the screen edge is not tested and counts as visible.
    if (px <= half || px + half >= w || py <= half || py + half >= h) return true;
    // An instance smaller than one pixel, lying inside the screen, is treated as hidden.
    if (n == 0) return false;
    if (!buffersFit(ctx)) return true;
    // The sphere's nearest depth: if any sampled pixel holds a stored depth beyond it, part of the
    // instance may show.
    float limit = v.t0 - radius;
    for (int64_t y = py - half; y < py - half + n; ++y) {
        uint64_t row = static_cast<uint64_t>(y) * ctx.stride;
        for (int64_t x = px - half; x < px - half + n; ++x)
            if (loadDepth(ctx, row + static_cast<uint64_t>(x)) > limit) return true;
    }
    return false;
}

// The LOD scale times the bias, never below 1.
float lodS(float lod_scale, float bias) {
    float p = lod_scale * bias;
    return p > 1.0f ? p : 1.0f;
}

// Each level halves the size threshold: with s = 1 and resolution 64, hh is 51.2, so hm = 10 lies
// under 12.8 but not under 6.4 and gets level 3. Level 0 is for hm of hh and more.
uint32_t lodLevel(float hm, float s, uint64_t resolution) {
    float hh = (s * static_cast<float>(resolution)) * 0.8f;
    if (hm < hh * 0.015625f) return 7;
    if (hm < hh * 0.03125f) return 6;
    if (hm < hh * 0.0625f) return 5;
    if (hm < hh * 0.125f) return 4;
    if (hm < hh * 0.25f) return 3;
    if (hm < hh * 0.5f) return 2;
    if (hm < hh) return 1;
    return 0;
}

// Splats grow with |nx| + |ny| once it passes 1, towards the screen corners, up to 50, with one
// more pixel at level 1.
float splatSize(float nx, float ny, float s, uint32_t level) {
    float sum = std::fabs(nx) + std::fabs(ny);
    float m = sum > 1.0f ? sum : 1.0f;
    float f = m * s;
    f = f < 50.0f ? f : 50.0f;
    if (level == 1) f += 1.0f;
    return f;
}

// Rounds half to even, so 2.5 gives 2 and 3.5 gives 4; NaN and values under 1 give 1, and values
// over 51 give 51.
uint64_t splatSide(float f) {
    if (!(f >= 1.0f)) return 1;
    if (f > 51.0f) return 51;
    return static_cast<uint64_t>(__builtin_roundevenf(f));
}

namespace {
inline void splatPixel(const RenderContext& ctx, uint64_t i, float t, uint16_t color) {
    if (loadDepth(ctx, i) > t) {
        storeColor(ctx, i, color);
        storeDepth(ctx, i, t);
    }
}
}  // namespace

SplatTarget splatTarget(const RenderContext& ctx) { return {ctx, buffersFit(ctx)}; }

// The square centred on px, py: side 3 at px = 10 has x0 = 9 and x1 = 12, covering pixels 9 to 11.
bool splatSquare(const SplatTarget& target, int64_t px, int64_t py, uint64_t side, SplatSquare& sq) {
    // Negative centres, sides over 1024 and buffers that do not fit are rejected outright.
    if (px < 0 || py < 0 || side == 0 || side > 1024 || !target.fits) return false;
    const RenderContext& ctx = target.ctx;
    auto width = static_cast<int64_t>(ctx.width), height = static_cast<int64_t>(ctx.height);
    auto s = static_cast<int64_t>(side);
    int64_t x0 = px - s / 2, y0 = py - s / 2;
    if (s <= 4) {
        // Sides 1 to 4 are drawn whole or not at all.
        if (x0 < 0 || y0 < 0 || x0 + s > width || y0 + s > height) return false;
        sq = {x0, x0 + s, y0, y0 + s};
        return true;
    }
    // Larger squares are clipped to the screen and rejected only when nothing is left of them.
    sq = {std::max<int64_t>(x0, 0), std::min(x0 + s, width), std::max<int64_t>(y0, 0), std::min(y0 + s, height)};
    return sq.x0 < sq.x1 && sq.y0 < sq.y1;
}

// True when at least one pixel under the square holds a depth beyond t, that is, when a splat
// there would change something.
bool splatReaches(const RenderContext& ctx, const SplatSquare& sq, float t) {
    for (int64_t y = sq.y0; y < sq.y1; ++y) {
        const uint64_t row = static_cast<uint64_t>(y) * ctx.stride;
        for (int64_t x = sq.x0; x < sq.x1; ++x)
            if (loadDepth(ctx, row + static_cast<uint64_t>(x)) > t) return true;
    }
    return false;
}

void fillSplat(const RenderContext& ctx, const SplatSquare& sq, uint64_t side, float t, uint16_t color,
               float w) {
    // Only a single pixel is blended by w; a w of exactly 1 writes the colour unchanged.
    if (side == 1) {
        const uint64_t i = static_cast<uint64_t>(sq.y0) * ctx.stride + static_cast<uint64_t>(sq.x0);
        if (loadDepth(ctx, i) > t) {
            storeColor(ctx, i, w == 1.0f ? color : blendColor555(color, loadColor(ctx, i), w));
            storeDepth(ctx, i, t);
        }
        return;
    }
    // Larger squares ignore w and write the plain colour over each pixel that is farther away.
    for (int64_t y = sq.y0; y < sq.y1; ++y) {
        const uint64_t row = static_cast<uint64_t>(y) * ctx.stride;
        for (int64_t x = sq.x0; x < sq.x1; ++x) splatPixel(ctx, row + static_cast<uint64_t>(x), t, color);
    }
}

// A splat of one colour, handed to drawShadedSplat as a function that always returns that colour.
void drawSplat(const RenderContext& ctx, int64_t px, int64_t py, float t, uint16_t color,
               uint64_t side, float w, RenderCounters& counters) {
    drawShadedSplat(splatTarget(ctx), px, py, t, side, w, counters, [color] { return color; });
}
