#pragma once
// A backend that plays nothing and records every call, for tests of the code that drives the
// audio layer. Sounds "play" until endOneShots() says the non-looping ones are done.
#include <cstdint>

#include "platform/audio/audio.h"

namespace audio {

enum class Op : uint8_t {
    engineInit,
    engineUpkeep,
    groupInit,
    groupSetVolume,
    soundInitFromFile,
    soundStart,
    soundSetVolume,
    soundSetPitch,
    soundSetPosition,
    soundSetAttenuationModel,
    soundSetPositioning,
    soundSetMinDistance,
    soundSetMaxDistance,
    soundSetLooping,
    soundAtEnd,
    soundUninit,
};
const char* opName(Op op);

struct Call {
    Op op;
    const void* object;  // the engine, group or sound record
    char path[64];       // soundInitFromFile only, cut to fit
    float value[3];      // volume, pitch, distance, position, upkeep seconds
    int64_t number;      // flags, model, positioning, looping, result
};

inline constexpr uint32_t kFakeCallCapacity = 1024;
inline constexpr uint32_t kFakeVoiceCapacity = 64;
inline constexpr uint32_t kFakeFailPaths = 4;

struct FakeVoice {
    uint8_t used, started, looping, ended, fails_start;
};

struct FakeBackend {
    Call calls[kFakeCallCapacity];
    uint32_t call_count;
    uint32_t calls_dropped;
    FakeVoice voices[kFakeVoiceCapacity];

    // Outcomes the test chooses.
    Code engine_result;
    Code group_result;
    uint8_t engine_silent;
    const char* fail_paths[kFakeFailPaths];  // soundInitFromFile fails with fileNotFound
    const char* fail_start_path;             // soundStart of a sound from this path fails

    Backend backend();
    void clearCalls();
    uint32_t count(Op op) const;
    const Call* find(Op op, uint32_t nth = 0) const;  // the nth call of that kind, or null
    void endOneShots();                               // every started, non-looping voice reaches its end
    const FakeVoice* voiceOf(const Sound& sound) const;
};

}  // namespace audio
