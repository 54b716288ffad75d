// Stand-in until the frame update lands: keeps the silent audio device moving.
#include "sim/frame.h"

#include "game/audio_state.h"
#include "game/state.h"

Status frame(State& s, window::WindowBuffer&) {
    uint64_t now = realtimeMicros();
    double seconds = now > s.last_frame_us ? double(now - s.last_frame_us) * 1e-6 : 0.0;
    s.last_frame_us = now;
    if (s.audio != nullptr) audio::engineUpkeep(s.audio->engine, seconds);
    return {};
}
