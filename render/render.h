#pragma once
// The two render jobs and the drawing helpers they share.
#include <cstdint>

#include "render/context.h"

// The two jobs a worker runs for the items of a frame; the bake calls renderActor directly.
void renderActor(RenderContext* ctx, uint64_t actor);
void renderTerrainChunk(RenderContext* ctx, uint64_t chunk);

// Decodes a 5-bit colour channel: entry v is v / 31.
extern const float channel_levels[32];

struct Rgb {
    float r, g, b;
};

inline Rgb decode555(uint16_t c) {
    return {channel_levels[c & 31], channel_levels[(c >> 5) & 31], channel_levels[(c >> 10) & 31]};
}

// A shaded channel stored as 0 below 0, else floor(31 * min(c, 1)); a NaN stores 0.
inline uint32_t quantizeChannel(float c) {
    if (!(c > 0.0f)) return 0;
    if (c >= 1.0f) return 31;
    return static_cast<uint32_t>(31.0f * c);
}

inline uint16_t encode555(Rgb c) {
    return static_cast<uint16_t>(quantizeChannel(c.r) + 32 * quantizeChannel(c.g) + 1024 * quantizeChannel(c.b));
}

// Side-1 coverage blend of a new colour `a` over a stored colour `b` with weight `t` of a.
uint16_t blendColor555(uint16_t a, uint16_t b, float t);

// Statistics of one work item, added to the State's counters once, by flush().
struct RenderCounters {
    State* state;
    bool enabled;  // stats_enabled was not 0 when the item started
    uint64_t instances = 0;
    uint64_t triangles = 0;
    uint64_t pixels = 0;
    uint64_t splats = 0;
    uint64_t hist_side = ~uint64_t{0};  // the side whose splats hist_count holds
    uint64_t hist_count = 0;

    explicit RenderCounters(State* s);
    void countSplat(uint64_t side) {
        splats += 1;
        pixels += side * side;
        if (side > 99) return;
        if (side != hist_side) switchHistogramSide(side);
        hist_count += 1;
    }
    void switchHistogramSide(uint64_t side);
    void flush();
};

// Projection of a world point through the context's camera.
struct Projected {
    float t;   // view depth
    float sx;  // screen position
    float sy;
};
// The one screen projection: the offset d of a point from the camera, at its view depth t.
inline Projected projectOffset(const RenderContext& ctx, Vec3 d, float t) {
    return {t, ctx.center_x + ctx.focal_x * dot(ctx.right, d) / t,
            ctx.center_y - ctx.focal_y * dot(ctx.up, d) / t};
}
inline Projected project(const RenderContext& ctx, Vec3 p) {
    const Vec3 d = p - ctx.camera;
    return projectOffset(ctx, d, dot(ctx.forward, d));
}

// Instance set-up shared by terrain chunks and models.
struct InstanceView {
    float dist;  // Euclidean distance of the centre from the camera
    float t0;    // view depth of the centre
    float nx, ny;
    float hm;  // projected diameter in pixels
};
InstanceView viewInstance(const RenderContext& ctx, Vec3 centre, float radius);
bool occlusionVisible(const RenderContext& ctx, const InstanceView& v, float radius);
// Off only in tests: every object then counts as visible, so the picture no longer depends on
// the order in which the workers draw.
extern bool occlusion_test;
float lodS(float lod_scale, float bias);
uint32_t lodLevel(float hm, float s, uint64_t resolution);
float splatSize(float nx, float ny, float s, uint32_t level);
uint64_t splatSide(float f);

// Lighting. The direction towards the sun, the same at every hour.
inline constexpr Vec3 kSunDirection{0.0f, 0.21693046f, -0.97618705f};
inline constexpr Vec3 kSunTravel = -kSunDirection;  // the way the sunlight travels
float sunVisibility(const map::Map& m, float x, float z, float height);
float sampleFbm(const map::Map& m, float x, float z);
Rgb hsvToRgb(Rgb hsv);
Rgb addPointLights(const RenderContext& ctx, Vec3 p, Rgb light);
// What a listed slot lights with: its kind's light, or the torch's when it holds a light item.
LightRecord lightRecord(const State& s, uint32_t slot);
Rgb shadeVertex(const RenderContext& ctx, Vec3 p, Vec3 n, float t, Rgb albedo);
// shadeVertex with the fog inputs given apart: the fog depth, and the fog colour weight
// 0.5 + 0.5 * fog_dy / fog_t0 (the terrain's far samples push their fog depth back).
Rgb shadeWithFog(const RenderContext& ctx, Vec3 p, Vec3 n, Rgb albedo, float fog_t, float fog_dy, float fog_t0);

// One corner of a world-space triangle.
struct RasterVertex {
    Vec3 position;
    Vec3 normal;
    uint16_t albedo;
};

// Clips against the near plane, shades the corners and fills the counter-clockwise triangle.
void drawTriangle(const RenderContext& ctx, const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                  RenderCounters& counters);

// One square splat of side `side`, depth-tested pixel by pixel; px/py of -1 are off screen.
void drawSplat(const RenderContext& ctx, int64_t px, int64_t py, float t, uint16_t color, uint64_t side, float w,
               RenderCounters& counters);

// The picture that an object's splats go into, checked once per object.
struct SplatTarget {
    const RenderContext& ctx;
    bool fits;  // both buffers hold every pixel of the context's width and height
};
SplatTarget splatTarget(const RenderContext& ctx);

// The on-screen pixels of a splat's square by the side rules; false when it draws nothing.
struct SplatSquare {
    int64_t x0, x1, y0, y1;
};
bool splatSquare(const SplatTarget& target, int64_t px, int64_t py, uint64_t side, SplatSquare& sq);
// Whether some stored depth of the square is greater than t.
bool splatReaches(const RenderContext& ctx, const SplatSquare& sq, float t);
void fillSplat(const RenderContext& ctx, const SplatSquare& sq, uint64_t side, float t, uint16_t color, float w);
// The same, keeping the tile lock that `hold` ends with for the caller's next splat.
class TileHold;
void fillSplat(const RenderContext& ctx, TileHold& hold, const SplatSquare& sq, uint64_t side, float t,
               uint16_t color, float w);

// Counts the splat and finds its square: true when some pixel of it may take the splat.
inline bool splatMayShow(const SplatTarget& target, int64_t px, int64_t py, float t, uint64_t side,
                         RenderCounters& counters, SplatSquare& sq) {
    if (counters.enabled) counters.countSplat(side);
    return splatSquare(target, px, py, side, sq) && splatReaches(target.ctx, sq, t);
}

// drawSplat whose colour comes from `shade`, called only when some pixel of the square would
// take it: a splat that is off screen or hidden everywhere is counted but never shaded.
template <class Shade>
void drawShadedSplat(const SplatTarget& target, int64_t px, int64_t py, float t, uint64_t side, float w,
                     RenderCounters& counters, Shade&& shade) {
    SplatSquare sq;
    if (splatMayShow(target, px, py, t, side, counters, sq)) fillSplat(target.ctx, sq, side, t, shade(), w);
}

// Terrain and models.
void drawNearMesh(const RenderContext& ctx, uint64_t chunk, RenderCounters& counters);
void renderModel(RenderContext* ctx, const model::Model& model, Vec3 pos, math::quat::Quat rot,
                 const Skeleton* pose, uint8_t variant);
// The same, counting into the caller's item counters.
void renderModel(RenderContext* ctx, const model::Model& model, Vec3 pos, math::quat::Quat rot,
                 const Skeleton* pose, uint8_t variant, RenderCounters& counters);

// World position of vertex v of an instance, skinned by `pose` when it is not null.
Vec3 placeModelVertex(const State& s, const model::Model& model, Vec3 pos, math::quat::Quat rot,
                      const Skeleton* pose, uint64_t v);
