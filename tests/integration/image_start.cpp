// Start-up as the programs run it (their process setup included, so a save past the file size
// limit fails instead of ending the process), with the asset strategy taken from the command
// line in place of the build's. With "save", one frame then asks for the state image, and the
// image written is read back through the start-up reader and its checks. Exit status 0 when all
// of it succeeds.
#include <cstdlib>
#include <cstring>

#include "game/log.h"
#include "game/state.h"
#include "root/process_setup.h"
#include "sim/frame.h"
#include "sim/input.h"
#include "world/create.h"
#include "world/on_init.h"
#include "world/state_image_reader.h"

namespace {

int failed(const char* what, Error e) {
    gameLog.info("| ", what, " failed: error.", errorName(e), "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const auto strategy = static_cast<uint8_t>(std::atoi(argv[1]));
    const bool save = argc > 2 && std::strcmp(argv[2], "save") == 0;
    root::raiseStackLimit();
    root::ignoreWriteSignals();
    const Result<State*> made = createBeforeInit(audio::defaultBackend());
    if (!made) return failed("create", made.error());
    State& s = **made;
    s.asset_mode = strategy;
    if (const Status r = on_init(s); !r) return failed("on_init", r.error());
    if (!save) return 0;

    auto* events = static_cast<window::WindowBuffer*>(pageAllocator().alloc(sizeof(window::WindowBuffer), 8));
    if (events == nullptr) return failed("events", Error::OutOfMemory);
    events->count = 1;
    events->items[0] = window::Event{key::kSave, 1, 0, 0.0f, 0.0f};
    if (const Status r = frame(s, *events); !r) return failed("frame", r.error());
    if (const Status r = image::loadBakedAssets(s, pageAllocator()); !r) return failed("read back", r.error());
    gameLog.info("| image read back\n");
    return 0;
}
