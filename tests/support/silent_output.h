#pragma once
// What the audio layer's silent device plays, rendered and measured: the root mean square of its
// 16-bit stereo output over a stretch of time, for both channels together and for each alone.
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdint>

#include "platform/audio/audio.h"

struct OutputLevel {
    double both, left, right;
};

// `seconds` of output rendered after `settle` seconds that let gain changes ramp in.
inline OutputLevel silentOutput(audio::Engine& e, double settle, double seconds) {
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(e.render);
    auto* device = static_cast<ALCdevice*>(e.device);
    constexpr int kFrames = 1024;
    static int16_t block[kFrames * 2];
    const auto blocks = [&](double s) { return int(s * e.sample_rate / kFrames); };
    for (int b = 0; b < blocks(settle); ++b) render(device, block, kFrames);
    double sum[2] = {0.0, 0.0};
    uint64_t frames = 0;
    for (int b = 0; b < blocks(seconds); ++b) {
        render(device, block, kFrames);
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < 2; ++c) sum[c] += double(block[2 * i + c]) * double(block[2 * i + c]);
        frames += kFrames;
    }
    if (frames == 0) return {0.0, 0.0, 0.0};
    const double n = double(frames);
    return {std::sqrt((sum[0] + sum[1]) / (2.0 * n)), std::sqrt(sum[0] / n), std::sqrt(sum[1] / n)};
}
