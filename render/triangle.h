#pragma once
// The triangle path below drawTriangle, shared with the terrain near mesh, which keeps the
// projection and shade of each unclipped corner for every triangle that uses it.
#include "render/render.h"

struct ScreenCorner {
    Vec3 position;
    Vec3 normal;
    uint16_t albedo;
    bool shaded;
    float d;       // view depth
    float sx, sy;  // screen position
    float inv_d;
    Rgb color;  // shaded and clamped to [0, 1], once `shaded`
};

// Depth of a corner and, when it lies in front of the near plane, its screen position.
void prepareCorner(const RenderContext& ctx, ScreenCorner& c);
// Projects d into sx, sy, inv_d only (d already set).
void projectCorner(const RenderContext& ctx, ScreenCorner& c);
// Screen test, count, shading and scan of one output triangle whose corners are projected.
void fillTriangle(const RenderContext& ctx, ScreenCorner& a, ScreenCorner& b, ScreenCorner& c,
                  RenderCounters& counters);
// The clip point on the edge from x (behind the near plane) to y (in front), depth prepared.
ScreenCorner clipPoint(const RenderContext& ctx, const ScreenCorner& x, const ScreenCorner& y);
