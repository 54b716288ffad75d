/*
 * Runs the game under a window. It prepares the process, creates the game, takes AppState from the
 * page allocator and opens the window and surface. It then loops through gathering input,
 * game_frame, conversion and present until the window should close. The Program supplies the
 * window flags, the sizing choice, the GL backend and the two presentation hooks, which are the
 * only places the two mains differ.
 */
#include "root/program.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/alloc.h"
#include "game/error.h"
#include "game/log.h"
#include "game/state.h"
#include "root/convert.h"
#include "root/monitor_log.h"
#include "root/process_setup.h"
#include "root/translate.h"
#include "sim/entry.h"

namespace root {
namespace {

// Builds the line in a fixed stack buffer and writes it straight to fd 2, so no allocation is
// needed after memory has run out. The name is cut to leave room for the newline.
void reportOutOfMemory() {
    const char* name = errorName(Error::OutOfMemory);
    char line[64] = "error: ";
    size_t len = std::strlen(line);
    size_t nameLen = std::min(std::strlen(name), sizeof line - len - 1);
    std::memcpy(line + len, name, nameLen);
    len += nameLen;
    line[len++] = '\n';
    ssize_t written = write(2, line, len);
    (void)written;
}

[[noreturn]] void failStartup(const char* message) {
    rootLog.info(message);
    std::exit(1);
}

void initWindow(AppState& app, const Program& program) {
    rootLog.info("| RGFW init\n");
    xwindow::setAllocation({cAlloc, cFree});
    app.frames = 0;
    std::memset(&app.events, 0, sizeof app.events);
    rootLog.info("| RGFW createWindow\n");
    xwindow::Monitor monitor = xwindow::primaryMonitor();
    logMonitor(rootLog, monitor);
    // Programs that are not monitor-sized open at the frame size, which keeps the X11 blit at 1:1.
    app.width = program.monitorSized ? monitor.mode.w : static_cast<int32_t>(kFrameWidth);
    app.height = program.monitorSized ? monitor.mode.h : static_cast<int32_t>(kFrameHeight);
    app.window = xwindow::createWindow("Quillmoor", 0, 0, app.width, app.height, program.windowFlags, program.gl);
    if (!app.window) failStartup("| Failed to create window\n");
    app.surface =
        xwindow::createSurface(app.pixels, static_cast<int32_t>(kFrameWidth), static_cast<int32_t>(kFrameHeight));
    if (!app.surface) failStartup("| Failed to create surface\n");
    xwindow::captureMouse(app.window);
    xwindow::showMouse(app.window, false);
    program.setUpPresentation(app);
    rootLog.info("| RGFW init done\n");
}

bool nextWindowEvent(void* window, xwindow::Event* out) {
    return xwindow::checkEvent(static_cast<xwindow::Window*>(window), out);
}

void runIteration(AppState& app, State* state, const Program& program) {
    // When gatherInput returns true, the window is marked to close, but this iteration still
    // renders and presents one more frame.
    if (gatherInput({app.window, nextWindowEvent}, app.events)) xwindow::setShouldClose(app.window, true);
    const uint16_t* frame = game_frame(state, &app.events);
    rootLog.debug("| RGFW frame ", app.frames, "\n");
    // Cleared only after game_frame has read the events, so the next gather starts from an empty
    // buffer.
    app.events.count = 0;
    convertFrame(frame, app.pixels, kFramePixels);
    program.present(app);
    app.frames += 1;
}

void shutDown(AppState& app) {
    if (app.surface) xwindow::freeSurface(app.surface);
    if (app.window) xwindow::closeWindow(app.window);
    rootLog.info("| RGFW cleanup\n");
}

}  // namespace

int runProgram(const Program& program) {
    raiseStackLimit();
    ignoreWriteSignals();
    State* state = game_create();
    if (!state) {
        rootLog.info("| Cannot create game\n");
        return 1;  // a failed start is not a normal end
    }
    // Allocated rather than placed on the stack: AppState is about 912 KiB, mostly the RGBA
    // staging picture.
    auto* app = static_cast<AppState*>(pageAllocator().alloc(sizeof(AppState), alignof(AppState)));
    if (!app) {
        reportOutOfMemory();
        return 1;
    }
    initWindow(*app, program);
    while (!xwindow::shouldClose(app->window)) runIteration(*app, state, program);
    shutDown(*app);
    return 0;
}

}  // namespace root
