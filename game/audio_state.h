#pragma once
// The game's audio record, reached through State.audio: the engine, the group every sound
// plays in, the two ambient loops and the effect slots. Made once by create, never freed.
#include <cstdint>
#include <type_traits>

#include "platform/audio/audio.h"

inline constexpr uint32_t kEffectSlotCount = 20;

// A byte slice that is also zero-terminated after its `len` bytes.
struct PathSlice {
    const char* ptr;
    uint64_t len;
};

struct AmbientLoop {
    PathSlice path;
    audio::Sound sound;
};

struct EffectSlot {
    audio::Sound sound;
    uint8_t in_use;  // 1 while an effect holds the slot
};

struct AudioState {
    audio::Engine engine;
    audio::Group group;
    AmbientLoop forest;
    AmbientLoop wind;
    EffectSlot effects[kEffectSlotCount];
    audio::PathSet warned_paths;  // effect files already named in a warning
};

// Zero everywhere except the two loop paths; every AudioState starts as a copy of it.
inline constexpr AudioState kAudioStateImage = [] {
    AudioState a{};
    a.forest.path = {"src/data/snd/forest.wav", 23};
    a.wind.path = {"src/data/snd/wind.wav", 21};
    return a;
}();
static_assert(sizeof(AudioState) == 3312 && alignof(AudioState) == 8);
static_assert(std::is_trivially_destructible_v<AudioState>);
