#pragma once
// The hook through which a worker runs one work item of a job.
#include <cstdint>

struct RenderContext;

// Kind 0 draws an actor, any other kind a terrain chunk. Tests put their own function here to
// watch the items the workers run.
using JobItemRunner = void (*)(RenderContext* ctx, uint32_t item);
extern JobItemRunner jobItemRunner;

void runRenderItem(RenderContext* ctx, uint32_t item);
