// Sound effects on their slots and the per-frame upkeep: recorded through the fake backend, and
// played on the real layer's silent device.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/audio_state.h"
#include "sim/sound.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/silent_output.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_state.h"
#include "world/create.h"

namespace {

using audio::Op;

constexpr const char* kThump = "src/data/snd/thump.wav";
constexpr const char* kMissing = "src/data/snd/missing.wav";

audio::FakeBackend& freshFake() {
    static audio::FakeBackend* fake = new audio::FakeBackend{};
    *fake = audio::FakeBackend{};
    return *fake;
}

// An audio record made as create makes it, over the fake backend, with its calls cleared.
AudioState& fakeAudio(audio::FakeBackend& fake) {
    Result<AudioState*> a = startAudio(fake.backend());
    if (!a) std::abort();
    fake.clearCalls();
    return **a;
}

// The paths named by the log's lines, each of which must be the unloadable-effect warning.
std::vector<std::string> warningsIn(const std::string& log) {
    const std::string text = "| sound effect cannot be loaded: ";
    std::vector<std::string> paths;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        const size_t bar = line.find("| ");
        EXPECT_EQ(line.rfind("warning|", 0), 0u) << line;
        EXPECT_EQ(line.compare(bar, text.size(), text), 0) << line;
        paths.push_back(line.substr(bar + text.size()));
        at = end + 1;
    }
    return paths;
}

EffectParams someParams() { return {{1.0f, -2.0f, 3.5f}, 0.7f, 1.1f}; }

TEST(SoundEffect, DrivesTheLayerInOrderWithTheCallersValues) {
    audio::FakeBackend& fake = freshFake();
    AudioState& a = fakeAudio(fake);
    ASSERT_EQ(playSoundEffect(&a, kThump, someParams()), 0u);

    const audio::Sound* sound = &a.effects[0].sound;
    const Op order[] = {Op::soundInitFromFile,        Op::soundSetPositioning, Op::soundSetPosition,
                        Op::soundSetAttenuationModel, Op::soundSetMinDistance, Op::soundSetMaxDistance,
                        Op::soundSetVolume,           Op::soundSetPitch,       Op::soundStart};
    ASSERT_EQ(fake.call_count, std::size(order));
    for (uint32_t i = 0; i < fake.call_count; ++i) {
        EXPECT_EQ(fake.calls[i].op, order[i]) << i << " " << audio::opName(fake.calls[i].op);
        EXPECT_EQ(fake.calls[i].object, sound) << i;
    }
    EXPECT_STREQ(fake.calls[0].path, kThump);
    EXPECT_EQ(fake.calls[0].number, 0);
    EXPECT_EQ(fake.calls[1].number, int64_t(audio::Positioning::relative));
    EXPECT_EQ(fake.calls[2].value[0], 1.0f);
    EXPECT_EQ(fake.calls[2].value[1], -2.0f);
    EXPECT_EQ(fake.calls[2].value[2], 3.5f);
    EXPECT_EQ(fake.calls[3].number, int64_t(audio::Attenuation::linear));
    EXPECT_EQ(fake.calls[4].value[0], 3.0f);
    EXPECT_EQ(fake.calls[5].value[0], 60.0f);
    EXPECT_EQ(fake.calls[6].value[0], 0.7f);
    EXPECT_EQ(fake.calls[7].value[0], 1.1f);
    EXPECT_EQ(fake.calls[8].number, int64_t(audio::Code::ok));
    EXPECT_EQ(a.effects[0].sound.group, &a.group);
    EXPECT_EQ(a.effects[0].in_use, 1);
}

TEST(SoundEffect, TwentyFirstIsDroppedWithoutErrorOrWarning) {
    audio::FakeBackend& fake = freshFake();
    AudioState& a = fakeAudio(fake);
    LogCapture log;
    for (uint32_t i = 0; i < kEffectSlotCount; ++i) ASSERT_EQ(playSoundEffect(&a, kThump, someParams()), i);
    fake.clearCalls();
    EXPECT_EQ(playSoundEffect(&a, kThump, someParams()), std::nullopt);
    EXPECT_EQ(fake.call_count, 0u);
    EXPECT_EQ(log.text(), "");
}

TEST(SoundEffect, NoAudioRecordGivesNone) {
    EXPECT_EQ(playSoundEffect(nullptr, kThump, someParams()), std::nullopt);
}

TEST(SoundEffect, SlotComesFreeOnlyAfterItsSoundEndedAndTheNextUpkeep) {
    audio::FakeBackend& fake = freshFake();
    AudioState& a = fakeAudio(fake);
    State& s = resetTestState();
    s.audio = &a;
    ASSERT_EQ(playSoundEffect(&a, kThump, someParams()), 0u);
    ASSERT_EQ(playSoundEffect(&a, kThump, someParams()), 1u);

    soundUpkeep(s, 0.016f);  // still playing
    EXPECT_EQ(a.effects[0].in_use, 1);
    EXPECT_EQ(fake.count(Op::soundUninit), 0u);

    fake.endOneShots();
    EXPECT_EQ(a.effects[0].in_use, 1);
    EXPECT_EQ(playSoundEffect(&a, kThump, someParams()), 2u);  // ended, not yet given back

    fake.clearCalls();
    soundUpkeep(s, 0.016f);
    EXPECT_EQ(a.effects[0].in_use, 0);
    EXPECT_EQ(a.effects[1].in_use, 0);
    EXPECT_EQ(a.effects[2].in_use, 1);  // started after the others ended: still playing
    EXPECT_EQ(fake.count(Op::soundUninit), 2u);
    EXPECT_EQ(fake.find(Op::soundUninit)->object, &a.effects[0].sound);
    EXPECT_EQ(playSoundEffect(&a, kThump, someParams()), 0u);
    s.audio = nullptr;
}

// Every slot is looked at, the last of the twenty as well.
TEST(SoundEffect, UpkeepGivesBackEverySlotWhoseSoundEnded) {
    audio::FakeBackend& fake = freshFake();
    AudioState& a = fakeAudio(fake);
    State& s = resetTestState();
    s.audio = &a;
    for (uint32_t i = 0; i < kEffectSlotCount; ++i) ASSERT_EQ(playSoundEffect(&a, kThump, someParams()), i);
    fake.endOneShots();
    fake.clearCalls();
    soundUpkeep(s, 0.016f);
    for (uint32_t i = 0; i < kEffectSlotCount; ++i) EXPECT_EQ(a.effects[i].in_use, 0) << i;
    ASSERT_EQ(fake.count(Op::soundUninit), kEffectSlotCount);
    EXPECT_EQ(fake.find(Op::soundUninit, kEffectSlotCount - 1)->object, &a.effects[kEffectSlotCount - 1].sound);
    s.audio = nullptr;
}

TEST(SoundEffect, UnloadableFileWarnsOncePerPathAndEveryCallTriesAgain) {
    audio::FakeBackend& fake = freshFake();
    fake.fail_paths[0] = kMissing;
    AudioState& a = fakeAudio(fake);
    LogCapture log;
    EXPECT_EQ(playSoundEffect(&a, kMissing, someParams()), std::nullopt);
    EXPECT_EQ(a.effects[0].in_use, 0);
    EXPECT_EQ(playSoundEffect(&a, kMissing, someParams()), std::nullopt);
    EXPECT_EQ(fake.count(Op::soundInitFromFile), 2u);
    EXPECT_EQ(fake.count(Op::soundStart), 0u);
    EXPECT_EQ(a.effects[0].in_use, 0);
    EXPECT_EQ(warningsIn(log.text()), std::vector<std::string>{kMissing});
    // Another missing path is named too; a loadable one still plays on the first slot.
    fake.fail_paths[1] = "src/data/snd/gone.wav";
    EXPECT_EQ(playSoundEffect(&a, "src/data/snd/gone.wav", someParams()), std::nullopt);
    EXPECT_EQ(warningsIn(log.text()), (std::vector<std::string>{kMissing, "src/data/snd/gone.wav"}));
    EXPECT_EQ(playSoundEffect(&a, kThump, someParams()), 0u);
}

TEST(SoundEffect, FailedStartGivesTheSlotBackAtOnce) {
    audio::FakeBackend& fake = freshFake();
    fake.fail_start_path = kMissing;
    AudioState& a = fakeAudio(fake);
    EXPECT_EQ(playSoundEffect(&a, kMissing, someParams()), std::nullopt);
    EXPECT_EQ(a.effects[0].in_use, 0);
    EXPECT_EQ(a.effects[0].sound.engine, nullptr);
    ASSERT_EQ(fake.count(Op::soundUninit), 1u);
    EXPECT_EQ(fake.calls[fake.call_count - 1].op, Op::soundUninit);
    EXPECT_EQ(playSoundEffect(&a, kThump, someParams()), 0u);
}

// Forest and wind volumes the upkeep sets for a camera over a ground of height 10 at texel
// (50, 100), with other grounds where the edge cases read.
TEST(SoundUpkeep, MixesTheLoopsByTheCameraHeightAboveTheGround) {
    audio::FakeBackend& fake = freshFake();
    AudioState& a = fakeAudio(fake);
    State& s = resetTestState();
    s.audio = &a;
    s.map.height.at(50, 100) = 10.0f;
    s.map.height.at(0, 100) = 30.0f;     // x of -4 (and NaN) reads column 0 ...
    s.map.height.at(4095, 100) = 0.0f;   // ... not column 4095
    s.map.height.at(4095, 200) = 70.0f;  // x of 8192
    s.map.height.at(7, 7) = std::numeric_limits<float>::quiet_NaN();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Vec3 camera;
        float forest, wind;
    } cases[] = {
        {"on the ground", {100.0f, 10.0f, 200.0f}, 0.5f, 0.0f},
        {"25 above", {101.9f, 35.0f, 201.9f}, 0.25f, 0.25f},
        {"50 above", {100.0f, 60.0f, 200.0f}, 0.0f, 0.5f},
        {"100 above", {100.0f, 110.0f, 200.0f}, 0.0f, 0.5f},
        {"below the ground", {100.0f, -5.0f, 200.0f}, 0.5f, 0.0f},
        {"x of -4", {-4.0f, 30.0f, 200.0f}, 0.5f, 0.0f},  // column 4095 would give 0.2, 0.3
        {"x just below 0", {-1.5f, 30.0f, 200.0f}, 0.5f, 0.0f},
        {"x of NaN", {nan, 30.0f, 200.0f}, 0.5f, 0.0f},
        {"x of 8192", {8192.0f, 80.0f, 400.0f}, 0.4f, 0.1f},
        {"height NaN", {14.0f, 500.0f, 14.0f}, 0.5f, 0.0f},
        {"camera y NaN", {100.0f, nan, 200.0f}, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        s.camera_pos = c.camera;
        fake.clearCalls();
        soundUpkeep(s, 0.016f);
        ASSERT_EQ(fake.count(Op::soundSetVolume), 2u) << c.what;
        const audio::Call* forest = fake.find(Op::soundSetVolume, 0);
        const audio::Call* wind = fake.find(Op::soundSetVolume, 1);
        EXPECT_EQ(forest->object, &a.forest.sound) << c.what;
        EXPECT_EQ(wind->object, &a.wind.sound) << c.what;
        EXPECT_NEAR(forest->value[0], c.forest, 1e-6f) << c.what;
        EXPECT_NEAR(wind->value[0], c.wind, 1e-6f) << c.what;
    }
    s.audio = nullptr;
}

TEST(SoundUpkeep, AdvancesTheEngineByTheFramesTimeFirst) {
    audio::FakeBackend& fake = freshFake();
    AudioState& a = fakeAudio(fake);
    State& s = resetTestState();
    s.audio = &a;
    soundUpkeep(s, 0.02f);
    ASSERT_GT(fake.call_count, 0u);
    EXPECT_EQ(fake.calls[0].op, Op::engineUpkeep);
    EXPECT_EQ(fake.calls[0].value[0], 0.02f);
    s.audio = nullptr;
    fake.clearCalls();
    soundUpkeep(s, 0.02f);  // no audio record: nothing to do
    EXPECT_EQ(fake.call_count, 0u);
}

// --- The real layer on its silent device -------------------------------------------------

std::string tempWav(const char* name, double seconds) {
    std::string path = processTempDir().file(name);
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<short> samples(size_t(seconds * info.samplerate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = short(9000 * std::sin(double(i) * 0.2));
    sf_writef_short(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
    return path;
}

// The OpenAL layer, its engine always on the silent device whatever the machine has.
audio::Backend silentOpenal() {
    static audio::BackendVTable table = [] {
        audio::BackendVTable t = *audio::openalBackend().vtable;
        t.engineInit = [](void* ctx, const audio::EngineConfig& config, audio::Engine& e) {
            audio::EngineConfig silent = config;
            silent.noDevice = 1;
            return audio::openalBackend().vtable->engineInit(ctx, silent, e);
        };
        return t;
    }();
    return {nullptr, &table};
}

// The game's own audio record over the real layer: needs the generated ambient loops.
AudioState& silentAudio() {
    static AudioState* a = [] {
        Result<AudioState*> r = startAudio(silentOpenal());
        if (!r || (*r)->engine.silent != 1) std::abort();
        return *r;
    }();
    return *a;
}

TEST(SoundOnSilentDevice, EffectEndsAndFreesItsSlotAfterEnoughFrames) {
    AudioState& a = silentAudio();
    State& s = resetTestState();
    s.audio = &a;
    const std::string path = tempWav("shot.wav", 0.15);
    ASSERT_EQ(playSoundEffect(&a, path.c_str(), {{4.0f, 0.0f, -5.0f}, 1.5f, 0.9f}), 0u);
    soundUpkeep(s, 0.05f);
    EXPECT_EQ(a.effects[0].in_use, 1);
    int frames = 1;
    while (a.effects[0].in_use == 1 && frames < 40) {
        soundUpkeep(s, 0.05f);
        ++frames;
    }
    EXPECT_EQ(a.effects[0].in_use, 0);
    EXPECT_GE(frames, 3);  // 0.15 s at pitch 0.9 lasts about 0.17 s
    EXPECT_LE(frames, 6);
    EXPECT_EQ(a.effects[0].sound.engine, nullptr);
    s.audio = nullptr;
}

TEST(SoundOnSilentDevice, MissingFileGivesNoneAndTheGameGoesOn) {
    AudioState& a = silentAudio();
    LogCapture log;
    const std::string path = tempWav("x.wav", 0.01) + ".absent";
    EXPECT_EQ(playSoundEffect(&a, path.c_str(), someParams()), std::nullopt);
    EXPECT_EQ(playSoundEffect(&a, path.c_str(), someParams()), std::nullopt);
    for (const EffectSlot& slot : a.effects) EXPECT_EQ(slot.in_use, 0);
    EXPECT_EQ(warningsIn(log.text()), std::vector<std::string>{path});
}

// The game's own loops as create starts them, then as the frame mixes them near the ground and
// high up: near the ground the forest plays at 0.5 instead of its start volume of 0.1. Each
// window spans a whole loop (forest 6 s, wind 7 s), whose loudness varies along it.
TEST(SoundOnSilentDevice, NearTheGroundTheOutputIsLouderThanAtTheStart) {
    Result<AudioState*> made = startAudio(silentOpenal());
    ASSERT_TRUE(made);
    AudioState& a = **made;
    State& s = resetTestState();
    s.audio = &a;
    const double at_start = silentOutput(a.engine, 0.1, 6.0).both;
    s.camera_pos = {1000.0f, 0.0f, 1000.0f};  // on the ground (height 0)
    soundUpkeep(s, 0.0f);
    const double near_ground = silentOutput(a.engine, 0.1, 6.0).both;
    s.camera_pos.y = 100.0f;
    soundUpkeep(s, 0.0f);
    const double high_up = silentOutput(a.engine, 0.1, 7.0).both;
    std::printf("output rms: start %.1f, near the ground %.1f, high up %.1f\n", at_start, near_ground, high_up);
    // The forest alone, five times its start volume; the wind's 0.01 adds next to nothing.
    EXPECT_GT(at_start, 0.0);
    EXPECT_GT(near_ground, 4.5 * at_start);
    EXPECT_LT(near_ground, 5.1 * at_start);
    EXPECT_GT(high_up, 0.0);
    s.audio = nullptr;
}

}  // namespace
