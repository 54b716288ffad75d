/*
 * Wraps create and frame for the program root: a failed create gives null, and a frame's error
 * Status is dropped.
 */
#include "sim/entry.h"

#include "game/state.h"
#include "sim/frame.h"
#include "world/create.h"

State* game_create() {
    Result<State*> s = create();
    return s ? *s : nullptr;
}

uint16_t* game_frame(State* s, window::WindowBuffer* input) {
    static_cast<void>(frame(*s, *input));
    return s->framebuffer;
}
