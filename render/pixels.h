#pragma once
// Shared picture access. Every access is atomic; a pixel's depth test and its two writes are
// one step for the other writers, so no update is lost. Writers lock the screen tile of the
// pixels they write, so one locked instruction serves a whole splat or a triangle's run of
// pixels in a tile instead of one for each pixel. Readers never lock: depths only fall while
// jobs run, so a depth seen at or below a limit stays there.
#include <atomic>
#include <cstdint>

#include "render/render.h"

inline float loadDepth(const RenderContext& ctx, uint64_t i) {
    return std::atomic_ref<float>(ctx.depth[i]).load(std::memory_order_relaxed);
}
inline void storeDepth(const RenderContext& ctx, uint64_t i, float d) {
    std::atomic_ref<float>(ctx.depth[i]).store(d, std::memory_order_relaxed);
}
// Whether the stored depth is greater than `limit`; once false, it stays false.
inline bool depthMayExceed(const RenderContext& ctx, uint64_t i, float limit) { return loadDepth(ctx, i) > limit; }
inline uint16_t loadColor(const RenderContext& ctx, uint64_t i) {
    return std::atomic_ref<uint16_t>(ctx.color[i]).load(std::memory_order_relaxed);
}
inline void storeColor(const RenderContext& ctx, uint64_t i, uint16_t c) {
    std::atomic_ref<uint16_t>(ctx.color[i]).store(c, std::memory_order_relaxed);
}

// Square screen tiles, each behind one lock word on a cache line of its own. Pictures of any
// size share the table: tiles whose numbers meet modulo its size share a lock, which costs
// waiting but never correctness, since a writer holds one lock at a time.
inline constexpr uint32_t kTileShift = 5;
inline constexpr uint64_t kTileSide = uint64_t{1} << kTileShift;
inline constexpr uint64_t kTileLockRowSpan = 64;  // tile numbers per tile row
inline constexpr uint64_t kTileLockCount = 4096;

struct alignas(64) TileLock {
    uint32_t word;
};
extern TileLock tile_locks[kTileLockCount];

inline uint32_t* tileLockOf(uint64_t x, uint64_t y) {
    return &tile_locks[((y >> kTileShift) * kTileLockRowSpan + (x >> kTileShift)) % kTileLockCount].word;
}
// First pixel of the tile after the one holding coordinate v.
inline int64_t nextTileStart(int64_t v) { return (v | static_cast<int64_t>(kTileSide - 1)) + 1; }

// Takes a lock that another writer holds: spins briefly, then yields the CPU, so a holder that
// lost its CPU gets it back instead of the waiters burning their time slices.
void waitForTileLock(uint32_t* word);

// The one tile lock a writer holds, if any. Taking another lets go of the first, so no writer
// ever holds two and none can wait on another in a circle.
class TileHold {
public:
    TileHold() = default;
    TileHold(const TileHold&) = delete;
    TileHold& operator=(const TileHold&) = delete;
    ~TileHold() { release(); }

    bool holds(const uint32_t* word) const { return held_ == word; }
    void take(uint32_t* word) {
        if (word == held_) return;
        release();
        if (std::atomic_ref<uint32_t>(*word).exchange(1, std::memory_order_acquire) != 0) waitForTileLock(word);
        held_ = word;
    }
    void release() {
        if (held_ == nullptr) return;
        std::atomic_ref<uint32_t>(*held_).store(0, std::memory_order_release);
        held_ = nullptr;
    }

private:
    uint32_t* held_ = nullptr;
};

// Writes depth d and the colour colorOf(stored colour) at pixel (x, y) when the stored depth is
// greater than d, holding the pixel's tile in `hold`. A pixel of a tile not yet held is tested
// first without the lock: a rejection then costs no lock.
template <class ColorOf>
inline bool writeIfNearer(const RenderContext& ctx, TileHold& hold, uint64_t x, uint64_t y, float d,
                          ColorOf&& colorOf) {
    const uint64_t i = y * ctx.stride + x;
    uint32_t* lock = tileLockOf(x, y);
    if (!hold.holds(lock)) {
        if (!depthMayExceed(ctx, i, d)) return false;
        hold.take(lock);
    }
    if (!depthMayExceed(ctx, i, d)) return false;
    storeColor(ctx, i, colorOf(loadColor(ctx, i)));
    storeDepth(ctx, i, d);
    return true;
}
inline bool writeIfNearer(const RenderContext& ctx, TileHold& hold, uint64_t x, uint64_t y, float d,
                          uint16_t color) {
    return writeIfNearer(ctx, hold, x, y, d, [color](uint16_t) { return color; });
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
