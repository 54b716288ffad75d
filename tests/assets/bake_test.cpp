/*
 * Tests condenseLevel, which reduces a square per-pixel BakeImage to LevelPoints at a given level,
 * and bake, which adds a triangle mesh and seven point levels for a model to the State's tables.
 * Picture builds images by hand one pixel at a time. Condensed owns each result and releases its
 * arrays through the CountingAllocator they came from. The Bake fixture runs on the shared test
 * state, empties its model tables first, and frees its arena after each test. Several bake tests
 * fill the mesh table, the vertex pool or the resolution past a limit and check what bakeFailed
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "assets/bake.h"
#include "tests/support/model_file.h"
#include "tests/support/raw_model.h"
#include "tests/support/test_state.h"

namespace {

// A hand-made view of side `side`; pixels are covered one by one.
struct Picture {
    uint64_t side;
    std::vector<Vec3> position, normal, albedo;
    std::vector<uint64_t> tag;

    // Every pixel starts value-initialized, with zero vectors and tag 0. The first test shows
    // condenseLevel keeps none of these untouched pixels.
    explicit Picture(uint64_t n) : side(n), position(n * n), normal(n * n), albedo(n * n), tag(n * n) {}

    void cover(uint64_t x, uint64_t y, Vec3 p, uint64_t t = 0, Vec3 a = {1, 1, 1}) {
        // Pixels are stored row by row, so (x, y) is at y * side + x.
        uint64_t i = y * side + x;
        position[i] = p;
        normal[i] = {0, 0, 1};
        albedo[i] = a;
        tag[i] = t;
    }
    BakeImage image() { return {position.data(), normal.data(), albedo.data(), tag.data(), side}; }
};

struct Condensed {
    CountingAllocator counting;
    LevelPoints points;
    // Releases through the same counting allocator that condenseLevel allocated with.
    ~Condensed() {
        Allocator a = counting.allocator();
        points.bones.release(a);
        points.colors.release(a);
        points.normals.release(a);
        points.positions.release(a);
    }
};

TEST(CondenseLevel, LevelZeroKeepsEveryCoveredPixel) {
    Picture pic(4);
    pic.cover(0, 0, {1, 2, 3}, 7, {1, 0.5f, 0});
    pic.cover(3, 2, {4, 5, 6}, 2, {0, 0, 1});
    Condensed out;
    // At level 0 each covered pixel gives one point. Only the 2 covered pixels out of 16 appear,
    // in pixel order.
    ASSERT_TRUE(condenseLevel(pic.image(), 0, 1.0f, out.points, out.counting.allocator()));
    ASSERT_EQ(out.points.positions.len, 2u);
    EXPECT_EQ(out.points.positions[0], (Vec3{1, 2, 3}));
    // Albedo {1, 0.5, 0} packs to red 31 in the low five bits and green 15 in the next five, so
    // 0.5 of 31 ends at 15.
    EXPECT_EQ(out.points.colors[0], 31 + 32 * 15);
    EXPECT_EQ(out.points.bones[0], 7);
    EXPECT_EQ(out.points.normals[0], (Vec3{0, 0, 1}));
    EXPECT_EQ(out.points.positions[1], (Vec3{4, 5, 6}));
    // Albedo {0, 0, 1} gives blue 31 in bits 10 to 14.
    EXPECT_EQ(out.points.colors[1], 31 << 10);
}

TEST(CondenseLevel, NeedsMoreSamplesThanTheCellIsWide) {
    for (int covered = 1; covered <= 4; ++covered) {
        Picture pic(2);
        // Covers (1,1), (0,1), (1,0) and (0,0) in turn, with z offsets of at most 0.03. All of
        // them stay within the search radius of each other.
        for (int i = 0; i < covered; ++i) pic.cover(1 - i % 2, 1 - i / 2, {0, 0, 0.01f * float(i)});
        Condensed out;
        ASSERT_TRUE(condenseLevel(pic.image(), 1, 1.0f, out.points, out.counting.allocator()));
        // A 2 x 2 cell needs three or four samples to give a point. One or two give none.
        EXPECT_EQ(out.points.positions.len, covered > 2 ? 1u : 0u) << covered;
    }
}

TEST(CondenseLevel, TiedTagsGiveTheHighest) {
    Picture pic(2);
    pic.cover(0, 0, {0, 0, 0}, 5);
    pic.cover(1, 0, {0, 0, 0}, 2);
    pic.cover(0, 1, {0, 0, 0}, 2);
    // The tags tie at two 5s and two 2s, and the tie goes to the higher tag.
    pic.cover(1, 1, {0, 0, 0}, 5);
    Condensed out;
    ASSERT_TRUE(condenseLevel(pic.image(), 1, 1.0f, out.points, out.counting.allocator()));
    ASSERT_EQ(out.points.bones.len, 1u);
    EXPECT_EQ(out.points.bones[0], 5);

    pic.cover(1, 1, {0, 0, 0}, 2);  // 2 now has the most
    Condensed again;
    ASSERT_TRUE(condenseLevel(pic.image(), 1, 1.0f, again.points, again.counting.allocator()));
    EXPECT_EQ(again.points.bones[0], 2);
}

TEST(CondenseLevel, AveragesWithinTheSearchRadiusOfTheCentrePixel) {
    // Level 1 has radius 2 * rho = 1; the centre pixel of the 2 x 2 cell is (1, 1).
    Picture pic(2);
    pic.cover(1, 1, {10, 0, 0});
    pic.cover(0, 1, {10.5f, 0, 0});
    pic.cover(1, 0, {9.5f, 0, 0});
    pic.cover(0, 0, {11, 0, 0});  // exactly at the radius: left out
    Condensed out;
    ASSERT_TRUE(condenseLevel(pic.image(), 1, 0.5f, out.points, out.counting.allocator()));
    ASSERT_EQ(out.points.positions.len, 1u);
    // The three samples strictly inside the radius average (10 + 10.5 + 9.5) / 3 = 10. Including
    // the fourth would give 10.25.
    EXPECT_FLOAT_EQ(out.points.positions[0].x, 10.0f);
}

TEST(CondenseLevel, UncoveredCentreMeasuresFromTheOrigin) {
    Picture pic(2);
    pic.cover(0, 0, {0.1f, 0, 0});
    pic.cover(1, 0, {0, 0.2f, 0});
    pic.cover(0, 1, {0, 0, 0.3f});
    Condensed near_origin;
    ASSERT_TRUE(condenseLevel(pic.image(), 1, 0.5f, near_origin.points, near_origin.counting.allocator()));
    // With (1,1) uncovered, the three samples lie within distance 1 of the origin, so they count
    // as three samples and give one point.
    EXPECT_EQ(near_origin.points.positions.len, 1u);

    Picture far(2);
    far.cover(0, 0, {5, 0, 0});
    far.cover(1, 0, {5, 0, 0});
    far.cover(0, 1, {5, 0, 0});
    Condensed away;
    ASSERT_TRUE(condenseLevel(far.image(), 1, 0.5f, away.points, away.counting.allocator()));
    // At x = 5 all three samples lie outside the radius around the origin, so the cell gives no
    // point.
    EXPECT_EQ(away.points.positions.len, 0u);
}

class Bake : public ::testing::Test {
protected:
    State& s = testState();
    Arena arena = Arena::over(pageAllocator());
    void SetUp() override { emptyModelTables(s); }
    void TearDown() override { arena.release(); }
};

TEST_F(Bake, SmallBoxGetsSevenPointLevels) {
    RawFixture f;
    f.box({-0.3f, -0.4f, -0.2f}, {0.3f, 0.4f, 0.2f}, 3, 31);
    RawModel raw = f.raw();
    // The box's 3 and 31 come back below as every point's bone 3 and a red-only color.
    Result<uint64_t> k = bake("crate", raw, BakeOptions{32, 1.0f, 1}, s, arena.allocator());
    ASSERT_TRUE(k.has_value()) << errorName(k.error());
    ASSERT_EQ(*k, 0u);
    const model::Model& m = s.models[0];
    EXPECT_EQ(nameView(m.name), "crate");
    // Eight levels: the triangle mesh at lods[0] and the seven point meshes after it.
    EXPECT_EQ(m.lod_count, 8u);
    EXPECT_EQ(s.mesh_count, 8u);
    EXPECT_EQ(m.lods[0], 0u);
    EXPECT_EQ(s.mesh_type[0], mesh::MeshType::Triangles);
    for (int l = 0; l < 7; ++l) {
        EXPECT_EQ(m.lods[1 + l], uint64_t(1 + l));
        EXPECT_EQ(s.mesh_type[1 + l], mesh::MeshType::Points);
    }
    // 32 pixels give no cell of 64: the last level is empty but still registered.
    EXPECT_EQ(s.mesh_len[7], 0u);
    EXPECT_GT(s.mesh_len[1], 0u);
    EXPECT_GE(s.mesh_len[1], s.mesh_len[2]);
    // Every vertex from the first point level to the end of the pool belongs to a point level and
    // must lie inside the box.
    for (uint64_t v = s.mesh_first[1]; v < s.vertex_count; ++v) {
        ASSERT_EQ(s.vertex_bone[v], 3);
        // Pure red stays red; interpolation may round the full channel down by one level.
        ASSERT_EQ(s.vertex_color[v] & ~31, 0);
        ASSERT_GE(s.vertex_color[v], 30);
        Vec3 p = s.vertex_pos[v].pos;
        ASSERT_LE(std::abs(p.x), 0.3001f);
        ASSERT_LE(std::abs(p.y), 0.4001f);
        ASSERT_LE(std::abs(p.z), 0.2001f);
    }
    uint64_t total = 0;
    for (int l = 0; l < 8; ++l) total += s.mesh_len[l];
    // The eight meshes account for every vertex in the pool.
    EXPECT_EQ(s.vertex_count, total);

    // The borrowed slots as the bake leaves them.
    EXPECT_EQ(s.meta[kBakeActorSlot].word, 0x0100);
    EXPECT_EQ(s.actor_model[kBakeActorSlot], kBakeModelSlot);
    EXPECT_EQ(s.models[kBakeModelSlot].lod_count, 1u);
    EXPECT_EQ(s.models[kBakeModelSlot].lods[7], 0u);
}

TEST_F(Bake, ModelWithoutTrianglesGetsSevenEmptyLevels) {
    RawFixture f;
    RawModel raw = f.raw();
    // Even with no triangles, all eight meshes are registered and no vertex is added.
    Result<uint64_t> k = bake("nothing", raw, BakeOptions{64, 1.0f, 1}, s, arena.allocator());
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(s.mesh_count, 8u);
    EXPECT_EQ(s.vertex_count, 0u);
    EXPECT_EQ(s.models[*k].lod_count, 8u);
}

TEST_F(Bake, FullMeshTableAtTheLastLevel) {
    RawFixture f;
    f.box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    RawModel raw = f.raw();
    // Seven mesh slots are left, so the seventh point level is the one that finds the table full.
    s.mesh_count = kMeshCapacity - 7;  // room for the triangle mesh and six levels
    LogCapture log;
    Result<uint64_t> k = bake("crate", raw, BakeOptions{32, 1.0f, 1}, s, arena.allocator());
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error(), Error::bakeFailed);
    // The meshes added before the failure stay in the table. The last one is a point mesh, while
    // model 0 keeps its untouched entry.
    EXPECT_EQ(s.mesh_count, kMeshCapacity);
    EXPECT_EQ(s.mesh_type[kMeshCapacity - 1], mesh::MeshType::Points);
    EXPECT_EQ(nameView(s.models[0].name), "undefined");
    EXPECT_EQ(s.models[0].lod_count, 1u);
    std::string text = log.text();
    EXPECT_NE(text.find("| BAKE FAILED\n"), std::string::npos) << text;
    // The failure line is logged, but the model's name is not.
    EXPECT_EQ(text.find("crate"), std::string::npos) << text;
}

TEST_F(Bake, FullVertexPoolAtCommit) {
    RawFixture f;
    f.box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    RawModel raw = f.raw();
    s.vertex_count = kVertexCapacity - 40;  // the triangles fit, the points do not
    Result<uint64_t> k = bake("crate", raw, BakeOptions{32, 1.0f, 1}, s, arena.allocator());
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error(), Error::bakeFailed);
    // The triangle mesh is the only one counted. The points fail at commit without adding a mesh.
    EXPECT_EQ(s.mesh_count, 1u);
}

TEST_F(Bake, ResolutionBeyondTheFrameIsRefused) {
    RawFixture f;
    f.box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    RawModel raw = f.raw();
    Result<uint64_t> k = bake("huge", raw, BakeOptions{481, 1.0f, 1}, s, arena.allocator());
    ASSERT_FALSE(k.has_value());
    // This resolution is refused with bakeFailed.
    EXPECT_EQ(k.error(), Error::bakeFailed);
}

}  // namespace
