// The real audio layer (OpenAL Soft + libsndfile) on the silent device, driven by upkeep.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/decode.h"
#include "tests/support/silent_output.h"
#include "tests/support/temp_dir.h"

namespace {

// One temporary directory per process, shared by every test here. Files of the same name overwrite
// each other.
std::string tempDir() { return processTempDir().path().string(); }

// A sine tone of the given length, 16-bit PCM WAV.
std::string writeWav(const char* name, double seconds, int rate = 8000, int channels = 1) {
    std::string path = tempDir() + "/" + name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT rather than ASSERT: a failed open is reported, but the function goes on.
    EXPECT_NE(f, nullptr);
    // For example, 0.1 s at the default 8000 Hz gives 800 frames. Channel 0 carries the sine and
    // every other channel its negation, which is what the mono downmix test relies on.
    int frames = int(seconds * rate);
    std::vector<short> samples(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] = short(8000 * std::sin(i * 0.3) * (c == 0 ? 1 : -1));
    sf_writef_short(f, samples.data(), frames);
    sf_close(f);
    return path;
}

std::string writeBytes(const char* name, const std::string& bytes) {
    std::string path = tempDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Reads at most 1 << 16 bytes. A longer file comes back cut to that length.
std::string readBytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes(1 << 16, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

// The same WAV with its header's channel count (bytes 22-23) replaced.
std::string withChannelCount(const std::string& path, uint16_t channels) {
    // The count is written little-endian, low byte first: 1000 becomes 0xE8 then 0x03. The result
    // always goes to channels.wav, so each call replaces the previous one.
    std::string bytes = readBytes(path);
    bytes[22] = char(channels & 0xFF);
    bytes[23] = char(channels >> 8);
    return writeBytes("channels.wav", bytes);
}

// One engine and one group are shared by all tests in the suite. They are set up once, on the
// silent device (noDevice = 1), and never torn down here.
struct SilentEngine : ::testing::Test {
    static audio::Engine engine;
    static audio::Group group;
    static void SetUpTestSuite() {
        audio::EngineConfig config = audio::engineConfigInit();
        config.noDevice = 1;
        // ASSERT inside SetUpTestSuite only returns from this function. The tests would still run
        // against an engine that failed to start.
        ASSERT_EQ(audio::engineInit(config, engine, audio::openalBackend()), audio::Code::ok);
        ASSERT_EQ(audio::groupInit(engine, 0, nullptr, group), audio::Code::ok);
        audio::groupSetVolume(group, 0.3f);
    }
    // Upkeep in frame-sized steps.
    static void play(double seconds) {
        // Advances in 0.05 s steps until the accumulated time reaches the request, so the total
        // can exceed `seconds` by up to one step.
        for (double t = 0; t < seconds; t += 0.05) audio::engineUpkeep(engine, 0.05);
    }
};
audio::Engine SilentEngine::engine;
audio::Group SilentEngine::group;

// noDevice = 1 must show up as the engine's silent flag.
TEST_F(SilentEngine, OpensTheSilentDevice) { EXPECT_EQ(engine.silent, 1); }

// Both sounds use the same 0.1 s tone and the same spatial settings. The only difference is the
// looping flag.
TEST_F(SilentEngine, OneShotEndsAfterEnoughUpkeepAndLoopDoesNot) {
    std::string path = writeWav("blip.wav", 0.1);
    audio::Sound shot, loop;
    ASSERT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, shot), audio::Code::ok);
    ASSERT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, loop), audio::Code::ok);
    audio::soundSetLooping(loop, true);
    for (audio::Sound* s : {&shot, &loop}) {
        audio::soundSetPositioning(*s, audio::Positioning::relative);
        audio::soundSetAttenuationModel(*s, audio::Attenuation::linear);
        audio::soundSetMinDistance(*s, 3.0f);
        audio::soundSetMaxDistance(*s, 60.0f);
        audio::soundSetPosition(*s, 5.0f, 0.0f, -2.0f);
        audio::soundSetVolume(*s, 1.5f);
        ASSERT_EQ(audio::soundStart(*s), audio::Code::ok);
    }
    EXPECT_FALSE(audio::soundAtEnd(shot));
    // 0.5 s of upkeep is five times the tone's length, so the one-shot must have ended.
    play(0.5);
    EXPECT_TRUE(audio::soundAtEnd(shot));
    EXPECT_FALSE(audio::soundAtEnd(loop));
    play(1.0);
    EXPECT_FALSE(audio::soundAtEnd(loop));
    audio::soundUninit(shot);
    audio::soundUninit(loop);
    // Once uninitialised, a sound no longer reports being at its end.
    EXPECT_FALSE(audio::soundAtEnd(shot));
}

TEST_F(SilentEngine, UpkeepAdvancesAtMostAQuarterSecondPerCall) {
    std::string path = writeWav("long.wav", 0.4);
    audio::Sound s;
    ASSERT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, s), audio::Code::ok);
    ASSERT_EQ(audio::soundStart(s), audio::Code::ok);
    // The request of 30 s is held to 0.25 s, so the 0.4 s tone has not yet ended.
    audio::engineUpkeep(engine, 30.0);
    EXPECT_FALSE(audio::soundAtEnd(s));
    // Zero, negative and NaN steps must advance nothing. Only the next 0.25 s takes the total to
    // 0.5 s, past the 0.4 s length.
    audio::engineUpkeep(engine, 0.0);
    audio::engineUpkeep(engine, -1.0);
    audio::engineUpkeep(engine, std::nan(""));
    EXPECT_FALSE(audio::soundAtEnd(s));
    audio::engineUpkeep(engine, 0.25);
    EXPECT_TRUE(audio::soundAtEnd(s));
    audio::soundUninit(s);
}

TEST_F(SilentEngine, PitchScalesPlaybackAndNonPositivePitchIsIgnored) {
    std::string path = writeWav("pitch.wav", 0.4);
    audio::Sound fast, zero;
    ASSERT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, fast), audio::Code::ok);
    ASSERT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, zero), audio::Code::ok);
    audio::soundSetPitch(fast, 2.0f);
    // Both calls are ignored, so this sound keeps its default pitch.
    audio::soundSetPitch(zero, 0.0f);
    audio::soundSetPitch(zero, -1.0f);
    audio::soundStart(fast);
    audio::soundStart(zero);
    // At pitch 2 the 0.4 s tone lasts 0.2 s, so one 0.25 s step ends it. At the default pitch it
    // needs the second step, which brings the total to 0.5 s.
    audio::engineUpkeep(engine, 0.25);
    EXPECT_TRUE(audio::soundAtEnd(fast));
    EXPECT_FALSE(audio::soundAtEnd(zero));
    audio::engineUpkeep(engine, 0.25);
    EXPECT_TRUE(audio::soundAtEnd(zero));
    audio::soundUninit(fast);
    audio::soundUninit(zero);
}

// An effect as the game starts one (relative, linear from 3 to 60 units), looping so that it
// sounds through every window: its output at a distance along -z falls linearly from the
// nearest distance to the farthest, and off to one side it sounds on that side.
TEST_F(SilentEngine, EffectsFallOffLinearlyWithDistanceAndSoundOnTheirSide) {
    const std::string path = writeWav("tone.wav", 1.0);
    audio::Sound s;
    ASSERT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, s), audio::Code::ok);
    audio::soundSetLooping(s, true);
    audio::soundSetPositioning(s, audio::Positioning::relative);
    audio::soundSetAttenuationModel(s, audio::Attenuation::linear);
    audio::soundSetMinDistance(s, 3.0f);
    audio::soundSetMaxDistance(s, 60.0f);
    audio::soundSetVolume(s, 1.0f);
    ASSERT_EQ(audio::soundStart(s), audio::Code::ok);
    // Each measurement moves the source and then reads the silent device's output level over a
    // window.
    const auto levelAt = [&](float x, float z) {
        audio::soundSetPosition(s, x, 0.0f, z);
        return silentOutput(engine, 0.1, 0.5);
    };
    const OutputLevel near = levelAt(0.0f, -3.0f);
    ASSERT_GT(near.both, 100.0);
    // 31.5 is halfway across the linear range: (31.5 - 3) / (60 - 3) = 0.5, hence the expected
    // ratio of one half.
    const OutputLevel inside = levelAt(0.0f, -1.0f), half = levelAt(0.0f, -31.5f);
    const OutputLevel far = levelAt(0.0f, -60.0f), beyond = levelAt(0.0f, -90.0f);
    std::printf("rms: 1 %.1f, 3 %.1f, 31.5 %.1f, 60 %.1f, 90 %.1f\n", inside.both, near.both, half.both, far.both,
                beyond.both);
    EXPECT_NEAR(inside.both / near.both, 1.0, 0.02) << "nearer than the nearest distance: full volume";
    EXPECT_NEAR(half.both / near.both, 0.5, 0.02);
    EXPECT_LT(far.both / near.both, 0.01);
    EXPECT_LT(beyond.both / near.both, 0.01);
    EXPECT_NEAR(near.left / near.right, 1.0, 0.02) << "straight ahead: both sides alike";

    // Sources 10 units to either side at the listener's depth: each must be over twice as loud on
    // its own side, with equal totals.
    const OutputLevel right = levelAt(10.0f, 0.0f), left = levelAt(-10.0f, 0.0f);
    std::printf("rms at +x: left %.1f right %.1f; at -x: left %.1f right %.1f\n", right.left, right.right,
                left.left, left.right);
    EXPECT_GT(right.right, 2.0 * right.left);
    EXPECT_GT(left.left, 2.0 * left.right);
    EXPECT_NEAR(right.both / left.both, 1.0, 0.02);
    audio::soundUninit(s);
}

TEST_F(SilentEngine, UnreadableFilesFailEveryTime) {
    struct Case {
        const char* what;
        std::string path;
        audio::Code code;
    } cases[] = {
        {"missing", tempDir() + "/missing.wav", audio::Code::fileNotFound},
        {"garbage", writeBytes("garbage.wav", std::string(200, 'x')), audio::Code::invalidFile},
        {"empty file", writeBytes("empty.wav", ""), audio::Code::invalidFile},
        {"directory", tempDir(), audio::Code::invalidFile},
        {"1000 channels", withChannelCount(writeWav("many.wav", 0.1), 1000), audio::Code::invalidFile},
    };
    ::testing::internal::CaptureStderr();
    // Each case is tried twice. Both attempts must fail with the same code, and a sound that
    // failed to load must not report being at its end.
    for (const Case& c : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            audio::Sound s;
            EXPECT_EQ(audio::soundInitFromFile(engine, c.path.c_str(), 0, &group, s), c.code) << c.what;
            EXPECT_FALSE(audio::soundAtEnd(s)) << c.what;
        }
    }
    // Each file is named once on standard error, with the reason it failed.
    const std::string named = ::testing::internal::GetCapturedStderr();
    for (const Case& c : cases) {
        // The trailing ": " keeps the directory case apart from the files inside it, whose paths
        // continue with "/" after the same prefix.
        const std::string line = "audio: cannot load " + c.path + ": ";
        const size_t at = named.find(line);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << named;
        // A second match would mean the repeated attempt logged the same file again.
        EXPECT_EQ(named.find(line, at + 1), std::string::npos) << c.what;
        // The reason must follow the path on the same line, not an empty one.
        EXPECT_NE(named[at + line.size()], '\n') << c.what;
    }
    // A missing file reports the system's error text for a nonexistent path.
    EXPECT_NE(named.find("missing.wav: No such file or directory\n"), std::string::npos) << named;
}

// A sound file in another format: Sun audio, 16-bit big-endian PCM, which libsndfile reads.
std::string writeSunAudio(const char* name) {
    const unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0,    24,   0, 0, 0, 16,
                                      0,   0,   0,   3,   0, 0, 0x1F, 0x40, 0, 0, 0, 1};
    return writeBytes(name, std::string(reinterpret_cast<const char*>(header), 24) + std::string(16, '\0'));
}

// The layer takes WAV files only, though libsndfile reads other formats too.
TEST_F(SilentEngine, OtherSoundFormatsAreRefused) {
    // The file is named .wav but holds Sun audio. Refusal must come from the file's contents, not
    // its name.
    const std::string path = writeSunAudio("sun.wav");
    testing::internal::CaptureStderr();
    audio::Sound s;
    EXPECT_EQ(audio::soundInitFromFile(engine, path.c_str(), 0, &group, s), audio::Code::invalidFile);
    const std::string named = testing::internal::GetCapturedStderr();
    EXPECT_NE(named.find(path + ": not a WAV file\n"), std::string::npos) << named;
}

TEST_F(SilentEngine, TruncatedWavPlaysWhatItHolds) {
    std::string bytes = readBytes(writeWav("whole.wav", 0.2));
    // Only the first 100 bytes of the WAV are kept. This must still load, and it plays out within
    // 0.3 s.
    std::string cut = writeBytes("cut.wav", bytes.substr(0, 100));
    audio::Sound s;
    ASSERT_EQ(audio::soundInitFromFile(engine, cut.c_str(), 0, &group, s), audio::Code::ok);
    audio::soundStart(s);
    play(0.3);
    EXPECT_TRUE(audio::soundAtEnd(s));
    audio::soundUninit(s);
}

// OpenAL Soft names on standard error every device still open when it is unloaded, which comes
// after the exit handlers. The layer closes its devices before that, each with a sound playing:
// the silent device, an output device (the library's null driver: a playing device with a
// mixing thread of its own, as on a machine with sound) and both at once.
struct OpenAtExit {
    // what labels the case, silent gives the device choice for each engine, and engines says how
    // many of the two are opened.
    const char* what;
    bool silent[2];
    int engines;
};

// Runs in the death-test child. It opens the engines with a looping sound each and exits with the
// engines still open. Any setup failure exits with code 2, which the parent rejects.
[[noreturn]] void openEnginesThenExit(const OpenAtExit& c) {
    setenv("ALSOFT_DRIVERS", "null", 1);  // read when the library starts, in this child
    const std::string path = writeWav("exit.wav", 0.5);
    // Static storage keeps the engines, groups and sounds alive after this function, up to and
    // through exit.
    static audio::Engine engines[2];
    static audio::Group groups[2];
    static audio::Sound sounds[2];
    for (int i = 0; i < c.engines; ++i) {
        audio::EngineConfig config = audio::engineConfigInit();
        config.noDevice = c.silent[i] ? 1 : 0;
        if (audio::engineInit(config, engines[i], audio::openalBackend()) != audio::Code::ok ||
            engines[i].silent != uint8_t(c.silent[i]) ||
            audio::groupInit(engines[i], 0, nullptr, groups[i]) != audio::Code::ok ||
            audio::soundInitFromFile(engines[i], path.c_str(), 0, &groups[i], sounds[i]) != audio::Code::ok)
            std::exit(2);
        audio::soundSetLooping(sounds[i], true);
        audio::soundStart(sounds[i]);
        audio::engineUpkeep(engines[i], 0.1);
    }
    // The matcher requires this line to be the last text on standard error, so anything the
    // library prints afterwards fails the case.
    std::fputs("engines open\n", stderr);
    std::exit(0);
}

TEST(OpenalExit, NothingIsPrintedAtExitWithEnginesOpen) {
    // Threadsafe death tests start the child by running the test binary again, so the environment
    // variable set there is in place before the library first loads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the library starts in it
    // The first case opens one engine, so only silent[0] is used. The third opens an output device
    // and then a silent one.
    const OpenAtExit cases[] = {
        {"the silent device", {true, true}, 1},
        {"an output device", {false, false}, 1},
        {"both", {false, true}, 2},
    };
    for (const OpenAtExit& c : cases)
        EXPECT_EXIT(openEnginesThenExit(c), ::testing::ExitedWithCode(0), "engines open\n$") << c.what;
}

// 0.01 s at 8000 Hz gives the 80 frames expected below.
TEST(Decode, MixesChannelsDownToMono) {
    std::string path = writeWav("stereo.wav", 0.01, 8000, 2);
    audio::MonoPcm pcm;
    ASSERT_EQ(audio::decodeMono(path.c_str(), pcm), audio::Code::ok);
    EXPECT_EQ(pcm.frames, 80u);
    EXPECT_EQ(pcm.rate, 8000u);
    // The two channels are exact opposites, so their average is silence.
    for (uint64_t i = 0; i < pcm.frames; ++i) ASSERT_EQ(pcm.samples[i], 0) << i;
    audio::freePcm(pcm);
}

TEST(EngineConfig, FormatKeepsFieldOrderAndLayout) {
    audio::EngineConfig config = audio::engineConfigInit();
    config.defaultVolumeSmoothTimeInPCMFrames = 441;
    char text[2048];
    // Returns the full formatted length, like snprintf. The check against sizeof text confirms the
    // whole text fit.
    size_t len = audio::formatEngineConfig(config, text, sizeof text);
    ASSERT_LT(len, sizeof text);
    std::string s(text, len);
    // rfind from position 0 succeeds only when the text starts with the given prefix.
    EXPECT_EQ(s.rfind(".{ .pResourceManager = null, .pContext = null,", 0), 0u) << s;
    EXPECT_NE(s.find(", .defaultVolumeSmoothTimeInPCMFrames = 441, .preMixStackSizeInBytes = "),
              std::string::npos);
    EXPECT_NE(s.find(".allocationCallbacks = .{ .pUserData = null, .onMalloc = null, "
                     ".onRealloc = null, .onFree = null }, .noAutoStart = "),
              std::string::npos);
    EXPECT_NE(s.find(".linear = .{ .lpfOrder = 0 } } }"), std::string::npos) << s;
    const char* order[] = {"pResourceManager",
                           "pContext",
                           "pDevice",
                           "pPlaybackDeviceID",
                           "dataCallback",
                           "notificationCallback",
                           "pLog",
                           "listenerCount",
                           "channels",
                           "sampleRate",
                           "periodSizeInFrames",
                           "periodSizeInMilliseconds",
                           "gainSmoothTimeInFrames",
                           "gainSmoothTimeInMilliseconds",
                           "defaultVolumeSmoothTimeInPCMFrames",
                           "preMixStackSizeInBytes",
                           "allocationCallbacks",
                           "noAutoStart",
                           "noDevice",
                           "monoExpansionMode",
                           "pResourceManagerVFS",
                           "onProcess",
                           "pProcessUserData",
                           "resourceManagerResampling",
                           "pitchResampling"};
    // Each name is searched from the previous match onward, so the names must appear in this
    // order.
    size_t at = 0;
    for (const char* name : order) {
        size_t found = s.find(std::string(" .") + name + " = ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    // A short buffer is cut but terminated, and the needed length is still reported.
    char small[16];
    EXPECT_EQ(audio::formatEngineConfig(config, small, sizeof small), len);
    // A 16-byte buffer holds 15 characters plus the terminator.
    EXPECT_EQ(std::string(small), s.substr(0, 15));
}

}  // namespace
