// One square splat: its on-screen pixels, the depth test and the fill.
#include <algorithm>

#include "render/pixels.h"
#include "render/render.h"
#include "render/shade_lanes.h"

// buffersFit is evaluated once here and then reused by every splat drawn through this target.
SplatTarget splatTarget(const RenderContext& ctx) { return {ctx, buffersFit(ctx)}; }

bool splatSquare(const SplatTarget& target, int64_t px, int64_t py, uint64_t side, SplatSquare& sq) {
    // Rejects negative centres, zero or oversized sides, and buffers that do not fit before any
    // pixel is touched.
    if (px < 0 || py < 0 || side == 0 || side > 1024 || !target.fits) return false;
    const RenderContext& ctx = target.ctx;
    auto width = static_cast<int64_t>(ctx.width), height = static_cast<int64_t>(ctx.height);
    auto s = static_cast<int64_t>(side);
    // The square starts half a side before the centre. For example, px = 10 with side 5 gives x0 =
    // 8 and x1 = 13.
    int64_t x0 = px - s / 2, y0 = py - s / 2;
    if (s <= 4) {
        // Sides 1 to 4 are drawn whole or not at all.
        if (x0 < 0 || y0 < 0 || x0 + s > width || y0 + s > height) return false;
        sq = {x0, x0 + s, y0, y0 + s};
        return true;
    }
    // Larger splats are clipped to the screen, and the square is empty when the clip leaves no
    // columns or rows.
    sq = {std::max<int64_t>(x0, 0), std::min(x0 + s, width), std::max<int64_t>(y0, 0), std::min(y0 + s, height)};
    return sq.x0 < sq.x1 && sq.y0 < sq.y1;
}

bool splatReaches(const RenderContext& ctx, const SplatSquare& sq, float t) {
    // Row-major scan that stops at the first pixel whose depth may still take this splat.
    for (int64_t y = sq.y0; y < sq.y1; ++y) {
        const uint64_t row = static_cast<uint64_t>(y) * ctx.stride;
        for (int64_t x = sq.x0; x < sq.x1; ++x)
            if (depthMayExceed(ctx, row + static_cast<uint64_t>(x), t)) return true;
    }
    return false;
}

namespace {
// The pixels of a square that lie in one tile. The tile's lock is taken at the first pixel the
// splat may take; pixels before it were rejected for good, since depths only fall.
void fillTilePart(const RenderContext& ctx, TileHold& hold, const SplatSquare& part, float t, uint16_t color) {
    bool locked = false;
    for (int64_t y = part.y0; y < part.y1; ++y) {
        const uint64_t row = static_cast<uint64_t>(y) * ctx.stride;
        for (int64_t x = part.x0; x < part.x1; ++x) {
            const uint64_t i = row + static_cast<uint64_t>(x);
            if (!depthMayExceed(ctx, i, t)) continue;
            if (!locked) {
                hold.take(tileLockOf(static_cast<uint64_t>(x), static_cast<uint64_t>(y)));
                locked = true;
                // The depth test is repeated once the lock is held, since another job may have
                // lowered this pixel's depth in between.
                if (!depthMayExceed(ctx, i, t)) continue;
            }
            storeColor(ctx, i, color);
            storeDepth(ctx, i, t);
        }
    }
}
}  // namespace

void fillSplat(const RenderContext& ctx, TileHold& hold, const SplatSquare& sq, uint64_t side, float t,
               uint16_t color, float w) {
    // A one-pixel splat with weight below full blends with the stored colour inside writeIfNearer
    // rather than overwriting it.
    if (side == 1 && w != 1.0f) {
        writeIfNearer(ctx, hold, static_cast<uint64_t>(sq.x0), static_cast<uint64_t>(sq.y0), t,
                      [&](uint16_t stored) { return blendColor555(color, stored, w); });
        return;
    }
    // Tile by tile, so that each tile's lock is taken once.
    for (int64_t ty = sq.y0; ty < sq.y1; ty = nextTileStart(ty)) {
        // Each tile band is clipped to the square, so the parts passed to fillTilePart never leave
        // it.
        const int64_t ty_end = std::min(nextTileStart(ty), sq.y1);
        for (int64_t tx = sq.x0; tx < sq.x1; tx = nextTileStart(tx))
            fillTilePart(ctx, hold, {tx, std::min(nextTileStart(tx), sq.x1), ty, ty_end}, t, color);
    }
}

void fillSplat(const RenderContext& ctx, const SplatSquare& sq, uint64_t side, float t, uint16_t color, float w) {
    // A fresh TileHold for a single fill, for callers that hold no tile.
    TileHold hold;
    fillSplat(ctx, hold, sq, side, t, color, w);
}

void drawSplat(const RenderContext& ctx, int64_t px, int64_t py, float t, uint16_t color, uint64_t side, float w,
               RenderCounters& counters) {
    // A splat of one fixed colour, through the same drawShadedSplat path as the shaded splats.
    drawShadedSplat(splatTarget(ctx), px, py, t, side, w, counters, [color] { return color; });
}

void ShadedSplats::flush() {
    uint16_t colors[ShadeLanes::kCapacity];
    // The whole queue is shaded at the current level, and the colours come back indexed like
    // `queued`.
    shadeLanes(target.ctx, lanes, colors);
    TileHold hold;
    // The splats are filled in queue order with one shared hold; an empty queue shades and fills
    // nothing.
    for (uint32_t k = 0; k < lanes.count; ++k)
        fillSplat(target.ctx, hold, queued[k].square, queued[k].side, queued[k].t, colors[k], queued[k].w);
    // Resetting the count lets the next draw start a new queue at lane 0.
    lanes.count = 0;
}
