// Where an instance lands on the screen: its view, the occlusion test and the LOD ladder.
#include <cmath>

#include "render/pixels.h"
#include "render/render.h"

// hm is the radius's projected height in pixels; for example, radius 1, scale 1.732, height 360
// and distance 100 give about 6.2. nx and ny divide by the view depth t0.
InstanceView viewInstance(const RenderContext& ctx, Vec3 centre, float radius) {
    Vec3 d = centre - ctx.camera;
    InstanceView v;
    v.dist = length(d);
    v.t0 = dot(ctx.forward, d);
    v.nx = ctx.ndc_scale_x * dot(ctx.right, d) / v.t0;
    v.ny = ctx.ndc_scale_y * dot(ctx.up, d) / v.t0;
    v.hm = radius * ctx.ndc_scale_y * ctx.height_f / v.dist;
    return v;
}

bool occlusion_test = true;

bool occlusionVisible(const RenderContext& ctx, const InstanceView& v, float radius) {
    // Instances 70 pixels or taller, those with a NaN size, those drawn during a G-buffer bake,
    // and all instances when the test is off count as visible without a depth check.
    if (!(v.hm < 70.0f) || ctx.gbuffer != nullptr || !occlusion_test) return true;
    int64_t n = v.hm > 0.0f ? static_cast<int64_t>(v.hm) : 0;
    int64_t half = n / 2;
    int64_t px = pixelCoord(ctx.center_x * v.nx + ctx.center_x);
    int64_t py = pixelCoord(ctx.center_y - ctx.center_y * v.ny);
    auto w = static_cast<int64_t>(ctx.width), h = static_cast<int64_t>(ctx.height);
    // A square that reaches the picture edge counts as visible, because part of it may lie outside
    // the depth buffer.
    if (px <= half || px + half >= w || py <= half || py + half >= h) return true;
    // An instance smaller than a pixel that lies fully inside the picture is treated as hidden.
    if (n == 0) return false;
    if (!buffersFit(ctx)) return true;
    // The sphere's nearest depth: a single pixel whose depth may lie beyond it makes the instance
    // visible.
    float limit = v.t0 - radius;
    for (int64_t y = py - half; y < py - half + n; ++y) {
        uint64_t row = static_cast<uint64_t>(y) * ctx.stride;
        for (int64_t x = px - half; x < px - half + n; ++x)
            if (depthMayExceed(ctx, row + static_cast<uint64_t>(x), limit)) return true;
    }
    return false;
}

float lodS(float lod_scale, float bias) {
    float p = lod_scale * bias;
    return p > 1.0f ? p : 1.0f;
}

// Each level halves the threshold; for example, s 1.5 and resolution 64 give hh 76.8, so hm 10
// lies between 9.6 and 19.2 and gives level 3.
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

// The size grows with the distance from the screen centre, is capped at 50, and gains one pixel at
// level 1.
float splatSize(float nx, float ny, float s, uint32_t level) {
    float sum = std::fabs(nx) + std::fabs(ny);
    float m = sum > 1.0f ? sum : 1.0f;
    float f = m * s;
    f = f < 50.0f ? f : 50.0f;
    if (level == 1) f += 1.0f;
    return f;
}

// NaN and values below 1 give 1, values above 51 give 51, and the rest round to the nearest
// integer, ties to even.
uint64_t splatSide(float f) {
    if (!(f >= 1.0f)) return 1;
    if (f > 51.0f) return 51;
    return static_cast<uint64_t>(__builtin_roundevenf(f));
}
