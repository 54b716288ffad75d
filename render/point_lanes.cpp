// Model points in vectors of 4 or 8: rotation, back-face and depth culling, projection.
#include "render/point_lanes.h"

#include "render/pixels.h"
#include "render/vector_lanes.h"

namespace {
using lanes::dotLanes, lanes::screenLanes, lanes::Vec, lanes::Vec3Lanes;

// math::quat::rotate: p + w t + v x t with t = 2 (v x p).
template <int N>
[[gnu::always_inline]] inline Vec3Lanes<N> rotateLanes(math::quat::Quat q, const Vec3Lanes<N>& p) {
    const Vec3Lanes<N> t{(q.y * p.z - q.z * p.y) * 2.0f, (q.z * p.x - q.x * p.z) * 2.0f,
                         (q.x * p.y - q.y * p.x) * 2.0f};
    return {p.x + t.x * q.w + (q.y * t.z - q.z * t.y), p.y + t.y * q.w + (q.z * t.x - q.x * t.z),
            p.z + t.z * q.w + (q.x * t.y - q.y * t.x)};
}

// Places the N vertices from lane0 of the run starting at vertex first. It gathers their positions
// and normals into lanes, rotates both, offsets the positions by pos, culls and projects, then
// writes up to N results into out from index lane0 on.
template <int N>
[[gnu::always_inline]] inline void placeGroup(const RenderContext& ctx, Vec3 pos, math::quat::Quat rot,
                                              uint64_t first, uint32_t count, uint32_t lane0, PointLanes& out) {
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const State& s = *ctx.state;
    Vec3Lanes<N> local, normal;
    for (int l = 0; l < N; ++l) {
        // Lanes past the count repeat the first vertex: their results are not read.
        const uint64_t v = first + lane0 + (lane0 + l < count ? l : 0);
        const Vec3 p = s.vertex_pos[v].pos, n = s.vertex_nor[v].nor;
        local.x[l] = p.x, local.y[l] = p.y, local.z[l] = p.z;
        normal.x[l] = n.x, normal.y[l] = n.y, normal.z[l] = n.z;
    }
    const Vec3Lanes<N> r = rotateLanes<N>(rot, local);
    const Vec3Lanes<N> p{r.x + pos.x, r.y + pos.y, r.z + pos.z};
    const Vec3Lanes<N> n = rotateLanes<N>(rot, normal);
    // d is the offset from the camera: its dot with forward gives the view depth, and its dot with
    // the normal gives the facing test.
    const Vec3Lanes<N> d{p.x - ctx.camera.x, p.y - ctx.camera.y, p.z - ctx.camera.z};
    const F facing = n.x * d.x + n.y * d.y + n.z * d.z;
    const F z = dotLanes<N>(ctx.forward, d);
    // A lane is kept when its facing is not above 0 and its depth lies in [near, far]. A NaN
    // facing still keeps the lane, and a NaN depth fails both bounds.
    const I drawn = ~(facing > 0.0f) & (z >= ctx.near) & (z <= ctx.far);
    const auto [x, y] = screenLanes<N>(ctx, d, z);
    // The last group may be partial. With count 10 and N 4, groups start at 0, 4 and 8, and the
    // last one writes 2 lanes.
    const uint32_t lanes = count - lane0 < N ? count - lane0 : N;
    for (uint32_t l = 0; l < lanes; ++l) {
        const uint32_t k = lane0 + l;
        out.p[k] = {p.x[l], p.y[l], p.z[l]};
        out.n[k] = {n.x[l], n.y[l], n.z[l]};
        out.z[k] = z[l];
        // Lanes whose projection screenLanes marks not ok get -1, the same off-screen value
        // pixelCoord gives.
        out.px[k] = x.ok[l] ? static_cast<int64_t>(x.rounded[l]) : -1;
        out.py[k] = y.ok[l] ? static_cast<int64_t>(y.rounded[l]) : -1;
        out.drawn[k] = drawn[l] != 0;
    }
}

template <int N>
[[gnu::always_inline]] inline void placeGroups(const RenderContext& ctx, Vec3 pos, math::quat::Quat rot,
                                               uint64_t first, uint32_t count, PointLanes& out) {
    // count must not exceed PointLanes::capacity, since k indexes out's arrays directly.
    for (uint32_t lane0 = 0; lane0 < count; lane0 += N) placeGroup<N>(ctx, pos, rot, first, count, lane0, out);
}

void place4(const RenderContext& ctx, Vec3 pos, math::quat::Quat rot, uint64_t first, uint32_t count,
            PointLanes& out) {
    placeGroups<4>(ctx, pos, rot, first, count, out);
}

// AVX2 instructions are enabled only for this function. placePointLanes calls it only when
// simdLevelSupported accepts the level.
__attribute__((target("avx2"))) void place8(const RenderContext& ctx, Vec3 pos, math::quat::Quat rot,
                                            uint64_t first, uint32_t count, PointLanes& out) {
    placeGroups<8>(ctx, pos, rot, first, count, out);
}

// The scalar path, one vertex at a time through math::quat::rotate and projectOffset. Its order of
// operations is the one the lane paths repeat.
void placeEach(const RenderContext& ctx, Vec3 pos, math::quat::Quat rot, uint64_t first, uint32_t count,
               PointLanes& out) {
    const State& s = *ctx.state;
    for (uint32_t k = 0; k < count; ++k) {
        const Vec3 p = math::quat::rotate(rot, s.vertex_pos[first + k].pos) + pos;
        const Vec3 n = math::quat::rotate(rot, s.vertex_nor[first + k].nor);
        const Vec3 d = p - ctx.camera;
        const float z = dot(ctx.forward, d);
        const Projected at = projectOffset(ctx, d, z);
        out.p[k] = p;
        out.n[k] = n;
        out.z[k] = z;
        out.px[k] = pixelCoord(at.sx);
        out.py[k] = pixelCoord(at.sy);
        // !(dot > 0) keeps a point whose facing is NaN, as the lane mask does.
        out.drawn[k] = !(dot(n, d) > 0.0f) && z >= ctx.near && z <= ctx.far;
    }
}
}  // namespace

void placePointLanes(SimdLevel level, const RenderContext& ctx, Vec3 pos, math::quat::Quat rot, uint64_t first,
                     uint32_t count, PointLanes& out) {
    // An unsupported level runs the scalar path instead of instructions the CPU lacks.
    if (!simdLevelSupported(level)) level = SimdLevel::scalar;
    switch (level) {
        case SimdLevel::scalar:
            placeEach(ctx, pos, rot, first, count, out);
            return;
        case SimdLevel::sse2:
            place4(ctx, pos, rot, first, count, out);
            return;
        case SimdLevel::avx2:
            place8(ctx, pos, rot, first, count, out);
            return;
    }
}
