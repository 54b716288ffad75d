/*
 * Routes every window-layer block through replaceable hooks; until setAllocation is called, calloc
 * serves, so blocks come back zero-filled, and free releases them.
 */
#include <cstdlib>

#include "platform/window/window_internal.h"

namespace xwindow {
namespace {

void* zeroFilledBlock(size_t bytes) { return std::calloc(1, bytes); }

Allocation hooks = {zeroFilledBlock, std::free};

}  // namespace

void setAllocation(Allocation given) { hooks = given; }

void* layerAlloc(size_t bytes) { return hooks.alloc(bytes); }

void layerFree(void* block) { hooks.free(block); }

}  // namespace xwindow
