#include <cstdlib>

#include "platform/window/window_internal.h"

namespace xwindow {

void* layerAlloc(size_t bytes) { return std::calloc(1, bytes); }

void layerFree(void* block) { std::free(block); }

}  // namespace xwindow
