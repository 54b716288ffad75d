// The whole tree: every file is there, and the generator makes it the same way every time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/assetgen/asset_files.h"

namespace {

const char* const kFiles[29] = {
    "map0/height.png",    "map0/color.png",      "map0/grass.png",    "map0/ao.png",
    "ui/book.png",        "ui/cursor.png",       "font/OLD-ENGL.F16", "obj/tree0.bin",
    "obj/tree1.bin",      "obj/tree2.bin",       "obj/bee.bin",       "obj/axis.bin",
    "obj/net.bin",        "obj/arrow.bin",       "obj/wood.bin",      "obj/torch.bin",
    "obj/humanoid.bin",   "obj/ball.bin",        "obj/bow.bin",       "obj/pants.bin",
    "obj/chest.bin",      "snd/forest.wav",      "snd/wind.wav",      "snd/pickup.wav",
    "snd/arrow_shot.wav", "snd/spell_shoot.wav", "snd/fireball.wav",  "snd/footstep_grass_4.wav",
    "snd/thump.wav",
};

}  // namespace

TEST(AssetTree, HoldsAllFiles) {
    for (const char* f : kFiles) EXPECT_TRUE(std::filesystem::is_regular_file(kData + f)) << f;
}

// The build made src/data with every core; a run on one thread must give the same bytes.
TEST(AssetTree, SingleThreadedRunGivesIdenticalBytes) {
    const TempDir temp("qm-assets");
    const std::string dir = temp.path().string();
    std::string cmd = std::string("'") + QM_ASSETGEN_EXE + "' '" + dir + "' --threads 1 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* f : kFiles) {
        std::vector<uint8_t> a = readFile(kData + f), b = readFile(dir + "/data/" + f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == b) << f << " differs between runs";
    }
}
