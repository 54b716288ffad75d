// The terrain chunk job: occlusion, level of detail, and the chunk drawn as a triangle mesh
// (near) or as a grid of shaded point splats (far).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "render/far_lanes.h"
#include "render/pixels.h"
#include "render/render.h"
#include "render/shade_lanes.h"
#include "render/triangle.h"

namespace {
constexpr float kFarHeightBias[8] = {0.0f, -1.0f, -2.5f, -5.0f, -10.0f, -15.0f, -20.0f, -25.0f};
// Far samples per chunk side are bounded so that a corrupt detail value cannot stall a job.
constexpr uint32_t kMaxFarSamples = 256;

// One far sample, lowered by `e`, drawn as a splat of side `side` pushed back by 4 |e|.
void drawFarSample(ShadedSplats& splats, const FarSample& sample, float e, uint64_t side,
                   RenderCounters& counters) {
    if (!sample.drawn) return;
    const RenderContext& ctx = splats.target.ctx;
    const float pushed = sample.t - 4.0f * e;
    splats.draw(sample.px, sample.py, pushed, side, 1.0f, counters, [&](ShadeLanes& lanes) {
        lanes.add(sample.p, sample.normal, ctx.state->map.color.data[sample.texel], pushed,
                  (sample.p.y + e) - ctx.camera.y, sample.t);
    });
}

// The plain path, one sample at a time: the vector widths are checked against it.
void drawFarSamplesEach(ShadedSplats& splats, const FarGrid& grid, uint64_t side, RenderCounters& counters) {
    FarAxis columns[kMaxFarSamples];
    for (uint32_t j = 0; j < grid.n; ++j) columns[j] = farAxis(grid.center_x, grid.inv_n, j);
    for (uint32_t i = 0; i < grid.n; ++i) {
        const FarAxis az = farAxis(grid.center_z, grid.inv_n, i);
        for (uint32_t j = 0; j < grid.n; ++j)
            drawFarSample(splats, placeFarSample(splats.target.ctx, columns[j], az, grid.e), grid.e, side,
                          counters);
    }
}

void drawFarPath(const RenderContext& ctx, const map::ChunkMeta& chunk, uint32_t level, float f,
                 RenderCounters& counters) {
    const float per_side = (chunk.detail * 32.0f) * 0.8f / static_cast<float>(1u << (level - 1));
    if (!(per_side >= 1.0f)) return;
    const uint32_t n =
        per_side < static_cast<float>(kMaxFarSamples) ? static_cast<uint32_t>(per_side) : kMaxFarSamples;
    const FarGrid grid{chunk.center_x, chunk.center_z, 1.0f / static_cast<float>(n), kFarHeightBias[level], n};
    const uint64_t side = splatSide(f);
    const SplatTarget target = splatTarget(ctx);
    ShadedSplats splats(target);
    const SimdLevel simd = simdLevel();
    if (simd == SimdLevel::scalar) {
        drawFarSamplesEach(splats, grid, side, counters);
    } else {
        // Each block's rows are asked for one block ahead of their placing: the texels of a
        // chunk lie in as many rows of the big textures as it has samples per side.
        FarSamples placed;
        constexpr uint32_t block = FarSamples::kCapacity;
        uint32_t rows_asked = 0;
        for (uint32_t first = 0; first < n * n; first += block) {
            const uint32_t count = std::min(block, n * n - first);
            const uint32_t rows_wanted = std::min(n, (first + count + block - 1) / n + 1);
            if (rows_wanted > rows_asked) {
                prefetchFarRows(ctx, grid, rows_asked, rows_wanted - 1);
                rows_asked = rows_wanted;
            }
            placeFarSamples(simd, ctx, grid, first, count, placed);
            for (uint64_t bits = placed.drawn; bits != 0; bits &= bits - 1)
                drawFarSample(splats, placed.sample(static_cast<uint32_t>(std::countr_zero(bits))), grid.e, side,
                              counters);
        }
    }
    splats.flush();
}

// One row of 33 mesh corners, each projected and shaded at most once.
struct CornerRow {
    ScreenCorner c[33];
    bool projected[33];
};

void buildCornerRow(const RenderContext& ctx, CornerRow& row, uint32_t i0, uint32_t j) {
    const map::Map& m = ctx.state->map;
    const uint32_t tj = j < map::kSide - 1 ? j : map::kSide - 1;
    for (uint32_t k = 0; k < 33; ++k) {
        const uint32_t i = i0 + k;
        const uint32_t texel = tj * map::kSide + (i < map::kSide - 1 ? i : map::kSide - 1);
        ScreenCorner& c = row.c[k];
        c.position = {static_cast<float>(2 * i), m.height.data[texel], static_cast<float>(2 * j)};
        c.normal = map::normalAt(m, texel);
        c.albedo = m.color.data[texel];
        prepareCorner(ctx, c);
        row.projected[k] = false;
        // The row's shadow heights, read when its corners are shaded a row of cells later.
        if (k % 16 == 0) __builtin_prefetch(&m.shadow.data[texel]);
    }
}

bool facesAway(const RenderContext& ctx, Vec3 p0, Vec3 p1, Vec3 p2) {
    const Vec3 n = normalize(cross(p1 - p0, p2 - p0));
    return dot(n, p0 - ctx.camera) > 0.0f;
}

struct CornerRef {
    CornerRow* row;
    uint32_t k;
    ScreenCorner& c() const { return row->c[k]; }
};

void drawCell(const RenderContext& ctx, CornerRef a, CornerRef b, CornerRef c, RenderCounters& counters) {
    if (facesAway(ctx, a.c().position, b.c().position, c.c().position)) return;
    const float near = ctx.near;
    if (a.c().d >= near && b.c().d >= near && c.c().d >= near) {
        for (const CornerRef& r : {a, b, c}) {
            if (!r.row->projected[r.k]) {
                projectCorner(ctx, r.c());
                r.row->projected[r.k] = true;
            }
        }
        fillTriangle(ctx, a.c(), b.c(), c.c(), counters);
        return;
    }
    auto vertex = [](const ScreenCorner& s) { return RasterVertex{s.position, s.normal, s.albedo}; };
    drawTriangle(ctx, vertex(a.c()), vertex(b.c()), vertex(c.c()), counters);
}
}  // namespace

void drawNearMesh(const RenderContext& ctx, uint64_t chunk, RenderCounters& counters) {
    if (chunk >= map::kChunkCount) return;
    const auto i0 = static_cast<uint32_t>(32 * (chunk % 128));
    const auto j0 = static_cast<uint32_t>(32 * (chunk / 128));
    CornerRow rows[2];
    CornerRow* near_row = &rows[0];
    CornerRow* next_row = &rows[1];
    buildCornerRow(ctx, *near_row, i0, j0);
    for (uint32_t j = j0; j < j0 + 32; ++j) {
        buildCornerRow(ctx, *next_row, i0, j + 1);
        for (uint32_t k = 0; k < 32; ++k) {
            const CornerRef c00{near_row, k}, c10{near_row, k + 1};
            const CornerRef c01{next_row, k}, c11{next_row, k + 1};
            drawCell(ctx, c00, c01, c10, counters);
            drawCell(ctx, c01, c11, c10, counters);
        }
        CornerRow* done = near_row;
        near_row = next_row;
        next_row = done;
    }
}

void renderTerrainChunk(RenderContext* ctx, uint64_t chunk) {
    if (chunk >= map::kChunkCount) return;
    State& s = *ctx->state;
    const map::ChunkMeta& meta = s.map.chunks.data[chunk];
    const Vec3 centre{meta.center_x, meta.center_y, meta.center_z};
    const float radius = meta.radius;
    const InstanceView view = viewInstance(*ctx, centre, radius);
    if (!occlusionVisible(*ctx, view, radius)) return;
    RenderCounters counters(&s);
    counters.instances += 1;
    const float sl = lodS(ctx->lod_scale, 5.0f);
    const uint32_t level = lodLevel(view.hm, sl, 32);
    if (level == 0 || ctx->gbuffer != nullptr)
        drawNearMesh(*ctx, chunk, counters);
    else
        drawFarPath(*ctx, meta, level, splatSize(view.nx, view.ny, sl, level), counters);
    counters.flush();
}
