#pragma once
// Shared picture access. Workers race for pixels without locks; each access is a relaxed atomic
// load or store (a plain move on x86), so a race loses an update but is never undefined.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "render/render.h"

inline float loadDepth(const RenderContext& ctx, uint64_t i) {
    return std::atomic_ref<float>(ctx.depth[i]).load(std::memory_order_relaxed);
}
inline void storeDepth(const RenderContext& ctx, uint64_t i, float d) {
    std::atomic_ref<float>(ctx.depth[i]).store(d, std::memory_order_relaxed);
}
inline uint16_t loadColor(const RenderContext& ctx, uint64_t i) {
    return std::atomic_ref<uint16_t>(ctx.color[i]).load(std::memory_order_relaxed);
}
inline void storeColor(const RenderContext& ctx, uint64_t i, uint16_t c) {
    std::atomic_ref<uint16_t>(ctx.color[i]).store(c, std::memory_order_relaxed);
}

// Nearest integer of v >= -0.25, halves to even, as a float; below 2^23 the sum with 2^23 rounds
// there in the default rounding mode, and from 2^23 on every float is an integer already.
inline float roundHalfEven(float v) {
    constexpr float big = 8388608.0f;
    return v < big ? (v + big) - big : v;
}

// Nearest pixel of a screen coordinate, halves to even; -1 when the value is below -0.25, not
// a number or too large to be a pixel.
inline int64_t pixelCoord(float v) {
    if (!(v >= -0.25f) || v >= 1.0e9f) return -1;
    return static_cast<int64_t>(roundHalfEven(v));
}

// Both buffers hold every pixel of width x height at the context's stride.
inline bool buffersFit(const RenderContext& ctx) {
    if (ctx.width == 0 || ctx.height == 0) return false;
    if (ctx.width > ctx.stride || ctx.height > (uint64_t{1} << 20) || ctx.stride > (uint64_t{1} << 20))
        return false;
    uint64_t need = (ctx.height - 1) * ctx.stride + ctx.width;
    return ctx.color.data() && ctx.depth.data() && ctx.color.size() >= need && ctx.depth.size() >= need;
}
