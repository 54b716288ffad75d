#pragma once
// Shared picture access. Every access is atomic; a pixel's depth test and its two writes are
// one step for the other workers, so no update is lost: the writer holds the pixel by swapping
// its depth for a marker no drawing ever stores, writes the colour, then releases the pixel by
// storing the new depth. Rejected fragments cost one plain load, written ones one swap.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "render/render.h"

// A NaN: a depth that passed a test is never one, so no drawing stores it. Read as a depth it
// compares false, so tests of the form "stored > limit" must first ask pixelHeld.
inline constexpr uint32_t kHeldDepthBits = 0x7FC0'4E1Du;
inline bool pixelHeld(float stored) { return std::bit_cast<uint32_t>(stored) == kHeldDepthBits; }

inline float loadDepth(const RenderContext& ctx, uint64_t i) {
    return std::atomic_ref<float>(ctx.depth[i]).load(std::memory_order_relaxed);
}
// A stored depth that is greater than `limit`, or may be once its writer lets go.
inline bool depthMayExceed(const RenderContext& ctx, uint64_t i, float limit) {
    const float stored = loadDepth(ctx, i);
    return stored > limit || pixelHeld(stored);
}
inline uint16_t loadColor(const RenderContext& ctx, uint64_t i) {
    return std::atomic_ref<uint16_t>(ctx.color[i]).load(std::memory_order_relaxed);
}
inline void storeColor(const RenderContext& ctx, uint64_t i, uint16_t c) {
    std::atomic_ref<uint16_t>(ctx.color[i]).store(c, std::memory_order_relaxed);
}

// Writes depth d and the colour colorOf(stored colour) when the stored depth is greater than d.
// Depths only fall while jobs run, so a stored depth at or below d rejects without holding.
template <class ColorOf>
inline bool writeIfNearer(const RenderContext& ctx, uint64_t i, float d, ColorOf&& colorOf) {
    std::atomic_ref<float> depth(ctx.depth[i]);
    const float held = std::bit_cast<float>(kHeldDepthBits);
    float stored = depth.load(std::memory_order_relaxed);
    for (;;) {
        if (pixelHeld(stored)) {
            __builtin_ia32_pause();
            stored = depth.load(std::memory_order_relaxed);
            continue;
        }
        if (!(stored > d)) return false;
        if (depth.compare_exchange_weak(stored, held, std::memory_order_acquire, std::memory_order_relaxed)) break;
    }
    storeColor(ctx, i, colorOf(loadColor(ctx, i)));
    depth.store(d, std::memory_order_release);
    return true;
}
inline bool writeIfNearer(const RenderContext& ctx, uint64_t i, float d, uint16_t color) {
    return writeIfNearer(ctx, i, d, [color](uint16_t) { return color; });
}

// Nearest integer of v >= -0.25, halves to even, as a float; below 2^23 the sum with 2^23 rounds
// there in the default rounding mode, and from 2^23 on every float is an integer already.
inline float roundHalfEven(float v) {
    constexpr float kBig = 8388608.0f;
    return v < kBig ? (v + kBig) - kBig : v;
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
