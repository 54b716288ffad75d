// The audio layer over OpenAL Soft. Group volume is the listener gain (the game has one group,
// the parent of every sound); sources carry their own distance model.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/audio/audio.h"
#include "platform/audio/decode.h"

namespace audio {

namespace {
namespace al {

ALCdevice* deviceOf(const Engine& e) { return static_cast<ALCdevice*>(e.device); }
ALCcontext* contextOf(const Engine& e) { return static_cast<ALCcontext*>(e.context); }

// OpenAL state is per context; tests may hold several engines in one process.
void makeCurrent(const Engine& e) {
    if (alcGetCurrentContext() != contextOf(e)) alcMakeContextCurrent(contextOf(e));
}

ALCenum channelLayout(const Engine& e) { return e.channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT; }

// The devices opened so far, closed when the process exits: OpenAL Soft names every device still
// open on standard error when it is unloaded, which comes after the exit handlers registered
// once it was loaded. The game has no shut-down call and opens one engine; tests a few more.
struct OpenDevice {
    ALCdevice* device;
    ALCcontext* context;
};

struct OpenDevices {
    static constexpr uint32_t kCapacity = 16;
    OpenDevice devices[kCapacity];
    uint32_t count;
    bool hooked;  // the exit handler is registered
};

constinit OpenDevices openDevices{};
static_assert(std::is_trivially_destructible_v<OpenDevices>);

// Runs at exit, on the thread that ends the process; no other thread uses audio by then.
void closeOpenDevices() {
    alcMakeContextCurrent(nullptr);
    for (uint32_t i = 0; i < openDevices.count; ++i) {
        alcDestroyContext(openDevices.devices[i].context);
        alcCloseDevice(openDevices.devices[i].device);
    }
    openDevices.count = 0;
}

// A device past the table's capacity is left open at exit, and the library names it.
void closeAtExit(ALCdevice* device, ALCcontext* context) {
    if (!openDevices.hooked) openDevices.hooked = std::atexit(closeOpenDevices) == 0;
    if (openDevices.count < OpenDevices::kCapacity) openDevices.devices[openDevices.count++] = {device, context};
}

// Gives the engine its device and a context on it; closes the device when no context comes.
bool attachContext(Engine& e, ALCdevice* device, const ALCint* attrs) {
    ALCcontext* context = alcCreateContext(device, attrs);
    if (context == nullptr) {
        alcCloseDevice(device);
        return false;
    }
    closeAtExit(device, context);
    e.device = device;
    e.context = context;
    return true;
}

bool openOutputDevice(Engine& e) {
    ALCdevice* device = alcOpenDevice(nullptr);
    if (device == nullptr) return false;
    const ALCint attrs[] = {ALC_FREQUENCY, ALCint(e.sample_rate), 0};
    return attachContext(e, device, attrs);
}

bool openSilentDevice(Engine& e) {
    if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE) return false;
    auto open =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
        alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (open == nullptr || supported == nullptr || render == nullptr) return false;

    ALCdevice* device = open(nullptr);
    if (device == nullptr) return false;
    const ALCenum layout = channelLayout(e);
    if (supported(device, ALCsizei(e.sample_rate), layout, ALC_SHORT_SOFT) != ALC_TRUE) {
        alcCloseDevice(device);
        return false;
    }
    const ALCint attrs[] = {ALC_FREQUENCY,
                            ALCint(e.sample_rate),
                            ALC_FORMAT_CHANNELS_SOFT,
                            layout,
                            ALC_FORMAT_TYPE_SOFT,
                            ALC_SHORT_SOFT,
                            0};
    if (!attachContext(e, device, attrs)) return false;
    e.render = reinterpret_cast<void (*)()>(render);
    e.silent = 1;
    return true;
}

Code engineInit(void*, const EngineConfig& config, Engine& e) {
    e.sample_rate = config.sampleRate != 0 ? config.sampleRate : 44100;
    e.channels = config.channels == 1 ? 1 : 2;
    e.volume_smooth_frames = config.defaultVolumeSmoothTimeInPCMFrames;
    bool opened = config.noDevice == 0 && openOutputDevice(e);
    if (!opened && !openSilentDevice(e)) return Code::noDevice;

    alcMakeContextCurrent(contextOf(e));
    if (alIsExtensionPresent("AL_EXT_source_distance_model") == AL_TRUE) {
        alEnable(AL_SOURCE_DISTANCE_MODEL);
        e.per_source_distance_model = 1;
    }
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    return Code::ok;
}

void engineUpkeep(void*, Engine& e, double seconds) {
    if (e.silent == 0 || !(seconds > 0.0)) return;
    if (seconds > kMaxUpkeepSeconds) seconds = kMaxUpkeepSeconds;
    e.pending_frames += seconds * double(e.sample_rate);
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(e.render);
    int16_t block[kUpkeepBlockFrames * 2];
    while (e.pending_frames >= double(kUpkeepBlockFrames)) {
        render(deviceOf(e), block, ALCsizei(kUpkeepBlockFrames));
        e.pending_frames -= double(kUpkeepBlockFrames);
    }
}

Code groupInit(void*, Engine& engine, uint32_t, Group* parent, Group& group) {
    group = Group{&engine, parent, 1.0f};
    return Code::ok;
}

void groupSetVolume(void*, Group& group, float volume) {
    if (!(volume >= 0.0f) || !std::isfinite(volume)) return;
    group.volume = volume;
    makeCurrent(*group.engine);
    alListenerf(AL_GAIN, volume);
}

int findCached(const Engine& e, const char* path) {
    for (uint32_t i = 0; i < e.cached_count; ++i)
        if (std::strcmp(e.cache[i].path, path) == 0) return int(i);
    return -1;
}

// Standard output belongs to the game's log; the layer speaks on standard error, once per file.
void nameFailure(Engine& e, const char* path, const char* reason) {
    if (!e.named_failures.insert(path)) return;
    flockfile(stderr);
    std::fprintf(stderr, "audio: cannot load %s: %s\n", path, reason != nullptr ? reason : "?");
    std::fflush(stderr);
    funlockfile(stderr);
}

// The decoded buffer for `path`: from the engine's cache, or decoded now and cached when there
// is room (otherwise the sound owns it). Failures are never cached.
Code bufferFor(Engine& e, const char* path, ALuint& buffer, bool& owned, const char*& reason) {
    if (int i = findCached(e, path); i >= 0) {
        buffer = e.cache[i].buffer;
        owned = false;
        return Code::ok;
    }
    MonoPcm pcm;
    if (Code c = decodeMono(path, pcm, &reason); c != Code::ok) return c;
    alGetError();
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) {
        freePcm(pcm);
        reason = "no OpenAL buffer";
        return Code::outOfMemory;
    }
    alBufferData(buffer, AL_FORMAT_MONO16, pcm.samples, ALsizei(pcm.frames * sizeof(int16_t)), ALsizei(pcm.rate));
    freePcm(pcm);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        reason = "OpenAL refused its samples";
        return Code::invalidFile;
    }
    size_t len = std::strlen(path);
    owned = len >= kCachedPathCapacity || e.cached_count >= kCachedBufferCapacity;
    if (!owned) {
        CachedBuffer& slot = e.cache[e.cached_count++];
        slot.buffer = buffer;
        std::memcpy(slot.path, path, len + 1);
    }
    return Code::ok;
}

Code soundInitFromFile(void*, Engine& e, const char* path, uint32_t, Group* group, Sound& sound) {
    makeCurrent(e);
    ALuint buffer = 0;
    bool owned = false;
    const char* reason = nullptr;
    if (Code c = bufferFor(e, path, buffer, owned, reason); c != Code::ok) {
        nameFailure(e, path, reason);
        return c;
    }
    ALuint source = 0;
    alGetError();
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        if (owned) alDeleteBuffers(1, &buffer);
        return Code::outOfMemory;
    }
    alSourcei(source, AL_BUFFER, ALint(buffer));
    if (e.per_source_distance_model) alSourcei(source, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
    sound = Sound{&e, group, source, buffer, uint8_t(owned)};
    return Code::ok;
}

Code soundStart(void*, Sound& s) {
    makeCurrent(*s.engine);
    alGetError();
    alSourcePlay(s.source);
    return alGetError() == AL_NO_ERROR ? Code::ok : Code::failed;
}

void soundSetVolume(void*, Sound& s, float volume) {
    if (!(volume >= 0.0f) || !std::isfinite(volume)) return;
    makeCurrent(*s.engine);
    // OpenAL clamps a source's gain to its maximum gain, 1 by default; louder effects exist.
    alSourcef(s.source, AL_MAX_GAIN, volume > 1.0f ? volume : 1.0f);
    alSourcef(s.source, AL_GAIN, volume);
}

void soundSetPitch(void*, Sound& s, float pitch) {
    if (!(pitch > 0.0f) || !std::isfinite(pitch)) return;
    makeCurrent(*s.engine);
    alSourcef(s.source, AL_PITCH, pitch);
}

void soundSetPosition(void*, Sound& s, float x, float y, float z) {
    makeCurrent(*s.engine);
    alSource3f(s.source, AL_POSITION, x, y, z);
}

ALenum distanceModel(Attenuation model) {
    switch (model) {
        case Attenuation::inverse:
            return AL_INVERSE_DISTANCE_CLAMPED;
        case Attenuation::linear:
            return AL_LINEAR_DISTANCE_CLAMPED;
        case Attenuation::exponential:
            return AL_EXPONENT_DISTANCE_CLAMPED;
        case Attenuation::none:
            break;
    }
    return AL_NONE;
}

void soundSetAttenuationModel(void*, Sound& s, Attenuation model) {
    makeCurrent(*s.engine);
    if (s.engine->per_source_distance_model)
        alSourcei(s.source, AL_DISTANCE_MODEL, distanceModel(model));
    else
        alDistanceModel(distanceModel(model));
}

void soundSetPositioning(void*, Sound& s, Positioning positioning) {
    makeCurrent(*s.engine);
    alSourcei(s.source, AL_SOURCE_RELATIVE, positioning == Positioning::relative ? AL_TRUE : AL_FALSE);
}

void soundSetMinDistance(void*, Sound& s, float distance) {
    makeCurrent(*s.engine);
    alSourcef(s.source, AL_REFERENCE_DISTANCE, distance);
}

void soundSetMaxDistance(void*, Sound& s, float distance) {
    makeCurrent(*s.engine);
    alSourcef(s.source, AL_MAX_DISTANCE, distance);
}

void soundSetLooping(void*, Sound& s, bool looping) {
    makeCurrent(*s.engine);
    alSourcei(s.source, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
}

bool soundAtEnd(void*, const Sound& s) {
    makeCurrent(*s.engine);
    ALint state = AL_INITIAL;
    alGetSourcei(s.source, AL_SOURCE_STATE, &state);
    return state == AL_STOPPED;
}

void soundUninit(void*, Sound& s) {
    makeCurrent(*s.engine);
    alDeleteSources(1, &s.source);
    if (s.owns_buffer) alDeleteBuffers(1, &s.buffer);
}

}  // namespace al
}  // namespace

extern const BackendVTable openalVTable;
static_assert(std::is_trivially_destructible_v<BackendVTable>);
constinit const BackendVTable openalVTable{
    al::engineInit,          al::engineUpkeep,
    al::groupInit,           al::groupSetVolume,
    al::soundInitFromFile,   al::soundStart,
    al::soundSetVolume,      al::soundSetPitch,
    al::soundSetPosition,    al::soundSetAttenuationModel,
    al::soundSetPositioning, al::soundSetMinDistance,
    al::soundSetMaxDistance, al::soundSetLooping,
    al::soundAtEnd,          al::soundUninit,
};

}  // namespace audio
