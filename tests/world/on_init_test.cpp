#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/alloc.h"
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
        for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7 + 3));
    }

private:
    fs::path old_;
    fs::path dir_;
};

TEST(OnInit, FontFileLongerThanTheFieldIsCutToIt) {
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
        EXPECT_EQ(s.font[5000], size > 5000 ? static_cast<uint8_t>(5000 * 7 + 3) : 0xAB);
        EXPECT_EQ(s.font[131071], size > 131071 ? static_cast<uint8_t>(131071 * 7 + 3) : 0);
    }
}

std::vector<std::string> runOnInit(State& s, Status* result, std::string* err) {
    const int err_fd = memfd_create("stderr", 0);
    const int saved = dup(2);
    dup2(err_fd, 2);
    std::vector<std::string> lines;
    {
        LogCapture log;
        *result = on_init(s);
        lines = log.messages();
    }
    dup2(saved, 2);
    close(saved);
    char buf[256];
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
    s.asset_mode = 3;
    Status result;
    std::string err;
    const auto lines = runOnInit(s, &result, &err);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileNotFound);  // no "baked.bin" in the directory
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[13], "| Step 2: Asset load strategy check - load_raw=false");
    EXPECT_EQ(lines[14], "| Step 9: Loading baked assets...");
    EXPECT_FALSE(startup::loadRaw(3));
    EXPECT_FALSE(startup::loadRaw(0xFF));
    EXPECT_TRUE(startup::loadRaw(0));
    EXPECT_TRUE(startup::loadRaw(2));
    EXPECT_TRUE(startup::loadRaw(4));
}

}  // namespace
