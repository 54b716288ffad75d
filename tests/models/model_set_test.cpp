/*
 * Tests the model-set import. One test checks that scaleRawModel multiplies only positions and
 * capsule geometry. The other loads the whole generated set into the shared test state and checks
 * its names, LOD tables and size limits, and checks that the scaled tree variants match their base
 * tree vertex for vertex. The second test needs the generated asset tree under the working
 * directory and skips when it is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string_view>

#include "assets/model_import.h"
#include "tests/models/raw_fixture.h"
#include "tests/support/test_state.h"
#include "world/model_set.h"

namespace {

// Expected model names in table order: s.models[i] must carry set_names[i]. The hard-coded indices
// below (3 * tree, 15, 16) rely on this order. There are 21 entries, which makes 168 meshes at 8
// LODs each.
constexpr std::string_view set_names[model_set_size] = {
    "tree0", "tree0big", "tree0bigger", "tree1", "tree1big", "tree1bigger", "tree2",
    "tree2big", "tree2bigger", "bee", "axis", "net", "arrow", "wood",
    "torch", "skeleton", "humanoid", "ball", "bow", "pants", "chest",
};

TEST(ScaleRawModel, ScalesPositionsAndCapsulesOnly) {
    RawFixture f;
    f.triangle({1, 2, 3}, {0, 0, 0}, {0, 1, 0});
    f.capsules(1);
    f.bone_points = {{0, 1, 0}};
    RawModel raw = f.raw();
    // Scaling twice shows each call multiplies again rather than setting an absolute size. The
    // expectations repeat the same two multiplications in the same order, so exact float equality
    // holds.
    scaleRawModel(raw, 1.78f);
    scaleRawModel(raw, 1.78f);
    EXPECT_EQ(raw.positions[0].y, (2.0f * 1.78f) * 1.78f);
    // Normals are directions, so the expected normal is the fixture's own, untouched by scaling.
    EXPECT_EQ(raw.normals[0], f.normals[1]);
    EXPECT_EQ(raw.colliders[0].shape.capsule.b.y, 1.78f * 1.78f);
    EXPECT_EQ(raw.colliders[0].shape.capsule.radius, (0.25f * 1.78f) * 1.78f);
    // Bone points are expected back unscaled, even though the capsules they sit beside are scaled.
    EXPECT_EQ(raw.bone_points[0], (Vec3{0, 1, 0}));
}

// Runs on the generated asset tree, from the build directory.
TEST(ModelSet, ImportsAndBakesTheWholeSet) {
    // The relative path resolves against the working directory, which is why the test must run
    // from the build directory.
    if (!std::filesystem::is_directory("src/data/obj")) GTEST_SKIP() << "no generated asset tree";
    State& s = testState();
    emptyModelTables(s);
    // The arena is only scratch for the load: it is released before the status is checked, so the
    // results must live in the State tables.
    Arena arena = Arena::over(pageAllocator());
    Status st = loadModelSet(s, arena);
    arena.release();
    ASSERT_TRUE(st.has_value()) << errorName(st.error());

    ASSERT_EQ(s.model_count, model_set_size);
    EXPECT_EQ(s.mesh_count, 168u);
    for (size_t i = 0; i < model_set_size; ++i) {
        EXPECT_EQ(nameView(s.models[i].name), set_names[i]);
        // Every model gets 8 LOD mesh slots. LOD 0 holds the corners and LODs 1 to 7 the baked
        // points, and LOD 1 must be non-empty.
        EXPECT_EQ(s.models[i].lod_count, 8u);
        EXPECT_GT(s.models[i].radius, 0.0f) << set_names[i];
        EXPECT_GT(s.mesh_len[s.models[i].lods[1]], 0u) << set_names[i];
    }
    for (size_t i = 0; i < model_set_size; ++i) {
        uint64_t points = 0;
        // Points are summed over LODs 1 to 7 only, because LOD 0 is reported separately as
        // corners.
        for (int l = 1; l < 8; ++l) points += s.mesh_len[s.models[i].lods[l]];
        std::cout << set_names[i] << ": " << s.mesh_len[s.models[i].lods[0]] << " corners, " << points
                  << " points\n";
    }
    std::cout << "model set: " << s.vertex_count << " vertices, " << s.collider_count << " colliders\n";
    RecordProperty("vertex_count", std::to_string(s.vertex_count));
    // Recorded as a test property before the limit check, so the count is kept in the report even
    // when the check fails.
    EXPECT_LT(s.vertex_count, 800000u);

    // The big trees are the small one scaled once and twice; their bones stay.
    for (int tree = 0; tree < 3; ++tree) {
        // m[0], m[1] and m[2] are the plain, big and bigger variant of one tree, since set_names
        // lists each tree as three consecutive entries.
        const model::Model* m = &s.models[3 * tree];
        uint64_t first[3], len[3];
        // Only LOD 0 meshes are compared. Their vertex counts must match exactly before positions
        // can be compared index by index.
        for (int k = 0; k < 3; ++k) first[k] = s.mesh_first[m[k].lods[0]], len[k] = s.mesh_len[m[k].lods[0]];
        ASSERT_EQ(len[0], len[1]);
        ASSERT_EQ(len[0], len[2]);
        for (uint64_t i = 0; i < len[0]; ++i) {
            Vec3 p = s.vertex_pos[first[0] + i].pos;
            ASSERT_EQ(s.vertex_pos[first[1] + i].pos, p * 1.78f);
            ASSERT_EQ(s.vertex_pos[first[2] + i].pos, (p * 1.78f) * 1.78f);
        }
        // Only the plain and big variants' capsules are compared, and only end a and the radius.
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
    EXPECT_NE(skeleton.lods[0], humanoid.lods[0]);
    // Both models come from one source file. Their LOD 0 meshes are distinct, but their corner
    // counts are equal.
    EXPECT_EQ(s.mesh_len[skeleton.lods[0]], s.mesh_len[humanoid.lods[0]]);
    EXPECT_EQ(humanoid.bone_count, 16u);
}

}  // namespace
