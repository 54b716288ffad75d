#include "game/alloc.h"
#include "platform/window/window_internal.h"

namespace xwindow {

// The window layer's blocks go through the allocation hooks (fresh pages, so zero-filled).
void* layerAlloc(size_t bytes) { return cAlloc(bytes); }

void layerFree(void* block) { cFree(block); }

}  // namespace xwindow
