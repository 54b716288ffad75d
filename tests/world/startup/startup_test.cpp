#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/state_image.h"
#include "game/state.h"
#include "sim/entry.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
    return out;
}

bool appearsInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& p : pieces) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        at += p.size();
    }
    return true;
}

// The lines of a start with this build's asset strategy, in their order: the assets from their
// files, with the image written after them under strategies 1 and 2, or the image read in their
// place under strategy 3 (an image written at start-up, so the population follows either way).
std::vector<std::string> expectedLines() {
    std::vector<std::string> lines = {"| === on_init: START ===\n",
                                      "| Step 1: Starting worker threads\n",
                                      "| init workerpool\n",
                                      "| init workerpool 2\n",
                                      "| init workerpool tid 0\n",
                                      "| init workerpool tid 7\n",
                                      "| Step 1: Worker threads started\n"};
    if (kAssetStrategy == 3) {
        lines.insert(lines.end(), {"| Step 2: Asset load strategy check - load_raw=false\n",
                                   "| Step 9: Loading baked assets...\n", "| Step 9: Baked assets loaded\n"});
    } else {
        lines.insert(
            lines.end(),
            {"| Step 2: Asset load strategy check - load_raw=true\n", "| [data] fetch: data/font/OLD-ENGL.F16\n",
             "| Step 3: Loading terrain map...\n", "| Step 5: Computing normals and shadow...\n",
             "| Step 5: Normals and shadow computed\n", "| Step 5b: Book\n", "| Step 7: Bee model loaded\n"});
    }
    if (kAssetStrategy == 1 || kAssetStrategy == 2)
        lines.insert(lines.end(), {"| Step 10: Saving baked assets...\n", "| Step 10: Baked assets saved\n"});
    lines.insert(
        lines.end(),
        {"| Step 12: Generating bee swarm actors...\n", "| Step 13: Trees placed (100000 trees)\n",
         "| Models:     21 | Meshes:     168\n", "|      Models:               21 /           50 (42.00%)\n",
         "|      Active:           111011 /       131072 (84.69%)\n", "|      Available:         20061\n"});
    return lines;
}

// The whole start-up on the generated asset tree, as the programs run it, in a folder of its own
// beside a link to the tree (and, under strategy 3, to the image the build made from it).
TEST(StartUp, BuildsTheFullWorldFromTheGeneratedTree) {
    if (!fs::exists("src/data")) GTEST_SKIP() << "no generated asset tree in src/data";
    const fs::path build = fs::current_path();
    InTempDir dir;
    fs::create_directory_symlink(build / "src", "src");
    if (kAssetStrategy == 3) fs::create_symlink(build / image::kImagePath, image::kImagePath);
    const int err_fd = memfd_create("stderr", 0);
    const int saved_err = dup(2);
    dup2(err_fd, 2);
    LogCapture log;
    State* s = game_create();
    dup2(saved_err, 2);
    ASSERT_NE(s, nullptr) << log.text();
    EXPECT_NE(readAll(err_fd).find("info: load state\n"), std::string::npos);

    const std::string out = log.text();
    EXPECT_TRUE(appearsInOrder(out, expectedLines())) << out;
    EXPECT_EQ(out.find("| Step 3:") == std::string::npos, kAssetStrategy == 3);
    for (int id = 0; id < 8; ++id) {
        EXPECT_NE(out.find("| Start worker " + std::to_string(id) + "\n"), std::string::npos) << id;
    }
    EXPECT_EQ(s->model_count, 21u);
    EXPECT_EQ(s->mesh_count, 168u);
    // Only strategies 1 and 2 write the image; nothing is left half written.
    const bool writes = kAssetStrategy == 1 || kAssetStrategy == 2;
    EXPECT_EQ(fs::exists(fs::symlink_status(image::kImagePath)), writes || kAssetStrategy == 3);
    if (writes) {
        EXPECT_EQ(fs::file_size(image::kImagePath), image::kImageBytes);
    }
    EXPECT_FALSE(fs::exists(image::kImageTempPath));
    close(err_fd);
    close(saved_err);
}

}  // namespace
