/*
 * Front end of the audio layer: each engine, group and sound call is passed through the function
 * table of a backend, which is a context pointer plus a vtable. An engine copies its backend when
 * it is initialized, and groups and sounds reach that backend through their engine pointer.
 * Records that never got an engine make setters do nothing. The process-wide default starts as
 * OpenAL and can be replaced. The file also writes an engine configuration as readable text into a
 * bounded buffer.
 */
#include <charconv>
#include <cstring>

#include "platform/audio/audio.h"

namespace audio {

extern const BackendVTable openalVTable;

namespace {

// Constant-initialized, so it already holds the OpenAL table before any dynamic initializer runs;
// being trivially destructible, it is never torn down at exit.
constinit Backend selectedBackend{nullptr, &openalVTable};
static_assert(std::is_trivially_destructible_v<Backend>);

// Appends to a bounded buffer and counts what the whole text needs.
struct TextOut {
    char* out;
    size_t cap;
    // Length of the whole text so far, which can exceed cap; the caller compares it with cap to
    // detect truncation.
    size_t len = 0;

    void put(const char* text, size_t n) {
        if (len < cap) {
            // Keeps the last byte of the buffer for the terminator. Example: with cap 8 and len 0,
            // a 10-byte text copies 7 bytes and len becomes 10; later puts copy nothing but still
            // add to len.
            size_t room = cap - 1 - len;
            std::memcpy(out + len, text, n < room ? n : room);
        }
        len += n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(uint64_t value) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        put(digits, size_t(end - digits));
    }
    void pointer(const char* label, const void* p) {
        // A null pointer prints as null without its label; any other prints as label@ followed by
        // the address in lowercase hex with no prefix.
        if (p == nullptr) {
            put("null");
            return;
        }
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, uintptr_t(p), 16).ptr;
        put(label);
        put("@");
        put(digits, size_t(end - digits));
    }
    template <class F>
    void function(const char* signature, F* f) {
        // Function pointers are converted to object pointers only so their address can be printed.
        pointer(signature, f == nullptr ? nullptr : reinterpret_cast<const void*>(f));
    }
    void field(const char* name, bool first = false) {
        // The first field of a braced group starts with a space and the others with a comma,
        // giving .{ .a = 1, .b = 2 }.
        put(first ? " ." : ", .");
        put(name);
        put(" = ");
    }
    void finish() {
        // Terminates at the end of the text or, when it was cut, at the last byte; with cap 0
        // nothing is written.
        if (cap > 0) out[len < cap ? len : cap - 1] = '\0';
    }
};

void putResampler(TextOut& t, const ResamplerConfig& r) {
    t.put(".{");
    t.field("format", true), t.put(r.format);
    t.field("channels"), t.put(r.channels);
    t.field("sampleRateIn"), t.put(r.sampleRateIn);
    t.field("sampleRateOut"), t.put(r.sampleRateOut);
    t.field("algorithm"), t.put(r.algorithm);
    t.field("pBackendVTable"), t.pointer("resampling backend table", r.pBackendVTable);
    t.field("pBackendUserData"), t.pointer("void", r.pBackendUserData);
    t.field("linear"), t.put(".{");
    t.field("lpfOrder", true), t.put(r.linear.lpfOrder);
    t.put(" } }");
}

}  // namespace

EngineConfig engineConfigInit() {
    // Value-initialized, so every field not set below is zero or null.
    EngineConfig config{};
    config.listenerCount = 1;
    config.channels = 2;
    config.sampleRate = 44100;
    return config;
}

// Returns the full text length, which may exceed cap - 1 when the text was cut; a buffer of that
// length plus one holds all of it.
size_t formatEngineConfig(const EngineConfig& c, char* out, size_t cap) {
    TextOut t{out, cap};
    t.put(".{");
    t.field("pResourceManager", true), t.pointer("resource manager", c.pResourceManager);
    t.field("pContext"), t.pointer("context", c.pContext);
    t.field("pDevice"), t.pointer("device", c.pDevice);
    t.field("pPlaybackDeviceID"), t.pointer("device id", c.pPlaybackDeviceID);
    t.field("dataCallback"), t.function("fn(void*, void*, const void*, u32) void", c.dataCallback);
    t.field("notificationCallback"), t.function("fn(const void*) void", c.notificationCallback);
    t.field("pLog"), t.pointer("log", c.pLog);
    t.field("listenerCount"), t.put(c.listenerCount);
    t.field("channels"), t.put(c.channels);
    t.field("sampleRate"), t.put(c.sampleRate);
    t.field("periodSizeInFrames"), t.put(c.periodSizeInFrames);
    t.field("periodSizeInMilliseconds"), t.put(c.periodSizeInMilliseconds);
    t.field("gainSmoothTimeInFrames"), t.put(c.gainSmoothTimeInFrames);
    t.field("gainSmoothTimeInMilliseconds"), t.put(c.gainSmoothTimeInMilliseconds);
    t.field("defaultVolumeSmoothTimeInPCMFrames"), t.put(c.defaultVolumeSmoothTimeInPCMFrames);
    t.field("preMixStackSizeInBytes"), t.put(c.preMixStackSizeInBytes);
    t.field("allocationCallbacks"), t.put(".{");
    t.field("pUserData", true), t.pointer("void", c.allocationCallbacks.pUserData);
    t.field("onMalloc"), t.function("fn(usize, void*) void*", c.allocationCallbacks.onMalloc);
    t.field("onRealloc"), t.function("fn(void*, usize, void*) void*", c.allocationCallbacks.onRealloc);
    t.field("onFree"), t.function("fn(void*, void*) void", c.allocationCallbacks.onFree);
    t.put(" }");
    t.field("noAutoStart"), t.put(c.noAutoStart);
    t.field("noDevice"), t.put(c.noDevice);
    t.field("monoExpansionMode"), t.put(c.monoExpansionMode);
    t.field("pResourceManagerVFS"), t.pointer("vfs", c.pResourceManagerVFS);
    t.field("onProcess"), t.function("fn(void*, f32*, u64) void", c.onProcess);
    t.field("pProcessUserData"), t.pointer("void", c.pProcessUserData);
    t.field("resourceManagerResampling"), putResampler(t, c.resourceManagerResampling);
    t.field("pitchResampling"), putResampler(t, c.pitchResampling);
    t.put(" }");
    t.finish();
    return t.len;
}

Backend openalBackend() { return {nullptr, &openalVTable}; }
Backend defaultBackend() { return selectedBackend; }
// Each engine keeps its own copy of the backend, so a new default affects only engines initialized
// afterwards through the two-argument engineInit.
void setDefaultBackend(Backend backend) { selectedBackend = backend; }

Code engineInit(const EngineConfig& config, Engine& engine) { return engineInit(config, engine, selectedBackend); }

Code engineInit(const EngineConfig& config, Engine& engine, Backend backend) {
    // Clears any state left from an earlier use, and stores the backend before calling its init,
    // so the engine keeps its backend even when init fails.
    engine = Engine{};
    engine.backend = backend;
    return backend.vtable->engineInit(backend.ctx, config, engine);
}

void engineUpkeep(Engine& engine, double seconds) {
    if (engine.backend.vtable == nullptr) return;
    engine.backend.vtable->engineUpkeep(engine.backend.ctx, engine, seconds);
}

Code groupInit(Engine& engine, uint32_t flags, Group* parent, Group& group) {
    return engine.backend.vtable->groupInit(engine.backend.ctx, engine, flags, parent, group);
}

void groupSetVolume(Group& group, float volume) {
    if (group.engine == nullptr) return;
    Backend b = group.engine->backend;
    b.vtable->groupSetVolume(b.ctx, group, volume);
}

Code soundInitFromFile(Engine& engine, const char* path, uint32_t flags, Group* group, Sound& sound) {
    // Cleared before any check, so after a failure the record has no engine: setters then do
    // nothing, soundStart gives invalidArgs and soundUninit returns at once.
    sound = Sound{};
    if (path == nullptr) return Code::invalidArgs;
    Backend b = engine.backend;
    return b.vtable->soundInitFromFile(b.ctx, engine, path, flags, group, sound);
}

namespace {

// Setters on a record that holds no loaded sound do nothing.
template <auto Op, class... A>
void forward(Sound& sound, A... args) {
    if (sound.engine == nullptr) return;
    // Op is a pointer to one of the table's function-pointer members; ->* reads that member, and
    // it is called with the backend context, the sound and the forwarded arguments.
    Backend b = sound.engine->backend;
    (b.vtable->*Op)(b.ctx, sound, args...);
}

}  // namespace

Code soundStart(Sound& sound) {
    if (sound.engine == nullptr) return Code::invalidArgs;
    Backend b = sound.engine->backend;
    return b.vtable->soundStart(b.ctx, sound);
}
void soundSetVolume(Sound& s, float volume) { forward<&BackendVTable::soundSetVolume>(s, volume); }
void soundSetPitch(Sound& s, float pitch) { forward<&BackendVTable::soundSetPitch>(s, pitch); }
void soundSetPosition(Sound& s, float x, float y, float z) {
    forward<&BackendVTable::soundSetPosition>(s, x, y, z);
}
void soundSetAttenuationModel(Sound& s, Attenuation model) {
    forward<&BackendVTable::soundSetAttenuationModel>(s, model);
}
void soundSetPositioning(Sound& s, Positioning positioning) {
    forward<&BackendVTable::soundSetPositioning>(s, positioning);
}
void soundSetMinDistance(Sound& s, float distance) { forward<&BackendVTable::soundSetMinDistance>(s, distance); }
void soundSetMaxDistance(Sound& s, float distance) { forward<&BackendVTable::soundSetMaxDistance>(s, distance); }
void soundSetLooping(Sound& s, bool looping) { forward<&BackendVTable::soundSetLooping>(s, looping); }

bool soundAtEnd(const Sound& sound) {
    // A record holding no loaded sound counts as not at its end.
    if (sound.engine == nullptr) return false;
    Backend b = sound.engine->backend;
    return b.vtable->soundAtEnd(b.ctx, sound);
}

void soundUninit(Sound& sound) {
    if (sound.engine == nullptr) return;
    Backend b = sound.engine->backend;
    b.vtable->soundUninit(b.ctx, sound);
    // Reset after the backend frees the sound, so a second uninit finds no engine and does
    // nothing.
    sound = Sound{};
}

}  // namespace audio
