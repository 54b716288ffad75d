/*
 * Dispatches a packed work item to the terrain or actor renderer and prefetches that item's first
 * records. The upper 24 bits hold the index and the low byte holds the kind.
 */
#include "render/job.h"

#include "render/render.h"

void runRenderItem(RenderContext* ctx, uint32_t item) {
    const uint64_t index = item >> 8;
    if ((item & 0xFFu) != 0)
        renderTerrainChunk(ctx, index);
    else
        renderActor(ctx, index);
}

void prefetchRenderItem(RenderContext* ctx, uint32_t item) {
    const uint64_t index = item >> 8;
    const State& s = *ctx->state;
    if ((item & 0xFFu) != 0) {
        // Out-of-range indices are skipped, so no address past the table is formed.
        if (index < map::kChunkCount) __builtin_prefetch(&s.map.chunks.data[index]);
        return;
    }
    // An actor's records are spread over six per-slot arrays, each fetched at its slot.
    if (index >= kActorCapacity) return;
    __builtin_prefetch(&s.pos[index]);
    __builtin_prefetch(&s.rot[index]);
    __builtin_prefetch(&s.actor_model[index]);
    __builtin_prefetch(&s.meta[index]);
    __builtin_prefetch(&s.res[index]);
    __builtin_prefetch(&s.inv[index]);
}
