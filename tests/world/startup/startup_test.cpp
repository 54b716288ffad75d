#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "game/state.h"
#include "sim/entry.h"
#include "tests/support/log_capture.h"

namespace {

[[maybe_unused]] std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
    return out;
}

[[maybe_unused]] bool appearsInOrder(const std::string& text, std::initializer_list<std::string> pieces) {
    size_t at = 0;
    for (const std::string& p : pieces) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        at += p.size();
    }
    return true;
}

// The whole start-up on the generated asset tree, as the programs run it.
TEST(StartUp, BuildsTheFullWorldFromTheGeneratedTree) {
    if (!std::filesystem::exists("src/data")) GTEST_SKIP() << "no generated asset tree in src/data";
    const int err_fd = memfd_create("stderr", 0);
    const int saved_err = dup(2);
    dup2(err_fd, 2);
    LogCapture log;
    State* s = game_create();
    dup2(saved_err, 2);
    ASSERT_NE(s, nullptr) << log.text();
    EXPECT_NE(readAll(err_fd).find("info: load state\n"), std::string::npos);

    const std::string out = log.text();
    EXPECT_TRUE(appearsInOrder(
        out, {"| === on_init: START ===\n", "| Step 1: Starting worker threads\n", "| init workerpool\n",
              "| init workerpool 2\n", "| init workerpool tid 0\n", "| init workerpool tid 7\n",
              "| Step 1: Worker threads started\n", "| Step 2: Asset load strategy check - load_raw=true\n",
              "| [data] fetch: data/font/OLD-ENGL.F16\n", "| Step 3: Loading terrain map...\n",
              "| Step 5: Computing normals and shadow...\n", "| Step 5: Normals and shadow computed\n",
              "| Step 5b: Book\n", "| Step 12: Generating bee swarm actors...\n",
              "| Step 13: Trees placed (100000 trees)\n", "| Models:     21 | Meshes:     168\n",
              "|      Models:               21 /           50 (42.00%)\n",
              "|      Active:           111011 /       131072 (84.69%)\n", "|      Available:         20061\n"}))
        << out;
    for (int id = 0; id < 8; ++id) {
        EXPECT_NE(out.find("| Start worker " + std::to_string(id) + "\n"), std::string::npos) << id;
    }
    EXPECT_EQ(s->model_count, 21u);
    EXPECT_EQ(s->mesh_count, 168u);
    close(err_fd);
    close(saved_err);
}

}  // namespace
