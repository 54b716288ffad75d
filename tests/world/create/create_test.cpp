// Game construction up to on_init: its log, its audio calls, its failures and the defaults.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/audio_state.h"
#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "world/create.h"
#include "world/on_init.h"

namespace {

using audio::Op;

// The expected banner line is "| " followed by eighty copies of one three-byte UTF-8 character. It
// is compared whole against log lines, so both the count and the bytes must match what the game
// writes.
const std::string kSeparator = [] {
    std::string s = "| ";
    for (int i = 0; i < 80; ++i) s += "\xE2\x95\x90";
    return s;
}();

// Every test gets back the same heap object, reset by assigning a default-constructed FakeBackend.
// Results, failure paths and recorded calls from an earlier test therefore never carry over, while
// the reference keeps one address.
audio::FakeBackend& freshFake() {
    static audio::FakeBackend* fake = new audio::FakeBackend{};
    *fake = audio::FakeBackend{};
    return *fake;
}

// Returns the lines from the first one equal to first through the end, or an empty vector when
// none matches. For example, {"a", "| audio init", "b"} with "| audio init" gives {"| audio init",
// "b"}, so comparing it with a whole list also checks that nothing extra follows.
std::vector<std::string> fromLine(const std::vector<std::string>& lines, const std::string& first) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == first) return {lines.begin() + long(i), lines.end()};
    return {};
}

// Builds the expected log line for one engine config: the library defaults with only the smoothing
// frame count replaced, formatted into a 2048-byte buffer and prefixed as the message column shows
// it.
std::string configLine(uint32_t smoothing) {
    audio::EngineConfig config = audio::engineConfigInit();
    config.defaultVolumeSmoothTimeInPCMFrames = smoothing;
    char text[2048];
    audio::formatEngineConfig(config, text, sizeof text);
    return std::string("| ma_config ") + text;
}

TEST(Create, LogsItsStepsInOrderUpToOnInit) {
    // Runs once with an output device and once with engine_silent set; the silent run must add
    // exactly one line after "engine inited" and otherwise match.
    for (uint8_t silent : {0, 1}) {
        audio::FakeBackend& fake = freshFake();
        fake.engine_silent = silent;
        LogCapture log;
        ASSERT_TRUE(createBeforeInit(fake.backend()).has_value());
        std::vector<std::string> lines = log.messages();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], kSeparator);
        EXPECT_EQ(lines[1], "| create");

        // The first config line carries smoothing 0 and the second 441, so creation logs the
        // config both before and after that one field is set; the engine line keeps its trailing
        // space.
        std::vector<std::string> expected = {"| audio init", configLine(0), configLine(441), "|  engine inited "};
        if (silent) expected.push_back("| audio: no output device, sound is off");
        for (const char* tail : {"|   LOADED ALL", kSeparator.c_str(), "| create init()"})
            expected.push_back(tail);
        EXPECT_EQ(fromLine(lines, "| audio init"), expected) << "silent " << int(silent);
        // The type report (168 lines) sits between "| create" and a separator; the audio
        // lines follow it directly.
        ASSERT_EQ(lines.size(), 171 + expected.size());
        // Index 170 is the separator after the 2 leading lines and the 168 report lines. That puts
        // the total at 171 plus the audio lines: 178 without silence and 179 with it.
        EXPECT_EQ(lines[2], "| ====================================");
        EXPECT_EQ(lines[3], "| Type: game.create.simdata");
        EXPECT_EQ(lines[170], kSeparator);
    }
}

TEST(Create, ConfigLinesDifferOnlyInTheSmoothingValue) {
    audio::FakeBackend& fake = freshFake();
    LogCapture log;
    ASSERT_TRUE(createBeforeInit(fake.backend()).has_value());
    std::vector<std::string> lines = fromLine(log.messages(), "| audio init");
    ASSERT_GE(lines.size(), 3u);
    std::string first = lines[1], second = lines[2];
    const std::string field = ".defaultVolumeSmoothTimeInPCMFrames = ";
    // Finds the field followed by "0," in the first config line and overwrites that single '0'
    // with "441". If the edited line then equals the second one, no other field changed between
    // the two logs.
    size_t at = first.find(field + "0,");
    ASSERT_NE(at, std::string::npos) << first;
    first.replace(at + field.size(), 1, "441");
    EXPECT_EQ(first, second);
}

// One expected audio call. target indexes the test's targets array, value is compared with the
// call's first float, and number is compared with its integer argument, all with exact equality.
struct ExpectedCall {
    Op op;
    int target;  // 0 engine, 1 group, 2 forest loop, 3 wind loop
    float value;
    int64_t number;
};

TEST(Create, DrivesTheAudioLayerInOrder) {
    audio::FakeBackend& fake = freshFake();
    LogCapture log;
    Result<State*> s = createBeforeInit(fake.backend());
    ASSERT_TRUE(s.has_value());
    AudioState& a = *(*s)->audio;
    // The order matches the ExpectedCall target numbers, so each call's object pointer is checked
    // against the address of the member it must act on.
    const void* targets[] = {&a.engine, &a.group, &a.forest.sound, &a.wind.sound};

    // Engine init gets 441 as its value, and the group volume is set to 0.3 before any loop is
    // touched.
    std::vector<ExpectedCall> expected = {
        {Op::engineInit, 0, 441, 0}, {Op::groupInit, 1, 0, 0}, {Op::groupSetVolume, 1, 0.3f, 0}};
    // Each ambient loop gets the same nine calls in the same order, forest (target 2) before wind
    // (target 3). Only the volume differs: 0.1 for forest and 0.01 for wind.
    for (int loop : {2, 3}) {
        float volume = loop == 2 ? 0.1f : 0.01f;
        std::vector<ExpectedCall> calls = {
            {Op::soundInitFromFile, loop, 0, 0},
            {Op::soundSetPositioning, loop, 0, int64_t(audio::Positioning::relative)},
            {Op::soundSetAttenuationModel, loop, 0, int64_t(audio::Attenuation::inverse)},
            {Op::soundSetMinDistance, loop, 2.0f, 0},
            {Op::soundSetMaxDistance, loop, 20.0f, 0},
            {Op::soundSetLooping, loop, 0, 1},
            {Op::soundSetVolume, loop, volume, 0},
            {Op::soundStart, loop, 0, 0},
            {Op::soundSetPosition, loop, 0, 0}};
        expected.insert(expected.end(), calls.begin(), calls.end());
    }
    // Three engine and group calls plus nine per loop make 21. Any extra or missing call fails
    // here, before the per-index checks read calls.
    ASSERT_EQ(fake.call_count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const audio::Call& c = fake.calls[i];
        const ExpectedCall& e = expected[i];
        SCOPED_TRACE(std::to_string(i) + " " + audio::opName(e.op));
        EXPECT_EQ(c.op, e.op);
        EXPECT_EQ(c.object, targets[e.target]);
        EXPECT_EQ(c.value[0], e.value);
        EXPECT_EQ(c.number, e.number);
        // Position calls carry three floats, and all three must be zero, which places each loop at
        // the origin.
        if (e.op == Op::soundSetPosition) {
            EXPECT_EQ(c.value[1], 0.0f);
            EXPECT_EQ(c.value[2], 0.0f);
        }
    }
    // Index 3 is the first loop's file init, coming after the three engine and group calls; index
    // 12 is the second loop's, nine calls later.
    EXPECT_STREQ(fake.calls[3].path, "src/data/snd/forest.wav");
    EXPECT_STREQ(fake.calls[12].path, "src/data/snd/wind.wav");
    // Both loop sounds must be attached to the one group whose volume was set to 0.3.
    EXPECT_EQ(a.forest.sound.group, &a.group);
    EXPECT_EQ(a.wind.sound.group, &a.group);
}

TEST(Create, FailuresReturnTheirCodeAfterTheLastStepReached) {
    // Each case makes one backend step fail. It states the code createBeforeInit returns and the
    // prefix of the last log line written.
    struct Case {
        const char* what;
        audio::Code engine, group;
        const char* missing;
        const char* fails_start;
        int code;  // 0: success
        const char* last_line;
    } cases[] = {
        {"engine", audio::Code::noDevice, audio::Code::ok, nullptr, nullptr, 3, "| ma_config "},
        {"group", audio::Code::ok, audio::Code::failed, nullptr, nullptr, 4, "|  engine inited "},
        {"forest missing", audio::Code::ok, audio::Code::ok, "src/data/snd/forest.wav", nullptr, 5,
         "|  engine inited "},
        {"wind missing", audio::Code::ok, audio::Code::ok, "src/data/snd/wind.wav", nullptr, 5,
         "|  engine inited "},
        {"forest start", audio::Code::ok, audio::Code::ok, nullptr, "src/data/snd/forest.wav", 6,
         "|  engine inited "},
        {"wind start", audio::Code::ok, audio::Code::ok, nullptr, "src/data/snd/wind.wav", 0, "| create init()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        audio::FakeBackend& fake = freshFake();
        fake.engine_result = c.engine;
        fake.group_result = c.group;
        // Only the first fail-path slot is used, so at most one file fails to open per case.
        fake.fail_paths[0] = c.missing;
        fake.fail_start_path = c.fails_start;
        // Cleared before each run so the check below shows creation sets it to 1 in every case,
        // including an engine failure that stops before any other audio step.
        stats_enabled = 0.0f;
        LogCapture log;
        Result<State*> s = createBeforeInit(fake.backend());
        // Errors are compared as ints. A failing start on the wind file still ends in success and
        // logs up to "create init()", while the same failure on forest returns 6.
        EXPECT_EQ(s.has_value() ? 0 : int(s.error()), c.code);
        std::vector<std::string> lines = log.messages();
        ASSERT_FALSE(lines.empty());
        // rfind at position 0 matches only at the start, so this checks that the last line begins
        // with the prefix. Config lines end with the formatted config, so only their prefix is
        // fixed.
        EXPECT_EQ(lines.back().rfind(c.last_line, 0), 0u) << lines.back();
        EXPECT_EQ(stats_enabled, 1.0f);
    }
}

TEST(Create, GameCreateGivesNullWhenAnAmbientLoopIsMissing) {
    for (const char* missing : {"src/data/snd/forest.wav", "src/data/snd/wind.wav"}) {
        audio::FakeBackend& fake = freshFake();
        fake.fail_paths[0] = missing;
        // The fake becomes the process default for game_create, and the previous backend is put
        // back right after the call, before any check can end the test, so later tests see the
        // usual backend.
        audio::Backend previous = audio::defaultBackend();
        audio::setDefaultBackend(fake.backend());
        LogCapture log;
        State* s = game_create();
        audio::setDefaultBackend(previous);
        EXPECT_EQ(s, nullptr) << missing;
        // When a loop file is missing, no line follows "engine inited".
        EXPECT_EQ(log.messages().back(), "|  engine inited ") << missing;
    }
}

TEST(Create, WritesTheStateDefaults) {
    audio::FakeBackend& fake = freshFake();
    stats_enabled = 0.0f;
    LogCapture log;
    // Taken before creation so that last_frame_us can be bounded on both sides by real time.
    uint64_t before = realtimeMicros();
    Result<State*> r = createBeforeInit(fake.backend());
    ASSERT_TRUE(r.has_value());
    const State& s = **r;
    EXPECT_EQ(stats_enabled, 1.0f);
    ASSERT_NE(s.audio, nullptr);
    EXPECT_EQ(s.actor_cursor, 16384u);
    EXPECT_EQ(s.agent_cursor, 0u);
    EXPECT_EQ(s.sim_time, 375.0f);
    EXPECT_EQ(s.debug_f0, 1.0f);
    EXPECT_EQ(s.debug_f1, 1.0f);
    EXPECT_EQ(s.asset_mode, kAssetStrategy);
    EXPECT_GE(s.last_frame_us, before);
    EXPECT_LE(s.last_frame_us, realtimeMicros());
    // The frame arena must sit on the page allocator, compared by vtable, and own no buffers yet.
    EXPECT_EQ(s.frame_arena.parent.vtable, pageAllocator().vtable);
    EXPECT_EQ(s.frame_arena.buffers, nullptr);
    struct Vec {
        const char* name;
        Vec3 got, want;
    } vecs[] = {
        {"camera_pos", s.camera_pos, {1735.5273f, 3952.2231f, 1064.9592f}},
        {"fly_pos", s.fly_pos, {3793.8379f, 757.84546f, 5337.2686f}},
        {"look_target", s.look_target, {0.98314846f, -0.17345491f, -0.057729043f}},
        {"look_dir", s.look_dir, {0.81391603f, -0.43310252f, 0.38725048f}},
    };
    // Exact float equality is used, so the stored defaults must match these literals bit for bit.
    for (const Vec& v : vecs) {
        EXPECT_EQ(v.got.x, v.want.x) << v.name;
        EXPECT_EQ(v.got.y, v.want.y) << v.name;
        EXPECT_EQ(v.got.z, v.want.z) << v.name;
    }
    EXPECT_EQ(s.vertex_count + s.mesh_count + s.model_count + s.collider_count, 0u);
    // The OR is zero only if both words are zero, so this checks the first and a later meta entry
    // at once.
    EXPECT_EQ(s.meta[0].word | s.meta[16385].word, 0);

    const AudioState& a = *s.audio;
    EXPECT_EQ(std::string(a.forest.path.ptr, a.forest.path.len), "src/data/snd/forest.wav");
    EXPECT_EQ(std::string(a.wind.path.ptr, a.wind.path.len), "src/data/snd/wind.wav");
    // Each path must have a NUL right after its len bytes, so the bytes also form a terminated C
    // string.
    EXPECT_EQ(a.forest.path.ptr[a.forest.path.len], '\0');
    EXPECT_EQ(a.wind.path.ptr[a.wind.path.len], '\0');
    // Unused effect slots start clear, and soundAtEnd must report false for their untouched
    // sounds.
    for (const EffectSlot& slot : a.effects) {
        EXPECT_EQ(slot.in_use, 0);
        EXPECT_FALSE(audio::soundAtEnd(slot.sound));
    }
}

TEST(Create, GameFrameReturnsTheFrameBufferEveryCall) {
    audio::FakeBackend& fake = freshFake();
    LogCapture log;
    Result<State*> r = createBeforeInit(fake.backend());
    ASSERT_TRUE(r.has_value());
    State* s = *r;
    // A frame hands its drawing to the workers, so they run as after on_init.
    ASSERT_TRUE(startup::startWorkers(*s).has_value());
    // Anonymous mmap memory is zero-filled, so every frame reads an all-zero input buffer.
    auto* input = static_cast<window::WindowBuffer*>(
        mmap(nullptr, sizeof(window::WindowBuffer), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Each of three frames must return the same framebuffer pointer.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(game_frame(s, input), s->framebuffer);
    munmap(input, sizeof(window::WindowBuffer));
}

// The real audio layer: creation in a directory holding the two loops, then without one.
struct SoundTree {
    // Members initialize in declaration order, so the temporary directory exists and cwd is
    // recorded before any test changes directory.
    TempDir dir{"qm_create"};
    std::string root = dir.path().string();
    std::string cwd = [] {
        char buf[4096];
        return std::string(getcwd(buf, sizeof buf));
    }();

    // mkdir results are ignored, so writing a second file into an existing tree works. The clip is
    // 800 mono 16-bit frames of value 1000 at 8000 Hz, which is 0.1 s long.
    void write(const char* name) {
        mkdir((root + "/src").c_str(), 0755);
        mkdir((root + "/src/data").c_str(), 0755);
        mkdir((root + "/src/data/snd").c_str(), 0755);
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((root + "/src/data/snd/" + name).c_str(), SFM_WRITE, &info);
        std::vector<short> samples(800, 1000);
        sf_writef_short(f, samples.data(), sf_count_t(samples.size()));
        sf_close(f);
    }
    void remove(const char* name) { unlink((root + "/src/data/snd/" + name).c_str()); }
    // An ASSERT inside a void helper returns only from the helper, so a failed chdir is reported
    // while the test carries on.
    void enter() { ASSERT_EQ(chdir(root.c_str()), 0); }
    void leave() { ASSERT_EQ(chdir(cwd.c_str()), 0); }
};

TEST(CreateWithOpenAL, StartsBothLoopsAndSaysWhenSoundIsOff) {
    SoundTree tree;
    tree.write("forest.wav");
    tree.write("wind.wav");
    tree.enter();
    LogCapture log;
    // The loop paths are relative, so creation runs inside the tree. The test leaves straight
    // after, so a failing check below never leaves the process in the temporary directory.
    Result<State*> r = createBeforeInit(audio::openalBackend());
    tree.leave();
    ASSERT_TRUE(r.has_value()) << int(r.error());
    AudioState& a = *(*r)->audio;
    std::vector<std::string> lines = fromLine(log.messages(), "|  engine inited ");
    ASSERT_GE(lines.size(), 2u);
    // Without an output device the engine is silent, and the extra line must be logged at info
    // level. With a device, loading goes straight on to "LOADED ALL".
    if (a.engine.silent) {
        EXPECT_EQ(lines[1], "| audio: no output device, sound is off");
        for (const LogLine& line : log.lines()) {
            if (line.message == lines[1]) {
                EXPECT_EQ(line.level, "info");
            }
        }
    } else {
        EXPECT_EQ(lines[1], "|   LOADED ALL");
    }
    // After eight upkeep calls of 0.25 each, neither loop may be at its end.
    for (int i = 0; i < 8; ++i) audio::engineUpkeep(a.engine, 0.25);
    EXPECT_FALSE(audio::soundAtEnd(a.forest.sound));
    EXPECT_FALSE(audio::soundAtEnd(a.wind.sound));
}

TEST(CreateWithOpenAL, MissingLoopMakesGameCreateReturnNull) {
    for (const char* missing : {"forest.wav", "wind.wav"}) {
        SoundTree tree;
        tree.write("forest.wav");
        tree.write("wind.wav");
        tree.remove(missing);
        tree.enter();
        LogCapture log;
        State* s = game_create();
        tree.leave();
        EXPECT_EQ(s, nullptr) << missing;
        std::vector<std::string> lines = fromLine(log.messages(), "|  engine inited ");
        ASSERT_FALSE(lines.empty()) << missing;
        std::string last = lines.back();
        // Depending on whether the machine has audio output, the run stops right after "engine
        // inited" or after the no-device line.
        EXPECT_TRUE(last == "|  engine inited " || last == "| audio: no output device, sound is off") << last;
    }
}

}  // namespace
