#include "tests/support/fake_audio_backend.h"

#include <cstring>

namespace audio {

namespace {

FakeBackend& self(void* ctx) { return *static_cast<FakeBackend*>(ctx); }

Call& record(FakeBackend& f, Op op, const void* object) {
    // Once the log is full, the call is only counted in calls_dropped and written to this one
    // shared record. Callers can still set fields without a check, but the record holds just the
    // last dropped call.
    static Call overflow;
    if (f.call_count >= kFakeCallCapacity) {
        ++f.calls_dropped;
        overflow = Call{};
        return overflow;
    }
    Call& c = f.calls[f.call_count++];
    // Starting from a default Call leaves every field this op does not set at zero, including the
    // path buffer.
    c = Call{};
    c.op = op;
    c.object = object;
    return c;
}

void recordValue(void* ctx, Op op, const void* object, float v) { record(self(ctx), op, object).value[0] = v; }

FakeVoice* voice(FakeBackend& f, const Sound& s) {
    // A source at or past the capacity has no voice; the callers treat that as a failed start, a
    // sound not at its end, or nothing to change.
    return s.source < kFakeVoiceCapacity ? &f.voices[s.source] : nullptr;
}

bool pathIn(const char* const* list, uint32_t n, const char* path) {
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] != nullptr && std::strcmp(list[i], path) == 0) return true;
    return false;
}

namespace fake {

Code engineInit(void* ctx, const EngineConfig& config, Engine& e) {
    FakeBackend& f = self(ctx);
    Call& c = record(f, Op::engineInit, &e);
    c.number = int64_t(f.engine_result);
    c.value[0] = float(config.defaultVolumeSmoothTimeInPCMFrames);
    e.sample_rate = config.sampleRate;
    e.channels = config.channels;
    e.volume_smooth_frames = config.defaultVolumeSmoothTimeInPCMFrames;
    e.silent = f.engine_silent;
    return f.engine_result;
}

void engineUpkeep(void* ctx, Engine& e, double seconds) { recordValue(ctx, Op::engineUpkeep, &e, float(seconds)); }

Code groupInit(void* ctx, Engine& engine, uint32_t flags, Group* parent, Group& group) {
    FakeBackend& f = self(ctx);
    Call& c = record(f, Op::groupInit, &group);
    c.number = flags;
    c.value[0] = parent == nullptr ? 0.0f : 1.0f;
    // The group is written only on success; on failure it keeps what the caller passed in.
    if (f.group_result == Code::ok) group = Group{&engine, parent, 1.0f};
    return f.group_result;
}

void groupSetVolume(void* ctx, Group& group, float volume) {
    recordValue(ctx, Op::groupSetVolume, &group, volume);
    group.volume = volume;
}

Code soundInitFromFile(void* ctx, Engine& e, const char* path, uint32_t flags, Group* group, Sound& sound) {
    FakeBackend& f = self(ctx);
    Call& c = record(f, Op::soundInitFromFile, &sound);
    // At most size minus one bytes are copied and the record was zeroed, so a long path is cut
    // short but stays terminated.
    std::strncpy(c.path, path, sizeof c.path - 1);
    c.number = flags;
    // A listed path is still recorded but takes no voice.
    if (pathIn(f.fail_paths, kFakeFailPaths, path)) return Code::fileNotFound;
    // The search starts at 1, so slot 0 is never handed out; with every other slot in use the call
    // fails with outOfMemory.
    for (uint32_t i = 1; i < kFakeVoiceCapacity; ++i) {
        if (f.voices[i].used) continue;
        bool failsStart = f.fail_start_path != nullptr && std::strcmp(f.fail_start_path, path) == 0;
        f.voices[i] = FakeVoice{1, 0, 0, 0, uint8_t(failsStart)};
        sound = Sound{&e, group, i, 0, 0};
        return Code::ok;
    }
    return Code::outOfMemory;
}

Code soundStart(void* ctx, Sound& s) {
    FakeBackend& f = self(ctx);
    FakeVoice* v = voice(f, s);
    // A start succeeds only for an existing voice not marked to fail, and the record stores the
    // code returned.
    Code result = v != nullptr && !v->fails_start ? Code::ok : Code::failed;
    record(f, Op::soundStart, &s).number = int64_t(result);
    if (result == Code::ok) v->started = 1;
    return result;
}

void soundSetVolume(void* ctx, Sound& s, float v) { recordValue(ctx, Op::soundSetVolume, &s, v); }
void soundSetPitch(void* ctx, Sound& s, float v) { recordValue(ctx, Op::soundSetPitch, &s, v); }

void soundSetPosition(void* ctx, Sound& s, float x, float y, float z) {
    Call& c = record(self(ctx), Op::soundSetPosition, &s);
    c.value[0] = x, c.value[1] = y, c.value[2] = z;
}

void soundSetAttenuationModel(void* ctx, Sound& s, Attenuation model) {
    record(self(ctx), Op::soundSetAttenuationModel, &s).number = int64_t(model);
}

void soundSetPositioning(void* ctx, Sound& s, Positioning positioning) {
    record(self(ctx), Op::soundSetPositioning, &s).number = int64_t(positioning);
}

void soundSetMinDistance(void* ctx, Sound& s, float d) { recordValue(ctx, Op::soundSetMinDistance, &s, d); }
void soundSetMaxDistance(void* ctx, Sound& s, float d) { recordValue(ctx, Op::soundSetMaxDistance, &s, d); }

void soundSetLooping(void* ctx, Sound& s, bool looping) {
    FakeBackend& f = self(ctx);
    record(f, Op::soundSetLooping, &s).number = looping;
    if (FakeVoice* v = voice(f, s)) v->looping = looping;
}

bool soundAtEnd(void* ctx, const Sound& s) {
    FakeBackend& f = self(ctx);
    const FakeVoice* v = voice(f, s);
    bool ended = v != nullptr && v->ended;
    record(f, Op::soundAtEnd, &s).number = ended;
    return ended;
}

void soundUninit(void* ctx, Sound& s) {
    FakeBackend& f = self(ctx);
    record(f, Op::soundUninit, &s);
    // Resetting the slot to a default voice frees it for the next soundInitFromFile.
    if (FakeVoice* v = voice(f, s)) *v = FakeVoice{};
}

}  // namespace fake

constinit const BackendVTable fakeVTable{
    fake::engineInit,          fake::engineUpkeep,
    fake::groupInit,           fake::groupSetVolume,
    fake::soundInitFromFile,   fake::soundStart,
    fake::soundSetVolume,      fake::soundSetPitch,
    fake::soundSetPosition,    fake::soundSetAttenuationModel,
    fake::soundSetPositioning, fake::soundSetMinDistance,
    fake::soundSetMaxDistance, fake::soundSetLooping,
    fake::soundAtEnd,          fake::soundUninit,
};

}  // namespace

const char* opName(Op op) {
    // The table is indexed by the Op value, so names must stay in the enum's order; values past
    // the end give "?".
    static constexpr const char* names[] = {
        "engineInit",          "engineUpkeep",
        "groupInit",           "groupSetVolume",
        "soundInitFromFile",   "soundStart",
        "soundSetVolume",      "soundSetPitch",
        "soundSetPosition",    "soundSetAttenuationModel",
        "soundSetPositioning", "soundSetMinDistance",
        "soundSetMaxDistance", "soundSetLooping",
        "soundAtEnd",          "soundUninit",
    };
    return uint8_t(op) < sizeof names / sizeof names[0] ? names[uint8_t(op)] : "?";
}

Backend FakeBackend::backend() { return {this, &fakeVTable}; }

void FakeBackend::clearCalls() {
    // Only the counters are reset; old records are overwritten as new calls arrive.
    call_count = 0;
    calls_dropped = 0;
}

uint32_t FakeBackend::count(Op op) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < call_count; ++i) n += calls[i].op == op;
    return n;
}

const Call* FakeBackend::find(Op op, uint32_t nth) const {
    for (uint32_t i = 0; i < call_count; ++i)
        if (calls[i].op == op && nth-- == 0) return &calls[i];
    return nullptr;
}

void FakeBackend::endOneShots() {
    // Only voices in use, started and not looping end; soundAtEnd then reports true for them.
    for (FakeVoice& v : voices)
        if (v.used && v.started && !v.looping) v.ended = 1;
}

const FakeVoice* FakeBackend::voiceOf(const Sound& sound) const {
    // Unlike voice(), this also needs an engine, so a sound never initialised yields null.
    return sound.engine != nullptr && sound.source < kFakeVoiceCapacity ? &voices[sound.source] : nullptr;
}

}  // namespace audio
