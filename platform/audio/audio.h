#pragma once
// The game's audio layer: one engine (device and mixing context), sound groups and sounds
// decoded from files. Playback runs on OpenAL Soft, decoding on libsndfile. Every call goes
// through a backend table so tests can substitute a recording fake.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace audio {

// Results: 0 is success, anything else a failure.
enum class Code : int32_t {
    ok = 0,
    failed = -1,
    invalidArgs = -2,
    outOfMemory = -4,
    fileNotFound = -7,
    invalidFile = -10,
    noDevice = -104,
};

enum class Positioning : uint32_t { absolute = 0, relative = 1 };
enum class Attenuation : uint32_t { none = 0, inverse = 1, linear = 2, exponential = 3 };

struct AllocationCallbacks {
    void* pUserData;
    void* (*onMalloc)(size_t size, void* user);
    void* (*onRealloc)(void* p, size_t size, void* user);
    void (*onFree)(void* p, void* user);
};

struct LinearResamplerConfig {
    uint32_t lpfOrder;
};

struct ResamplerConfig {
    uint32_t format;
    uint32_t channels;
    uint32_t sampleRateIn;
    uint32_t sampleRateOut;
    uint32_t algorithm;
    const void* pBackendVTable;
    void* pBackendUserData;
    LinearResamplerConfig linear;
};

// The engine configuration. Its fields and their order are those the configuration log line
// prints. Our engine reads listenerCount, channels, sampleRate, noDevice (open the silent
// device instead of an output device) and defaultVolumeSmoothTimeInPCMFrames (kept for the
// record: OpenAL smooths gain changes itself); every other field stays zero or null.
struct EngineConfig {
    void* pResourceManager;
    void* pContext;
    void* pDevice;
    void* pPlaybackDeviceID;
    void (*dataCallback)(void* device, void* out, const void* in, uint32_t frames);
    void (*notificationCallback)(const void* notification);
    void* pLog;
    uint32_t listenerCount;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t periodSizeInFrames;
    uint32_t periodSizeInMilliseconds;
    uint32_t gainSmoothTimeInFrames;
    uint32_t gainSmoothTimeInMilliseconds;
    uint32_t defaultVolumeSmoothTimeInPCMFrames;
    uint32_t preMixStackSizeInBytes;
    AllocationCallbacks allocationCallbacks;
    uint32_t noAutoStart;
    uint32_t noDevice;
    uint32_t monoExpansionMode;
    void* pResourceManagerVFS;
    void (*onProcess)(void* user, float* out, uint64_t frames);
    void* pProcessUserData;
    ResamplerConfig resourceManagerResampling;
    ResamplerConfig pitchResampling;
};

EngineConfig engineConfigInit();

// Writes ".{ .pResourceManager = ..., ... }" into out (always zero-terminated when cap > 0);
// returns the length the full text needs.
size_t formatEngineConfig(const EngineConfig& config, char* out, size_t cap);

struct Engine;
struct Group;
struct Sound;

struct BackendVTable {
    Code (*engineInit)(void* ctx, const EngineConfig& config, Engine& engine);
    void (*engineUpkeep)(void* ctx, Engine& engine, double seconds);
    Code (*groupInit)(void* ctx, Engine& engine, uint32_t flags, Group* parent, Group& group);
    void (*groupSetVolume)(void* ctx, Group& group, float volume);
    Code (*soundInitFromFile)(void* ctx, Engine& engine, const char* path, uint32_t flags, Group* group,
                              Sound& sound);
    Code (*soundStart)(void* ctx, Sound& sound);
    void (*soundSetVolume)(void* ctx, Sound& sound, float volume);
    void (*soundSetPitch)(void* ctx, Sound& sound, float pitch);
    void (*soundSetPosition)(void* ctx, Sound& sound, float x, float y, float z);
    void (*soundSetAttenuationModel)(void* ctx, Sound& sound, Attenuation model);
    void (*soundSetPositioning)(void* ctx, Sound& sound, Positioning positioning);
    void (*soundSetMinDistance)(void* ctx, Sound& sound, float distance);
    void (*soundSetMaxDistance)(void* ctx, Sound& sound, float distance);
    void (*soundSetLooping)(void* ctx, Sound& sound, bool looping);
    bool (*soundAtEnd)(void* ctx, const Sound& sound);
    void (*soundUninit)(void* ctx, Sound& sound);
};

struct Backend {
    void* ctx;
    const BackendVTable* vtable;
};

// OpenAL Soft with libsndfile decoding; the backend new engines use unless told otherwise.
Backend openalBackend();
Backend defaultBackend();
void setDefaultBackend(Backend backend);

inline constexpr uint32_t kCachedBufferCapacity = 16;
inline constexpr uint32_t kCachedPathCapacity = 108;

// The paths a failure was already reported for, so each is reported once and not on every
// attempt. Remembered by hash; once full, every further path counts as new.
struct PathSet {
    static constexpr uint32_t kCapacity = 32;
    uint32_t count;
    uint64_t hashes[kCapacity];

    // True the first time `path` is seen.
    bool insert(const char* path) {
        uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
        for (const char* c = path; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 0x100000001B3ull;
        for (uint32_t i = 0; i < count; ++i)
            if (hashes[i] == h) return false;
        if (count < kCapacity) hashes[count++] = h;
        return true;
    }
};

struct CachedBuffer {
    uint32_t buffer;
    char path[kCachedPathCapacity];  // zero-terminated
};

struct Engine {
    Backend backend;
    void* device;      // ALCdevice
    void* context;     // ALCcontext
    void (*render)();  // the silent device's render call, kept as a generic function pointer
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t volume_smooth_frames;
    uint8_t silent;  // 1: no output device; upkeep advances the mix
    uint8_t per_source_distance_model;
    double pending_frames;
    uint32_t cached_count;
    CachedBuffer cache[kCachedBufferCapacity];
    PathSet named_failures;  // files whose failure was named on standard error
};

struct Group {
    Engine* engine;
    Group* parent;
    float volume;
};

struct Sound {
    Engine* engine;  // null: nothing loaded
    Group* group;
    uint32_t source;
    uint32_t buffer;
    uint8_t owns_buffer;
};

static_assert(std::is_trivially_copyable_v<Engine> && std::is_trivially_copyable_v<Sound>);

// Initialises the engine with the default backend (or the one given). Without an output device
// (or with config.noDevice set) the engine mixes into a silent device that only advances when
// engineUpkeep is called; engine.silent tells which.
Code engineInit(const EngineConfig& config, Engine& engine);
Code engineInit(const EngineConfig& config, Engine& engine, Backend backend);
// Advances the silent device by `seconds` of samples (at most 0.25 s a call), rendered in
// fixed blocks and discarded, so sounds move on, one-shots end and loops keep looping.
// Does nothing for a real output device.
void engineUpkeep(Engine& engine, double seconds);

Code groupInit(Engine& engine, uint32_t flags, Group* parent, Group& group);
void groupSetVolume(Group& group, float volume);

Code soundInitFromFile(Engine& engine, const char* path, uint32_t flags, Group* group, Sound& sound);
Code soundStart(Sound& sound);
void soundSetVolume(Sound& sound, float volume);
void soundSetPitch(Sound& sound, float pitch);  // 0 or less is ignored
void soundSetPosition(Sound& sound, float x, float y, float z);
void soundSetAttenuationModel(Sound& sound, Attenuation model);
void soundSetPositioning(Sound& sound, Positioning positioning);
void soundSetMinDistance(Sound& sound, float distance);
void soundSetMaxDistance(Sound& sound, float distance);
void soundSetLooping(Sound& sound, bool looping);
// True once a started, non-looping sound has played to its end; false for an empty record.
bool soundAtEnd(const Sound& sound);
// Releases the sound; the record becomes empty again.
void soundUninit(Sound& sound);

inline constexpr double kMaxUpkeepSeconds = 0.25;
inline constexpr uint32_t kUpkeepBlockFrames = 512;

}  // namespace audio
