// Sound files, as the audio layer decodes them.
#include "fuzz/fuzz_support.h"
#include "platform/audio/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchTree({"snd"});
    fuzz::writeAsset("src/data/snd/sound.wav", data, size);
    audio::MonoPcm pcm{};
    if (audio::decodeMono("src/data/snd/sound.wav", pcm) == audio::Code::ok) audio::freePcm(pcm);
    return 0;
}
