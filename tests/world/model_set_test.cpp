/*
 * Checks how loadModelSet fills the model, mesh, vertex and collider tables of a State, and how
 * scaleRawModel grows a raw model. Two tests build a scratch directory of one-triangle files and
 * read the log, either for the step and import lines or for where loading stops when a tree file
 * is absent. The last test loads the generated asset tree and checks counts, LOD meshes and the
 * scaled tree copies. Each load first empties the model tables of the shared test State and
 * afterwards releases its arena. SmallModelTree switches the working directory for the test's
 * lifetime, because files are looked up by relative path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "assets/model_import.h"
#include "tests/support/model_file.h"
#include "tests/support/raw_model.h"
#include "tests/support/test_state.h"
#include "world/model_set.h"

namespace {

// Model names in the order loadModelSet stores them. Each tree file yields its base model and two
// scaled copies, and eleven names follow "bee".
constexpr std::string_view kSetNames[kModelSetSize] = {
    "tree0",    "tree0big",    "tree0bigger", "tree1", "tree1big", "tree1bigger", "tree2",
    "tree2big", "tree2bigger", "bee",         "axis",  "net",      "arrow",       "wood",
    "torch",    "skeleton",    "humanoid",    "ball",  "bow",      "pants",       "chest",
};

TEST(ScaleRawModel, ScalesPositionsAndCapsulesOnly) {
    RawFixture f;
    f.triangle({1, 2, 3}, {0, 0, 0}, {0, 1, 0});
    f.capsules(1);
    f.bone_points = {{0, 1, 0}};
    RawModel raw = f.raw();
    // Scaling twice means the expected values follow the same two successive multiplications. For
    // example, y goes 2 → 3.56 → 2*1.78*1.78, and the capsule radius grows from 0.25 the same way,
    // while normals and bone points stay untouched.
    scaleRawModel(raw, 1.78f);
    scaleRawModel(raw, 1.78f);
    EXPECT_EQ(raw.positions[0].y, (2.0f * 1.78f) * 1.78f);
    EXPECT_EQ(raw.normals[0], f.normals[1]);
    EXPECT_EQ(raw.colliders[0].shape.capsule.b.y, 1.78f * 1.78f);
    EXPECT_EQ(raw.colliders[0].shape.capsule.radius, (0.25f * 1.78f) * 1.78f);
    EXPECT_EQ(raw.bone_points[0], (Vec3{0, 1, 0}));
}

// One file per entry. These fourteen files feed the 21 models because each tree is also stored
// scaled twice and one file serves two models.
constexpr const char* set_files[] = {"tree0", "tree1", "tree2",    "bee",  "axis", "net",   "arrow",
                                     "wood",  "torch", "humanoid", "ball", "bow",  "pants", "chest"};

// The fourteen files as one small triangle each, in a scratch working directory.
struct SmallModelTree {
    // Recorded as members before the constructor body switches into dir, so the destructor can
    // return there before deleting the tree.
    std::filesystem::path old = std::filesystem::current_path();
    // The process id keeps concurrent test processes from sharing one scratch directory.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qm-model-set-" + std::to_string(getpid()));
    SmallModelTree() {
        std::filesystem::create_directories(dir / "src/data/obj");
        std::filesystem::current_path(dir);
        for (const char* name : set_files) {
            std::vector<uint8_t> bytes = oneTriangle().bytes();
            std::ofstream(dir / "src/data/obj" / (std::string(name) + ".bin"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    ~SmallModelTree() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

// Keeps each line from its first "| " on and drops lines that have none. LogCapture::messages
// differs: it searches from column 8 and keeps every line.
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (size_t bar = line.find("| "); bar != std::string::npos) out.push_back(line.substr(bar));
    return out;
}

TEST(ModelSet, StepLinesEncloseTheTreesAndTheBee) {
    SmallModelTree files;
    State& s = testState();
    // Emptied first so that model_count and the stored names reflect only this load.
    emptyModelTables(s);
    Arena arena = Arena::over(pageAllocator());
    LogCapture log;
    Status st = loadModelSet(s, arena);
    arena.release();
    ASSERT_TRUE(st.has_value()) << errorName(st.error());
    ASSERT_EQ(s.model_count, kModelSetSize);
    for (size_t i = 0; i < kModelSetSize; ++i) EXPECT_EQ(nameView(s.models[i].name), kSetNames[i]);

    std::vector<std::string> steps;
    size_t imports_after_bee = 0;
    for (const std::string& m : messages(log.text())) {
        if (m.starts_with("| Step")) steps.push_back(m);
        // after_bee turns true once the last step line seen is the bee's; import lines counted
        // from then on belong to the models loaded after the bee.
        const bool after_bee = !steps.empty() && steps.back() == "| Step 7: Bee model loaded";
        if (m.starts_with("| imported bin ") && after_bee) ++imports_after_bee;
    }
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "| Step 6: Loading tree models...", "| Step 6: Loading tree model: tree0...",
                         "| Step 6: Loading tree model: tree1...", "| Step 6: Loading tree model: tree2...",
                         "| Step 6: Tree models loaded", "| Step 7: Loading bee model...",
                         "| Step 7: Bee model loaded"}));
    // One import line per model after the bee, matching the eleven names that follow "bee" in
    // kSetNames.
    EXPECT_EQ(imports_after_bee, 11u);
}

TEST(ModelSet, MissingTreeFileEndsAfterTheFirstTreeModels) {
    SmallModelTree files;
    // The relative path resolves inside the scratch directory the fixture switched into.
    std::filesystem::remove("src/data/obj/tree1.bin");
    State& s = testState();
    emptyModelTables(s);
    Arena arena = Arena::over(pageAllocator());
    LogCapture log;
    Status st = loadModelSet(s, arena);
    arena.release();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), Error::FileNotFound);
    // tree0 and its two scaled copies are stored before tree1 fails, so three models remain and
    // the third is tree0bigger.
    EXPECT_EQ(s.model_count, 3u);
    EXPECT_EQ(nameView(s.models[2].name), "tree0bigger");
    const std::vector<std::string> lines = messages(log.text());
    ASSERT_GE(lines.size(), 5u);
    // The log must end with the failing fetch: the step line for tree1, then four data lines
    // ending in the error name.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"| Step 6: Loading tree model: tree1...",
                                        "| [data] fetch: data/obj/tree1.bin", "| [data] fs src/data/obj/tree1.bin",
                                        "| [data]", "| [data] error error.FileNotFound"}));
}

// Runs on the generated asset tree, from the build directory.
TEST(ModelSet, ImportsAndBakesTheWholeSet) {
    // The check is relative to the working directory, so running from elsewhere skips the test
    // rather than failing it.
    if (!std::filesystem::is_directory("src/data/obj")) GTEST_SKIP() << "no generated asset tree";
    State& s = testState();
    emptyModelTables(s);
    Arena arena = Arena::over(pageAllocator());
    Status st = loadModelSet(s, arena);
    arena.release();
    ASSERT_TRUE(st.has_value()) << errorName(st.error());

    ASSERT_EQ(s.model_count, kModelSetSize);
    // 168 meshes is 21 models times 8 LODs each.
    EXPECT_EQ(s.mesh_count, 168u);
    for (size_t i = 0; i < kModelSetSize; ++i) {
        EXPECT_EQ(nameView(s.models[i].name), kSetNames[i]);
        EXPECT_EQ(s.models[i].lod_count, 8u);
        EXPECT_GT(s.models[i].radius, 0.0f) << kSetNames[i];
        EXPECT_GT(s.mesh_len[s.models[i].lods[1]], 0u) << kSetNames[i];
    }
    for (size_t i = 0; i < kModelSetSize; ++i) {
        uint64_t points = 0;
        // LOD 0 is printed as corners, and LODs 1 to 7 are summed as points.
        for (int l = 1; l < 8; ++l) points += s.mesh_len[s.models[i].lods[l]];
        std::cout << kSetNames[i] << ": " << s.mesh_len[s.models[i].lods[0]] << " corners, " << points
                  << " points\n";
    }
    std::cout << "model set: " << s.vertex_count << " vertices, " << s.collider_count << " colliders\n";
    RecordProperty("vertex_count", std::to_string(s.vertex_count));
    // The vertex total of the whole set must stay under 800000.
    EXPECT_LT(s.vertex_count, 800000u);

    // The big trees are the small one scaled once and twice; their bones stay.
    for (int tree = 0; tree < 3; ++tree) {
        // Models 3*tree, +1 and +2 are a tree and its two scaled copies, reached as m[0], m[1] and
        // m[2].
        const model::Model* m = &s.models[3 * tree];
        uint64_t first[3], len[3];
        for (int k = 0; k < 3; ++k) first[k] = s.mesh_first[m[k].lods[0]], len[k] = s.mesh_len[m[k].lods[0]];
        ASSERT_EQ(len[0], len[1]);
        ASSERT_EQ(len[0], len[2]);
        for (uint64_t i = 0; i < len[0]; ++i) {
            Vec3 p = s.vertex_pos[first[0] + i].pos;
            // Exact comparison: each copy's vertex must equal the small tree's vertex scaled once
            // or twice, in the same multiplication order.
            ASSERT_EQ(s.vertex_pos[first[1] + i].pos, p * 1.78f);
            ASSERT_EQ(s.vertex_pos[first[2] + i].pos, (p * 1.78f) * 1.78f);
        }
        // Capsules are compared only for the first copy, matched by collider index.
        for (uint64_t c = 0; c < m[0].collider_count; ++c) {
            const auto& small = s.colliders[m[0].colliders[c]].shape.capsule;
            const auto& big = s.colliders[m[1].colliders[c]].shape.capsule;
            EXPECT_EQ(big.radius, small.radius * 1.78f);
            EXPECT_EQ(big.a, small.a * 1.78f);
        }
        EXPECT_EQ(m[0].bone_count, m[2].bone_count);
    }
    // One file, two models with their own vertices.
    const model::Model& skeleton = s.models[15];
    const model::Model& humanoid = s.models[16];
    // The two models must have separate LOD 0 meshes of equal length.
    EXPECT_NE(skeleton.lods[0], humanoid.lods[0]);
    EXPECT_EQ(s.mesh_len[skeleton.lods[0]], s.mesh_len[humanoid.lods[0]]);
    EXPECT_EQ(humanoid.bone_count, 16u);
}

}  // namespace
