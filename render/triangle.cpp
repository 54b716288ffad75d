// The one triangle path: near-plane clipping, projection, per-corner shading and the scan.
#include <bit>
#include <cmath>

#include "render/pixels.h"
#include "render/render.h"
#include "render/shade_lanes.h"
#include "render/triangle.h"
#include "render/vector_lanes.h"

namespace {
float clamp01(float c) {
    if (!(c > 0.0f)) return 0.0f;
    return c < 1.0f ? c : 1.0f;
}

void shadeCorner(const RenderContext& ctx, ScreenCorner& c) {
    if (c.shaded) return;
    Rgb s = shadeVertex(ctx, c.position, c.normal, c.d, decode555(c.albedo));
    c.color = {clamp01(s.r), clamp01(s.g), clamp01(s.b)};
    c.shaded = true;
}

// The corners of one output triangle, as the scan reads them; the colours once shaded.
struct ScanCorner {
    float sx, sy, inv_d;
    Rgb color;
};

void writeGBuffer(const RenderContext& ctx, uint64_t i, float wa, float wb, float wc, const ScreenCorner& a,
                  const ScreenCorner& b, const ScreenCorner& c) {
    GBuffer& g = *ctx.gbuffer;
    auto mix = [&](Vec3 pa, Vec3 pb, Vec3 pc) {
        return Vec3{wa * pa.x + wb * pb.x + wc * pc.x, wa * pa.y + wb * pb.y + wc * pc.y,
                    wa * pa.z + wb * pb.z + wc * pc.z};
    };
    if (g.position && i < g.position->len) g.position->items[i] = mix(a.position, b.position, c.position);
    if (g.normal && i < g.normal->len) g.normal->items[i] = normalize(mix(a.normal, b.normal, c.normal));
    if (g.albedo && i < g.albedo->len) {
        Rgb aa = decode555(a.albedo), ab = decode555(b.albedo), ac = decode555(c.albedo);
        g.albedo->items[i] = mix({aa.r, aa.g, aa.b}, {ab.r, ab.g, ab.b}, {ac.r, ac.g, ac.b});
    }
    if (g.tag && i < g.tag->len) g.tag->items[i] = ctx.tag;
}

// Narrows [lo, hi) to the pixels of one row where an edge value is not negative. The edge
// value as computed is monotone in x (every step rounds monotonically), so the pixels it
// accepts form one run, and walking to the run's ends from an estimate finds exactly the
// pixels the full scan would accept.
struct Edge {
    float sx, dy, row;
    float at(int64_t x) const { return 0.5f * ((static_cast<float>(x) - sx) * dy - row); }
};

void narrowToEdge(const Edge& e, int64_t& lo, int64_t& hi) {
    if (lo >= hi) return;
    if (e.dy == 0.0f) {
        if (e.at(lo) < 0.0f) hi = lo;
        return;
    }
    const float xc = e.sx + e.row / e.dy;
    auto clampGuess = [&](float g) -> int64_t {
        if (!(g > static_cast<float>(lo))) return lo;
        if (!(g < static_cast<float>(hi))) return hi;
        return static_cast<int64_t>(g);
    };
    if (e.dy > 0.0f) {
        int64_t g = clampGuess(std::ceil(xc));
        while (g > lo && e.at(g - 1) >= 0.0f) --g;
        while (g < hi && e.at(g) < 0.0f) ++g;
        lo = g;
    } else {
        int64_t g = clampGuess(std::floor(xc) + 1.0f);
        while (g < hi && e.at(g) >= 0.0f) ++g;
        while (g > lo && e.at(g - 1) < 0.0f) --g;
        hi = g;
    }
}

// An output triangle as the scan sees it: its corners and edge deltas. Shading is pure, so the
// corners are shaded when the first pixel passes the depth test; a triangle that writes no
// pixel is never shaded.
struct Scan {
    const RenderContext& ctx;
    ScreenCorner &ca, &cb, &cc;
    ScanCorner a, b, c;
    float ab_dy, bc_dy, ca_dy, ab_dx, bc_dx, ca_dx;
    bool shaded = false;
    TileHold hold;

    Scan(const RenderContext& context, ScreenCorner& corner_a, ScreenCorner& corner_b, ScreenCorner& corner_c)
        : ctx(context),
          ca(corner_a),
          cb(corner_b),
          cc(corner_c),
          a{ca.sx, ca.sy, ca.inv_d, {}},
          b{cb.sx, cb.sy, cb.inv_d, {}},
          c{cc.sx, cc.sy, cc.inv_d, {}},
          ab_dy(b.sy - a.sy),
          bc_dy(c.sy - b.sy),
          ca_dy(a.sy - c.sy),
          ab_dx(b.sx - a.sx),
          bc_dx(c.sx - b.sx),
          ca_dx(a.sx - c.sx) {}

    void shade() {
        if (shaded) return;
        shadeCorner(ctx, ca);
        shadeCorner(ctx, cb);
        shadeCorner(ctx, cc);
        a.color = ca.color;
        b.color = cb.color;
        c.color = cc.color;
        shaded = true;
    }

    // Whether the run search may narrow rows: a box eight or more pixels wide whose corners
    // lie close enough that no edge value overflows.
    bool spans(uint64_t x0, uint64_t x1) const {
        constexpr float kSpanLimit = 1.0e7f;
        bool ok = x1 - x0 >= 8;
        for (const ScanCorner* k : {&a, &b, &c})
            ok = ok && std::fabs(k->sx) < kSpanLimit && std::fabs(k->sy) < kSpanLimit;
        return ok;
    }

    // The three edges' row terms of row y.
    struct RowTerms {
        float ab, bc, ca;
    };
    RowTerms rowTerms(uint64_t y) const {
        const float yf = static_cast<float>(y);
        return {(yf - a.sy) * ab_dx, (yf - b.sy) * bc_dx, (yf - c.sy) * ca_dx};
    }

    // Pixels lo .. hi - 1 of row y; returns how many were written.
    uint64_t row(uint64_t y, int64_t lo, int64_t hi, bool narrow) {
        const RowTerms t = rowTerms(y);
        if (narrow) {
            narrowToEdge({a.sx, ab_dy, t.ab}, lo, hi);
            narrowToEdge({b.sx, bc_dy, t.bc}, lo, hi);
            narrowToEdge({c.sx, ca_dy, t.ca}, lo, hi);
        }
        switch (level) {
            case SimdLevel::avx2:
                return rowLanes8(*this, y, lo, hi, t);
            case SimdLevel::sse2:
                return rowLanes4(*this, y, lo, hi, t);
            case SimdLevel::scalar:
                break;
        }
        return rowEach(y, lo, hi, t);
    }

    // The plain scan of a row: the vector widths are checked against it.
    uint64_t rowEach(uint64_t y, int64_t lo, int64_t hi, const RowTerms& t) {
        uint64_t written = 0;
        for (auto x = static_cast<uint64_t>(lo); x < static_cast<uint64_t>(hi); ++x) {
            const float xf = static_cast<float>(x);
            const float e_ab = edgeValue(xf, a.sx, ab_dy, t.ab);
            if (e_ab < 0.0f) continue;
            const float e_bc = edgeValue(xf, b.sx, bc_dy, t.bc);
            if (e_bc < 0.0f) continue;
            const float e_ca = edgeValue(xf, c.sx, ca_dy, t.ca);
            if (e_ca < 0.0f) continue;
            // One reciprocal serves the three weights: two divisions a pixel with the depth's.
            const float r = 1.0f / (e_ab + e_bc + e_ca);
            const float wa = e_bc * r, wb = e_ca * r, wc = e_ab * r;
            written += pixel(x, y, wa, wb, wc, depthAt(wa, wb, wc)) ? 1 : 0;
        }
        return written;
    }

    // An edge value and the depth from the weights, for one pixel or a vector of them.
    template <class T>
    [[gnu::always_inline]] static T edgeValue(const T& xf, float sx, float dy, float row) {
        return 0.5f * ((xf - sx) * dy - row);
    }
    template <class T>
    [[gnu::always_inline]] T depthAt(const T& wa, const T& wb, const T& wc) const {
        return 1.0f / (wa * a.inv_d + wb * b.inv_d + wc * c.inv_d);
    }

    // A colour channel of the corners' shaded ones, by the weights of one pixel or a vector.
    template <class T>
    [[gnu::always_inline]] static T mix(const T& wa, const T& wb, const T& wc, float ka, float kb, float kc) {
        return wa * ka + wb * kb + wc * kc;
    }

    // One inside pixel with weights wa, wb, wc at depth z: depth test, colour, depth and
    // G-buffer.
    bool pixel(uint64_t x, uint64_t y, float wa, float wb, float wc, float z) {
        if (!depthMayExceed(ctx, y * ctx.stride + x, z)) return false;
        shade();
        const uint32_t qr = quantizeChannel(mix(wa, wb, wc, a.color.r, b.color.r, c.color.r));
        const uint32_t qg = quantizeChannel(mix(wa, wb, wc, a.color.g, b.color.g, c.color.g));
        const uint32_t qb = quantizeChannel(mix(wa, wb, wc, a.color.b, b.color.b, c.color.b));
        return write(x, y, wa, wb, wc, z, static_cast<uint16_t>(qr + 32 * qg + 1024 * qb));
    }

    // The colour and depth of a pixel that passed the depth test, when it is still nearer, and
    // its G-buffer entry. The tile lock stays held for the following pixels of the same tile.
    bool write(uint64_t x, uint64_t y, float wa, float wb, float wc, float z, uint16_t color) {
        if (!writeIfNearer(ctx, hold, x, y, z, color)) return false;
        if (ctx.gbuffer != nullptr) writeGBuffer(ctx, y * ctx.stride + x, wa, wb, wc, ca, cb, cc);
        return true;
    }

    static uint64_t rowLanes4(Scan& scan, uint64_t y, int64_t lo, int64_t hi, const RowTerms& t);
    static uint64_t rowLanes8(Scan& scan, uint64_t y, int64_t lo, int64_t hi, const RowTerms& t);
    const SimdLevel level = simdLevel();
};

// rowEach over N pixels at a time: the edge values, weights, depths and colours of the lanes
// come from the same float operations in the same order (the lanes past hi are computed and
// ignored, and an edge value that is not a number lets the pixel through as the plain scan
// does); the pixels are then tested and written one by one in x order, as the plain scan does
// it, and the corners are shaded at the first pixel that passes the depth test, as there.
template <int N>
[[gnu::always_inline]] inline uint64_t rowLanes(Scan& scan, uint64_t y, int64_t lo, int64_t hi,
                                                const Scan::RowTerms& t) {
    using F = typename lanes::Vec<N>::F;
    using I = typename lanes::Vec<N>::I;
    F step;
    I lane;
    for (int l = 0; l < N; ++l) step[l] = static_cast<float>(l), lane[l] = l;
    const ScanCorner &a = scan.a, &b = scan.b, &c = scan.c;
    uint64_t written = 0;
    // Pixel numbers stay below 2^20 (buffersFit), so x + l is exact in a float.
    for (int64_t x = lo; x < hi; x += N) {
        const F xf = static_cast<float>(x) + step;
        const F e_ab = Scan::edgeValue(xf, scan.a.sx, scan.ab_dy, t.ab);
        const F e_bc = Scan::edgeValue(xf, scan.b.sx, scan.bc_dy, t.bc);
        const F e_ca = Scan::edgeValue(xf, scan.c.sx, scan.ca_dy, t.ca);
        const int32_t left = hi - x < N ? static_cast<int32_t>(hi - x) : N;
        const I inside = ~(e_ab < 0.0f) & ~(e_bc < 0.0f) & ~(e_ca < 0.0f) & (lane < left);
        uint32_t bits = lanes::maskBits<N>(inside);
        if (bits == 0) continue;
        const F r = 1.0f / (e_ab + e_bc + e_ca);
        const F wa = e_bc * r, wb = e_ca * r, wc = e_ab * r;
        const F z = scan.depthAt(wa, wb, wc);
        I colors{};
        bool mixed = false;
        for (; bits != 0; bits &= bits - 1) {
            const int l = std::countr_zero(bits);
            const auto px = static_cast<uint64_t>(x + l);
            if (!depthMayExceed(scan.ctx, y * scan.ctx.stride + px, z[l])) continue;
            if (!mixed) {
                scan.shade();
                colors = lanes::quantizeLanes<N>(Scan::mix(wa, wb, wc, a.color.r, b.color.r, c.color.r)) +
                         32 * lanes::quantizeLanes<N>(Scan::mix(wa, wb, wc, a.color.g, b.color.g, c.color.g)) +
                         1024 * lanes::quantizeLanes<N>(Scan::mix(wa, wb, wc, a.color.b, b.color.b, c.color.b));
                mixed = true;
            }
            written += scan.write(px, y, wa[l], wb[l], wc[l], z[l], static_cast<uint16_t>(colors[l])) ? 1 : 0;
        }
    }
    return written;
}

uint64_t Scan::rowLanes4(Scan& scan, uint64_t y, int64_t lo, int64_t hi, const RowTerms& t) {
    return rowLanes<4>(scan, y, lo, hi, t);
}
__attribute__((target("avx2"))) uint64_t Scan::rowLanes8(Scan& scan, uint64_t y, int64_t lo, int64_t hi,
                                                         const RowTerms& t) {
    return rowLanes<8>(scan, y, lo, hi, t);
}

void rasterTriangle(const RenderContext& ctx, ScreenCorner& ca, ScreenCorner& cb, ScreenCorner& cc, uint64_t x0,
                    uint64_t x1, uint64_t y0, uint64_t y1, RenderCounters& counters) {
    Scan scan(ctx, ca, cb, cc);
    const bool narrow = scan.spans(x0, x1);
    uint64_t written = 0;
    for (uint64_t y = y0; y < y1; ++y)
        written += scan.row(y, static_cast<int64_t>(x0), static_cast<int64_t>(x1), narrow);
    if (counters.enabled) counters.pixels += written;
}

// The clip point on the edge from x (behind the near plane) to y (in front).
ScreenCorner clipPointImpl(const RenderContext& ctx, const ScreenCorner& x, const ScreenCorner& y) {
    const float t = (ctx.near - x.d) / (y.d - x.d);
    ScreenCorner p{};
    p.position = {x.position.x + t * (y.position.x - x.position.x),
                  x.position.y + t * (y.position.y - x.position.y),
                  x.position.z + t * (y.position.z - x.position.z)};
    p.normal = normalize({x.normal.x + t * (y.normal.x - x.normal.x), x.normal.y + t * (y.normal.y - x.normal.y),
                          x.normal.z + t * (y.normal.z - x.normal.z)});
    const Rgb ax = decode555(x.albedo), ay = decode555(y.albedo);
    p.albedo = encode555({ax.r + t * (ay.r - ax.r), ax.g + t * (ay.g - ax.g), ax.b + t * (ay.b - ax.b)});
    prepareCorner(ctx, p);
    return p;
}

ScreenCorner cornerOf(const RenderContext& ctx, const RasterVertex& v) {
    ScreenCorner c{};
    c.position = v.position;
    c.normal = v.normal;
    c.albedo = v.albedo;
    prepareCorner(ctx, c);
    return c;
}
}  // namespace

ScreenCorner clipPoint(const RenderContext& ctx, const ScreenCorner& x, const ScreenCorner& y) {
    return clipPointImpl(ctx, x, y);
}

void prepareCorner(const RenderContext& ctx, ScreenCorner& c) {
    c.d = dot(ctx.forward, c.position - ctx.camera);
    c.shaded = false;
}

void projectCorner(const RenderContext& ctx, ScreenCorner& c) {
    const Projected at = projectOffset(ctx, c.position - ctx.camera, c.d);
    c.sx = at.sx;
    c.sy = at.sy;
    c.inv_d = 1.0f / c.d;
}

void fillTriangle(const RenderContext& ctx, ScreenCorner& a, ScreenCorner& b, ScreenCorner& c,
                  RenderCounters& counters) {
    if (!buffersFit(ctx)) return;
    const float xs[3] = {a.sx, b.sx, c.sx}, ys[3] = {a.sy, b.sy, c.sy};
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) return;
    const float min_x = std::fmin(std::fmin(a.sx, b.sx), c.sx), max_x = std::fmax(std::fmax(a.sx, b.sx), c.sx);
    const float min_y = std::fmin(std::fmin(a.sy, b.sy), c.sy), max_y = std::fmax(std::fmax(a.sy, b.sy), c.sy);
    const float w = ctx.width_f, h = ctx.height_f;
    if (max_x < 0.0f || min_x > w || max_y < 0.0f || min_y > h) return;
    const float fx0 = std::fmax(0.0f, std::floor(min_x)), fy0 = std::fmax(0.0f, std::floor(min_y));
    const float fx1 = std::fmin(std::ceil(max_x), w), fy1 = std::fmin(std::ceil(max_y), h);
    if (!(fx0 <= fx1) || !(fy0 <= fy1)) return;
    if (counters.enabled) counters.triangles += 1;
    // The context's width and height bound the scan even if its float sizes disagree.
    const float wlim = static_cast<float>(ctx.width), hlim = static_cast<float>(ctx.height);
    const auto x0 = static_cast<uint64_t>(std::fmin(fx0, wlim)), x1 = static_cast<uint64_t>(std::fmin(fx1, wlim));
    const auto y0 = static_cast<uint64_t>(std::fmin(fy0, hlim)), y1 = static_cast<uint64_t>(std::fmin(fy1, hlim));
    if (x0 >= x1 || y0 >= y1) return;
    rasterTriangle(ctx, a, b, c, x0, x1, y0, y1, counters);
}

namespace {
// Two corners behind the near plane: one triangle from the front corner to the two clip points.
void drawClippedTwice(const RenderContext& ctx, ScreenCorner (&v)[3], RenderCounters& counters) {
    int f = 0;
    while (v[f].d < ctx.near && f < 2) ++f;
    ScreenCorner front = v[f];
    ScreenCorner p1 = clipPointImpl(ctx, v[(f + 1) % 3], front);
    ScreenCorner p2 = clipPointImpl(ctx, v[(f + 2) % 3], front);
    projectCorner(ctx, front);
    projectCorner(ctx, p1);
    projectCorner(ctx, p2);
    fillTriangle(ctx, front, p1, p2, counters);
}

// One corner H behind the near plane: the quad left of (H, A, B) split along A to P_B.
void drawClippedOnce(const RenderContext& ctx, ScreenCorner (&v)[3], RenderCounters& counters) {
    int hb = 0;
    while (!(v[hb].d < ctx.near)) ++hb;
    ScreenCorner a = v[(hb + 1) % 3], b = v[(hb + 2) % 3];
    ScreenCorner pa = clipPointImpl(ctx, v[hb], a);
    ScreenCorner pb = clipPointImpl(ctx, v[hb], b);
    projectCorner(ctx, a);
    projectCorner(ctx, b);
    projectCorner(ctx, pa);
    projectCorner(ctx, pb);
    // The halves share A and P_B; shading is a pure function, so the second half reuses them.
    fillTriangle(ctx, pb, a, b, counters);
    fillTriangle(ctx, pa, a, pb, counters);
}
}  // namespace

void drawTriangle(const RenderContext& ctx, const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                  RenderCounters& counters) {
    ScreenCorner v[3] = {cornerOf(ctx, p0), cornerOf(ctx, p1), cornerOf(ctx, p2)};
    int behind = 0;
    for (const ScreenCorner& c : v) behind += c.d < ctx.near ? 1 : 0;
    if (behind == 0) {
        for (ScreenCorner& c : v) projectCorner(ctx, c);
        fillTriangle(ctx, v[0], v[1], v[2], counters);
    } else if (behind == 1) {
        drawClippedOnce(ctx, v, counters);
    } else if (behind == 2) {
        drawClippedTwice(ctx, v, counters);
    }
}
