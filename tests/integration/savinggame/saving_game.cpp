// The real game, started with asset strategy 1 whatever the build's: it reads every asset from
// its file and writes the state image "baked.bin" at Step 10, through the programs' own root.
#include "game/state.h"
#include "sim/entry.h"
#include "sim/frame.h"
#include "world/create.h"
#include "world/on_init.h"

State* game_create() {
    Result<State*> s = createBeforeInit(audio::defaultBackend());
    if (!s) return nullptr;
    (*s)->asset_mode = 1;
    return on_init(**s) ? *s : nullptr;
}

uint16_t* game_frame(State* s, window::WindowBuffer* input) {
    static_cast<void>(frame(*s, *input));
    return s->framebuffer;
}
