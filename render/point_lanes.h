#pragma once
// A model's points placed, culled and projected several at a time: each lane runs the scalar
// path's operations in its order, so every lane equals that path bit for bit.
#include <cstdint>

#include "render/render.h"
#include "render/shade_lanes.h"

struct PointLanes {
    static constexpr uint32_t capacity = 16;
    Vec3 p[capacity];                    // world position
    Vec3 n[capacity];                    // world normal
    float z[capacity];                   // view depth
    int64_t px[capacity], py[capacity];  // pixel, as pixelCoord gives it
    bool drawn[capacity];                // facing the camera and between the near and far planes
};

// Vertices first .. first + count - 1 (count at most the capacity) of an instance at `pos`
// turned by `rot`, without a pose.
void placePointLanes(SimdLevel level, const RenderContext& ctx, Vec3 pos, math::quat::Quat rot, uint64_t first,
                     uint32_t count, PointLanes& out);
