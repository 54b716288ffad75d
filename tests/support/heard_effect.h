#pragma once
// Sound effects a step of the tick plays, heard through the fake audio backend: the audio of a
// test State started on a fresh fake backend, and the first effect it was told to play.
#include <string>

#include "game/audio_state.h"
#include "game/math.h"
#include "game/state.h"
#include "tests/support/fake_audio_backend.h"
#include "world/create.h"

// One fake backend per test binary, made fresh here, with the State's audio started on it and
// the start-up calls forgotten.
inline audio::FakeBackend& freshFakeAudio(State& s) {
    static audio::FakeBackend* fake = new audio::FakeBackend{};
    *fake = audio::FakeBackend{};
    Result<AudioState*> started = startAudio(fake->backend());
    s.audio = started ? *started : nullptr;
    fake->clearCalls();
    return *fake;
}

struct HeardEffect {
    std::string path;  // empty when nothing was loaded
    Vec3 at;           // relative to the camera
    float volume;
    float pitch;
};

inline HeardEffect firstEffect(const audio::FakeBackend& f) {
    HeardEffect heard{};
    if (const audio::Call* c = f.find(audio::Op::soundInitFromFile)) heard.path = c->path;
    if (const audio::Call* c = f.find(audio::Op::soundSetPosition))
        heard.at = {c->value[0], c->value[1], c->value[2]};
    if (const audio::Call* c = f.find(audio::Op::soundSetVolume)) heard.volume = c->value[0];
    if (const audio::Call* c = f.find(audio::Op::soundSetPitch)) heard.pitch = c->value[0];
    return heard;
}
