/*
 * Per-worker render statistics are gathered in plain fields and added into the shared State totals
 * with atomic adds. The splat histogram holds a pending count for one side at a time.
 */
#include <atomic>

#include "render/render.h"

namespace {

void addCounter(uint64_t& field, uint64_t n) {
    // The add is skipped when there is nothing to add. Relaxed order is used because the add does
    // not order any other memory access.
    if (n != 0) std::atomic_ref<uint64_t>(field).fetch_add(n, std::memory_order_relaxed);
}

}  // namespace

RenderCounters::RenderCounters(State* s) : state(s), enabled(stats_enabled != 0.0f) {}

// The pending count belongs to the old side's bucket, so it is added there before the side
// changes.
void RenderCounters::switchHistogramSide(uint64_t side) {
    if (hist_count != 0) addCounter(state->splat_histogram[hist_side], hist_count);
    hist_side = side;
    hist_count = 0;
}

void RenderCounters::flush() {
    addCounter(state->stat_instances, instances);
    addCounter(state->stat_triangles, triangles);
    addCounter(state->stat_pixels, pixels);
    addCounter(state->stat_splats, splats);
    if (hist_count != 0) addCounter(state->splat_histogram[hist_side], hist_count);
    instances = triangles = pixels = splats = hist_count = 0;
    // The side is reset to all-ones and the count to zero, so the next flush adds nothing to the
    // histogram until a side is chosen again.
    hist_side = ~uint64_t{0};
}
