/*
 * Drives on_init and its start-up helpers in throwaway directories and checks what they log,
 * return and write into the State. InDirectory moves the working directory into a fresh temporary
 * directory for one test and deletes it afterwards, so the asset tree holds only what the test
 * writes. runOnInit runs on_init with the game log captured and standard error redirected into
 * memory, and it drops the worker lines from the result. The tests cover font loading, a missing
 * font, the strategy that skips raw assets, and two starts from a state image: one saved at
 * start-up and one saved after the world was populated.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/state_image.h"
#include "game/actors.h"
#include "game/alloc.h"
#include "game/kinds.h"
#include "game/state.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"
#include "world/on_init.h"

namespace {

namespace fs = std::filesystem;

// Runs the test in a fresh directory with its own (possibly empty) asset tree.
class InDirectory {
public:
    InDirectory() : old_(fs::current_path()) {
        // mkdtemp replaces the XXXXXX in place and returns the buffer, so dir_ copies the path
        // while tmpl is still alive.
        char tmpl[] = "/tmp/qm_on_init_XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
    }
    ~InDirectory() {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    void writeFont(size_t size) {
        fs::create_directories("src/data/font");
        std::ofstream f("src/data/font/OLD-ENGL.F16", std::ios::binary);
        // Byte i holds (i*7+3) mod 256, so the expected value at any offset can be computed. For
        // example, offset 4095 holds 28668 mod 256 = 252.
        for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7 + 3));
    }

private:
    fs::path old_;
    fs::path dir_;
};

TEST(OnInit, FontFileLongerThanTheFieldIsCutToIt) {
    // The three files are longer than, equal to and shorter than 131072 bytes. The long file must
    // be cut at byte 131071, and the short one must leave bytes past 4096 as they were.
    for (size_t size : {size_t{131072 + 500}, size_t{131072}, size_t{4096}}) {
        InDirectory dir;
        dir.writeFont(size);
        State& s = resetTestState();
        s.font[5000] = 0xAB;  // beyond a short file: kept as it was
        Arena arena = Arena::over(pageAllocator());
        ASSERT_TRUE(startup::loadFont(s, arena)) << size;
        arena.release();
        EXPECT_EQ(s.font[0], 3);
        EXPECT_EQ(s.font[4095], static_cast<uint8_t>(4095 * 7 + 3));
        // Offset 5000 must hold 35003 mod 256 = 187 when the file reaches that far; otherwise the
        // marker set above remains.
        EXPECT_EQ(s.font[5000], size > 5000 ? static_cast<uint8_t>(5000 * 7 + 3) : 0xAB);
        // The last byte stays 0, as resetTestState left it, when the file is shorter than 131072
        // bytes.
        EXPECT_EQ(s.font[131071], size > 131071 ? static_cast<uint8_t>(131071 * 7 + 3) : 0);
    }
}

std::vector<std::string> runOnInit(State& s, Status* result, std::string* err) {
    // Standard error goes into a memory file for the run; fd 2 is saved with dup and put back
    // afterwards.
    const int err_fd = memfd_create("stderr", 0);
    const int saved = dup(2);
    dup2(err_fd, 2);
    std::vector<std::string> lines;
    {
        // Scoped so that LogCapture is destroyed, returning the game log to fd 1, before stderr is
        // restored.
        LogCapture log;
        *result = on_init(s);
        lines = log.messages();
    }
    dup2(saved, 2);
    close(saved);
    char buf[256];
    // Only the first 256 bytes of stderr are read, and a failed read gives an empty string.
    const ssize_t n = pread(err_fd, buf, sizeof buf, 0);
    *err = std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    close(err_fd);
    // Worker lines fall in anywhere; the order of the others is fixed.
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("| Start worker "); });
    return lines;
}

TEST(OnInit, MissingFontEndsStartUpAfterTheFetchLines) {
    InDirectory dir;
    State& s = ownState();
    Status result;
    std::string err;
    const auto lines = runOnInit(s, &result, &err);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileNotFound);
    // Besides the log, on_init writes this one line to standard error.
    EXPECT_EQ(err, "info: load state\n");
    const std::vector<std::string> expected = {
        "| === on_init: START ===",
        "| Step 1: Starting worker threads",
        "| init workerpool",
        "| init workerpool 2",
        "| init workerpool tid 0",
        "| init workerpool tid 1",
        "| init workerpool tid 2",
        "| init workerpool tid 3",
        "| init workerpool tid 4",
        "| init workerpool tid 5",
        "| init workerpool tid 6",
        "| init workerpool tid 7",
        "| Step 1: Worker threads started",
        "| Step 2: Asset load strategy check - load_raw=true",
        "| [data] fetch: data/font/OLD-ENGL.F16",
        "| [data] fs src/data/font/OLD-ENGL.F16",
        "| [data]",
        "| [data] error error.FileNotFound",
    };
    EXPECT_EQ(lines, expected);
}

TEST(OnInit, StrategyThreeSkipsTheRawAssets) {
    InDirectory dir;
    State& s = ownState();
    // Strategy 3 makes loadRaw false, so start-up goes from Step 2 straight to the baked assets.
    s.asset_mode = 3;
    Status result;
    std::string err;
    const auto lines = runOnInit(s, &result, &err);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileNotFound);  // no "baked.bin" in the directory
    // 13 lines run up to "Worker threads started", followed by the strategy line and the Step 9
    // line, for 15 in all.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[13], "| Step 2: Asset load strategy check - load_raw=false");
    EXPECT_EQ(lines[14], "| Step 9: Loading baked assets...");
    // loadRaw is false for 3 and 0xFF, and true for 0, 2 and 4.
    EXPECT_FALSE(startup::loadRaw(3));
    EXPECT_FALSE(startup::loadRaw(0xFF));
    EXPECT_TRUE(startup::loadRaw(0));
    EXPECT_TRUE(startup::loadRaw(2));
    EXPECT_TRUE(startup::loadRaw(4));
}

// The lines from Step 9 on, without the report's box (from its first separator).
std::vector<std::string> fromStepNine(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool on = false;
    for (const std::string& l : lines) {
        // on stays true once the Step 9 line appears. The first separator line ends the scan even
        // if it comes before that.
        on = on || l == "| Step 9: Loading baked assets...";
        if (l.starts_with("| \u2550")) break;
        if (on) out.push_back(l);
    }
    return out;
}

bool logs(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A State as start-up leaves it before Step 9: create's defaults, starting from the image.
State& stateBeforeStepNine() {
    // Starts from ownState and writes the creation defaults. asset_mode 3 makes on_init skip the
    // raw assets and go to the image.
    State& s = ownState();
    writeStateDefaults(s);
    s.asset_mode = 3;
    return s;
}

// An image as Step 10 writes it: terrain (grass everywhere, so the tree pass ends quickly), one
// empty mesh and one model, and no actor in use.
void saveStartUpImage() {
    State& s = resetTestState();
    // Sets every grass byte to 255.
    std::memset(s.map.grass.data, 255, sizeof s.map.grass.data);
    s.mesh_count = 1;
    s.model_count = 1;
    // The image is written into the working directory. The state is reset afterwards so the test
    // state does not keep these values.
    ASSERT_TRUE(image::saveBakedAssets(s, pageAllocator()));
    resetTestState();
}

bool sameActors(const State& a, const State& b) {
    // Regions from image::Meta to the last are compared byte for byte at their offsets in State;
    // regions before Meta are not compared.
    for (int r = image::Meta; r < image::kRegionCount; ++r) {
        const image::Region& region = image::kRegions[r];
        if (std::memcmp(reinterpret_cast<const uint8_t*>(&a) + region.state_offset,
                        reinterpret_cast<const uint8_t*>(&b) + region.state_offset, region.bytes) != 0)
            return false;
    }
    return true;
}

// An image saved at start-up is populated as on every start; an image saved from the running
// game (here: the world that start made) comes back as it was saved, with room left to spawn.
TEST(OnInit, StartFromASavedWorldRestoresItWithoutPlacingTheStartingWorldAgain) {
    InDirectory dir;
    saveStartUpImage();
    State& first = stateBeforeStepNine();
    Status result;
    std::string err;
    const auto first_lines = runOnInit(first, &result, &err);
    ASSERT_TRUE(result) << errorName(result.error());
    const std::vector<std::string> populated = {
        "| Step 9: Loading baked assets...",
        "| Step 9: Baked assets loaded",
        "| Step 12: Generating bee swarm actors...",
        "| Step 12: Bee swarm actors generated",
        "| Step 13: Placing trees...",
        "| Step 13: Trees placed (100000 trees)",
        "| Models:      1 | Meshes:       1",
    };
    EXPECT_EQ(fromStepNine(first_lines), populated);
    // 111011 of 131072 actors active is 84.69%.
    EXPECT_TRUE(logs(first_lines, "|      Active:           111011 /       131072 (84.69%)"));

    ASSERT_TRUE(image::saveBakedAssets(first, pageAllocator()));  // as the frame's save request does
    State& second = stateBeforeStepNine();
    const auto second_lines = runOnInit(second, &result, &err);
    ASSERT_TRUE(result) << errorName(result.error());
    const std::vector<std::string> restored = {
        "| Step 9: Loading baked assets...",
        "| Step 9: Baked assets loaded",
        "| Population skipped: the state image holds a saved world",
        "| Models:      1 | Meshes:       1",
    };
    EXPECT_EQ(fromStepNine(second_lines), restored);
    EXPECT_TRUE(logs(second_lines, "|      Active:           111011 /       131072 (84.69%)"));
    // The second run must leave every compared region equal to the first run's.
    EXPECT_TRUE(sameActors(first, second));
    // A restore leaves the agent cursor at 0 and the actor cursor at kAgentCapacity.
    EXPECT_EQ(second.agent_cursor, 0u);
    EXPECT_EQ(second.actor_cursor, kAgentCapacity);

    LogCapture log;
    // After a restore, spawning both kinds must succeed and log nothing.
    EXPECT_TRUE(spawnActor(second, kindInfo(Kind::Arrow)).ok);
    EXPECT_TRUE(spawnActor(second, kindInfo(Kind::Man)).ok);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
