#pragma once
#include <cstdint>

#include "platform/audio/audio.h"

namespace audio {

// A sound file decoded to 16-bit mono at the file's own rate. Freed with freePcm.
struct MonoPcm {
    int16_t* samples;  // malloc'd
    uint64_t frames;
    uint32_t rate;
};

inline constexpr uint64_t kMaxDecodedFrames = uint64_t(1) << 24;
inline constexpr int kMaxFileChannels = 16;
inline constexpr int kMaxFileRate = 384000;

// Decodes a WAV file, averaging its channels into one. A missing file gives fileNotFound; an
// unreadable, malformed or oversized one, or one of another format, invalidFile. An empty file gives one
// silent frame, so it plays and ends at once. On failure `reason` (when given) points to a
// static text saying why: the system's or libsndfile's own words where they have them.
Code decodeMono(const char* path, MonoPcm& out, const char** reason = nullptr);
void freePcm(MonoPcm& pcm);

}  // namespace audio
