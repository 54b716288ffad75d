/*
 * Builds the game's State and its audio. createBeforeInit logs a type report, allocates the State
 * from the page allocator and fills in its defaults. It then calls startAudio, which allocates the
 * AudioState, copies in kAudioStateImage, starts the engine and its group, and sets up the forest
 * and wind loops. create adds on_init on top. Each step hands back the first error unchanged, and
 * nothing already allocated or started is released.
 */
#include "world/create.h"

#include <string_view>

#include "game/alloc.h"
#include "game/audio_state.h"
#include "game/log.h"
#include "game/state.h"
#include "game/type_report.h"
#include "platform/audio/audio.h"
#include "world/on_init.h"

namespace {

constexpr uint32_t kVolumeSmoothFrames = 441;
constexpr float kGroupVolume = 0.3f;
constexpr float kLoopMinDistance = 2.0f;
constexpr float kLoopMaxDistance = 20.0f;
constexpr float kForestVolume = 0.1f;
constexpr float kWindVolume = 0.01f;

void logEngineConfig(const audio::EngineConfig& config) {
    char text[kLogLineMax];
    size_t len = audio::formatEngineConfig(config, text, sizeof text);
    if (len >= sizeof text) return;  // the logger would drop the line anyway
    gameLog.info("| ma_config ", std::string_view(text, len), "\n");
}

enum class StartCheck : bool { ignored, required };

// Loads loop.path into loop.sound inside the shared group and places it relative to the listener.
// The sound has inverse attenuation between distances 2 and 20 and loops at the given volume. With
// StartCheck::ignored a failed start still returns success; with required it becomes
// Error::soundstart.
Status setUpAmbientLoop(AudioState& a, AmbientLoop& loop, float volume, StartCheck start) {
    if (audio::soundInitFromFile(a.engine, loop.path.ptr, 0, &a.group, loop.sound) != audio::Code::ok)
        return std::unexpected(Error::soundInit);
    audio::soundSetPositioning(loop.sound, audio::Positioning::relative);
    audio::soundSetAttenuationModel(loop.sound, audio::Attenuation::inverse);
    audio::soundSetMinDistance(loop.sound, kLoopMinDistance);
    audio::soundSetMaxDistance(loop.sound, kLoopMaxDistance);
    audio::soundSetLooping(loop.sound, true);
    audio::soundSetVolume(loop.sound, volume);
    audio::Code started = audio::soundStart(loop.sound);
    if (start == StartCheck::required && started != audio::Code::ok) return std::unexpected(Error::soundstart);
    // The position is set even when an ignored start failed.
    audio::soundSetPosition(loop.sound, 0.0f, 0.0f, 0.0f);
    return {};
}

// The engine between its two configuration lines, then the group every sound plays in.
Status startEngine(AudioState& a, audio::Backend backend) {
    gameLog.info("| audio init\n");
    audio::EngineConfig config = audio::engineConfigInit();
    logEngineConfig(config);
    // This override comes after the first log line, so only the second line shows it.
    config.defaultVolumeSmoothTimeInPCMFrames = kVolumeSmoothFrames;
    if (audio::engineInit(config, a.engine, backend) != audio::Code::ok)
        return std::unexpected(Error::MiniAudioInitFailed);
    logEngineConfig(config);
    gameLog.info("|  engine inited \n");
    // An engine without an output device still counts as a success; sound is silent from then on.
    if (a.engine.silent) gameLog.info("| audio: no output device, sound is off\n");

    if (audio::groupInit(a.engine, 0, nullptr, a.group) != audio::Code::ok)
        return std::unexpected(Error::soundgroup);
    // The group volume applies to every sound created in the group, including both ambient loops.
    audio::groupSetVolume(a.group, kGroupVolume);
    return {};
}

}  // namespace

Result<AudioState*> startAudio(audio::Backend backend) {
    // The record is 8-byte aligned, and a null result maps to Error::OutOfMemory.
    auto* a = static_cast<AudioState*>(pageAllocator().alloc(sizeof(AudioState), 8));
    if (a == nullptr) return std::unexpected(Error::OutOfMemory);
    *a = kAudioStateImage;
    // The engine and group are filled into the copy of kAudioStateImage made just above.
    if (Status r = startEngine(*a, backend); !r) return std::unexpected(r.error());
    // The forest loop must start; a failed start of the wind loop below is accepted.
    if (Status r = setUpAmbientLoop(*a, a->forest, kForestVolume, StartCheck::required); !r)
        return std::unexpected(r.error());
    if (Status r = setUpAmbientLoop(*a, a->wind, kWindVolume, StartCheck::ignored); !r)
        return std::unexpected(r.error());
    gameLog.info("|   LOADED ALL\n");
    return a;
}

Result<State*> createBeforeInit(audio::Backend backend) {
    logSeparator();
    gameLog.info("| create\n");
    typeReport();
    logSeparator();

    stats_enabled = 1.0f;
    auto* s = static_cast<State*>(pageAllocator().alloc(sizeof(State), 8));
    if (s == nullptr) return std::unexpected(Error::OutOfMemory);
    writeStateDefaults(*s);

    Result<AudioState*> audio = startAudio(backend);
    if (!audio) return std::unexpected(audio.error());
    // Only a fully started audio record is attached to the State.
    s->audio = *audio;

    logSeparator();
    gameLog.info("| create init()\n");
    return s;
}

Result<State*> create() {
    Result<State*> s = createBeforeInit(audio::defaultBackend());
    if (!s) return s;
    // on_init runs on the finished State; if it fails, the State and the audio stay allocated and
    // only the error is returned.
    if (Status r = on_init(**s); !r) return std::unexpected(r.error());
    logSeparator();
    gameLog.info("| create runner .free\n");
    return s;
}
