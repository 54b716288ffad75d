// One model instance: cull, level of detail, colour variant, vertex placement (skinned by a
// pose when given), then surfels as splats or triangles through drawTriangle.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/pixels.h"
#include "render/point_lanes.h"
#include "render/render.h"
#include "render/shade_lanes.h"

namespace {
// The values one draw of a model needs, passed to each vertex helper.
struct Instance {
    const State* state;
    const model::Model* model;
    Vec3 pos;
    math::quat::Quat rot;
    const Skeleton* pose;
    uint16_t fixed_color;  // 0 when each vertex keeps its own colour
};

inline float clampf(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Unposed vertices are rotated by the instance and moved to its position. Posed vertices are
// rotated by their bone about the parent's rest pivot and offset to the parent's posed position;
// without a parent, they rotate about the origin and are offset to the instance position.
Vec3 placeVertex(const Instance& in, uint64_t v) {
    const Vec3 p = in.state->vertex_pos[v].pos;
    if (in.pose == nullptr) return math::quat::rotate(in.rot, p) + in.pos;
    uint32_t b = in.state->vertex_bone[v];
    // Clamping keeps the index within the first 16 bones.
    if (b > 15) b = 15;
    const Bone& bone = in.pose->bones[b];
    const uint64_t k = bone.parent;
    Vec3 pivot{0.0f, 0.0f, 0.0f}, base = in.pos;
    if (k < 16) {
        pivot = in.model->bones[k];
        base = in.pose->bones[k].world_pos;
    }
    Vec3 w = math::quat::rotate(bone.world_rot, p - pivot) + base;
    // Posed vertices are kept inside the world box: x and z within 8..8184, and y within 0..2048.
    w.x = clampf(w.x, 8.0f, 8184.0f);
    w.z = clampf(w.z, 8.0f, 8184.0f);
    w.y = clampf(w.y, 0.0f, 2048.0f);
    return w;
}

// A nonzero fixed colour overrides every vertex's own colour.
uint16_t vertexColor(const Instance& in, uint64_t v) {
    return in.fixed_color != 0 ? in.fixed_color : in.state->vertex_color[v];
}

void drawPoints(const RenderContext& ctx, const Instance& in, uint64_t first, uint64_t count, uint64_t side,
                float w, RenderCounters& counters) {
    const SplatTarget target = splatTarget(ctx);
    ShadedSplats splats(target);
    auto drawPoint = [&](uint64_t v, Vec3 p, Vec3 n, float z, int64_t px, int64_t py) {
        splats.draw(px, py, z, side, w, counters,
                    [&](ShadeLanes& lanes) { lanes.add(p, n, vertexColor(in, v), z, p.y - ctx.camera.y, z); });
    };
    const SimdLevel level = simdLevel();
    // The lane path places only unposed vertices, so skinned models take the per-vertex loop.
    if (in.pose == nullptr && level != SimdLevel::scalar) {
        PointLanes placed;
        for (uint64_t v = first; v < first + count; v += PointLanes::capacity) {
            // Each batch holds at most the lane capacity, and the last batch holds the remainder.
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(PointLanes::capacity, first + count - v));
            placePointLanes(level, ctx, in.pos, in.rot, v, n, placed);
            for (uint32_t k = 0; k < n; ++k)
                if (placed.drawn[k])
                    drawPoint(v + k, placed.p[k], placed.n[k], placed.z[k], placed.px[k], placed.py[k]);
        }
        // Splats still batched are drawn before the early return.
        splats.flush();
        return;
    }
    for (uint64_t v = first; v < first + count; ++v) {
        const Vec3 p = placeVertex(in, v);
        const Vec3 n = math::quat::rotate(in.rot, in.state->vertex_nor[v].nor);
        const Vec3 d = p - ctx.camera;
        // Points whose normal faces away from the camera are skipped.
        if (dot(n, d) > 0.0f) continue;
        const float z = dot(ctx.forward, d);
        if (!(z >= ctx.near && z <= ctx.far)) continue;
        const Projected at = projectOffset(ctx, d, z);
        drawPoint(v, p, n, z, pixelCoord(at.sx), pixelCoord(at.sy));
    }
    splats.flush();
}

void drawTriangles(RenderContext* ctx, const Instance& in, uint64_t first, uint64_t count,
                   RenderCounters& counters) {
    // Vertices left over after the last whole triangle are not drawn.
    const uint64_t triangles = count / 3;
    for (uint64_t i = 0; i < triangles; ++i) {
        const uint64_t j = first + 3 * i;
        // During a bake, each triangle is tagged with its first vertex's bone entry.
        if (ctx->gbuffer != nullptr) ctx->tag = in.state->vertex_bone[j];
        const Vec3 p0 = placeVertex(in, j), p1 = placeVertex(in, j + 1), p2 = placeVertex(in, j + 2);
        // Culling uses the face normal of the placed corners, while shading uses vertex normals
        // rotated by the instance only.
        const Vec3 n = normalize(cross(p1 - p0, p2 - p0));
        if (dot(n, p0 - ctx->camera) > 0.0f) continue;
        const RasterVertex a{p0, math::quat::rotate(in.rot, in.state->vertex_nor[j].nor), vertexColor(in, j)};
        const RasterVertex b{p1, math::quat::rotate(in.rot, in.state->vertex_nor[j + 1].nor),
                             vertexColor(in, j + 1)};
        const RasterVertex c{p2, math::quat::rotate(in.rot, in.state->vertex_nor[j + 2].nor),
                             vertexColor(in, j + 2)};
        drawTriangle(*ctx, a, b, c, counters);
    }
}
}  // namespace

Vec3 placeModelVertex(const State& s, const model::Model& model, Vec3 pos, math::quat::Quat rot,
                      const Skeleton* pose, uint64_t v) {
    return placeVertex(Instance{&s, &model, pos, rot, pose, 0}, v);
}

// Uses its own counters and adds them to the totals when the draw is done.
void renderModel(RenderContext* ctx, const model::Model& model, Vec3 pos, math::quat::Quat rot,
                 const Skeleton* pose, uint8_t variant) {
    RenderCounters counters(ctx->state);
    renderModel(ctx, model, pos, rot, pose, variant, counters);
    counters.flush();
}

void renderModel(RenderContext* ctx, const model::Model& model, Vec3 pos, math::quat::Quat rot,
                 const Skeleton* pose, uint8_t variant, RenderCounters& counters) {
    const State& s = *ctx->state;
    const float radius = model.radius;
    // The occlusion test runs first; after it, instances under 0.3 pixels or beyond the far plane
    // are dropped, and NaN sizes are dropped too.
    const InstanceView view = viewInstance(*ctx, pos, radius);
    if (!occlusionVisible(*ctx, view, radius)) return;
    if (!(view.hm >= 0.3f) || !(view.t0 <= ctx->far)) return;
    counters.instances += 1;
    const float sl = lodS(ctx->lod_scale, model.lod_bias);
    const uint32_t ladder = lodLevel(view.hm, sl, model.resolution);
    // A bake always draws level 0, but the splat side still follows the distance-based level.
    const uint32_t level = ctx->gbuffer != nullptr ? 0 : ladder;
    const uint64_t side = splatSide(splatSize(view.nx, view.ny, sl, ladder));
    const uint64_t mesh = model.lods[level];
    if (mesh < kMeshCapacity) {
        uint64_t first = s.mesh_first[mesh], count = s.mesh_len[mesh];
        // The range is clamped so that first + count never passes the vertex capacity.
        if (first > kVertexCapacity) first = kVertexCapacity;
        if (count > kVertexCapacity - first) count = kVertexCapacity - first;
        // Variants 1 and 2 choose a fixed colour for the whole model, and every other value keeps
        // the vertex colours.
        const uint16_t fixed = variant == 1 ? 0x001F : variant == 2 ? 0x7FFF : 0;
        const Instance in{&s, &model, pos, rot, pose, fixed};
        if (s.mesh_type[mesh] == mesh::MeshType::Points) {
            // The splat weight is the projected size, capped at 1.
            const float w = view.hm < 1.0f ? view.hm : 1.0f;
            drawPoints(*ctx, in, first, count, side, w, counters);
        } else {
            drawTriangles(ctx, in, first, count, counters);
        }
    }
}
