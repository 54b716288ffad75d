#pragma once
// The start-up, loop and shut-down both programs share; what differs is a Program record.
#include <cstdint>

#include "root/app_state.h"

namespace xwindow {
struct GlBackend;
}

namespace root {

struct Program {
    uint32_t windowFlags;
    bool monitorSized;  // the window takes the primary monitor's mode size, else the frame's
    const xwindow::GlBackend* gl;
    void (*setUpPresentation)(AppState& app);
    void (*present)(AppState& app);
};

// The whole process after `main`: returns the exit status.
int runProgram(const Program& program);

}  // namespace root
