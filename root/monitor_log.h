#pragma once
#include "game/log.h"
#include "platform/window/window.h"

namespace root {

// One info line: "| " and the monitor record field by field.
void logMonitor(Logger& log, const xwindow::Monitor& m);

}  // namespace root
