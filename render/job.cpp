#include "render/job.h"

#include "render/render.h"

void runRenderItem(RenderContext* ctx, uint32_t item) {
    const uint64_t index = item >> 8;
    if ((item & 0xFFu) != 0)
        renderTerrainChunk(ctx, index);
    else
        renderActor(ctx, index);
}
