/*
 * Decodes a sound file into one channel of 16-bit samples. decodeMono checks that the path is a
 * regular file, opens it with libsndfile and accepts only WAV or WAVEX files whose channel count,
 * rate and length lie within the limits. readMono then averages each frame's channels into the
 * output. The caller owns the samples and releases them with freePcm.
 */
#include "platform/audio/decode.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace audio {

namespace {

constexpr int kChunkFrames = 512;

// Reads at most the frame count the header gives, in chunks of 512 frames, and stops early on a
// short or failed read.
Code readMono(SNDFILE* file, const SF_INFO& info, MonoPcm& out) {
    uint64_t capacity = uint64_t(info.frames);
    if (capacity == 0) capacity = 1;
    auto* samples = static_cast<int16_t*>(std::calloc(capacity, sizeof(int16_t)));
    if (samples == nullptr) return Code::outOfMemory;

    // The sanity check has already capped channels at kMaxFileChannels, so a full chunk always
    // fits.
    int16_t chunk[kChunkFrames * kMaxFileChannels];
    const int channels = info.channels;
    uint64_t frames = 0;
    while (frames < capacity) {
        uint64_t want = capacity - frames < kChunkFrames ? capacity - frames : kChunkFrames;
        sf_count_t got = sf_readf_short(file, chunk, sf_count_t(want));
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            int32_t sum = 0;
            for (int c = 0; c < channels; ++c) sum += chunk[f * channels + c];
            // Integer average truncated toward zero: stereo samples 100 and -51 sum to 49, stored
            // as 24.
            samples[frames + uint64_t(f)] = int16_t(sum / channels);
        }
        frames += uint64_t(got);
    }
    out.samples = samples;
    // A file shorter than its header claims plays what it holds (at least one silent frame).
    out.frames = frames == 0 ? 1 : frames;
    out.rate = uint32_t(info.samplerate);
    return Code::ok;
}

}  // namespace

Code decodeMono(const char* path, MonoPcm& out, const char** reason) {
    // Cleared first, so a failed decode leaves an empty record that freePcm accepts.
    out = MonoPcm{};
    const char* unused;
    // Binds to the caller's slot or a local, so the assignments below need no null test.
    const char*& why = reason != nullptr ? *reason : unused;
    why = nullptr;
    struct stat st;
    if (stat(path, &st) != 0) {
        why = std::strerror(errno);
        return Code::fileNotFound;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return Code::invalidFile;
    }

    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        why = sf_strerror(nullptr);
        return Code::invalidFile;
    }
    const int type = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX;
    bool sane = info.channels >= 1 && info.channels <= kMaxFileChannels && info.samplerate >= 1 &&
                info.samplerate <= kMaxFileRate && info.frames >= 0 && uint64_t(info.frames) <= kMaxDecodedFrames;
    Code code = wav && sane ? readMono(file, info, out) : Code::invalidFile;
    if (!sane) why = "channel count, rate or length out of range";
    // Later reasons override earlier ones, so a non-WAV file reports that even when out of range.
    if (!wav) why = "not a WAV file";
    if (code == Code::outOfMemory) why = "out of memory";
    sf_close(file);
    return code;
}

void freePcm(MonoPcm& pcm) {
    std::free(pcm.samples);
    pcm = MonoPcm{};
}

}  // namespace audio
