#pragma once
// The hook through which a worker runs one work item of a job.
#include <cstdint>

struct RenderContext;

// Start-up installs the renderer's runner before the workers start; tests put their own
// function here to watch the items the workers run.
using JobItemRunner = void (*)(RenderContext* ctx, uint32_t item);
extern JobItemRunner jobItemRunner;
