/*
 * Drives registerModel against the shared test State, which SetUp clears of model data before each
 * test. The tests pin down several things: the capacity checks of the vertex, mesh, model and
 * collider tables, the per-model collider and bone limits, and what a failed registration leaves
 * behind. They also check the returned record's fields, its bounds, mass and inertia, and the log
 * line written for some names. Each failure shown reports OutOfMemory and keeps the effects of the
 * steps done before the failing one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assets/model_registry.h"
#include "tests/support/model_file.h"
#include "tests/support/raw_model.h"
#include "tests/support/test_state.h"

namespace {

// StartsTheRecordAndHoldsItBack reads these back as resolution 32, LOD bias 1.5 and flag 1.
constexpr BakeOptions kOptions{32, 1.5f, 1};

class Registry : public ::testing::Test {
protected:
    State& s = testState();
    void SetUp() override { emptyModelTables(s); }
};

TEST_F(Registry, AcceptsExactlyTheVertexCapacity) {
    RawFixture f;
    f.triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    RawModel raw = f.raw();
    // The triangle's three vertices end exactly at the capacity; starting one vertex later
    // overflows by one.
    s.vertex_count = kVertexCapacity - 3;
    ASSERT_TRUE(registerModel("a", raw, kOptions, s).has_value());
    EXPECT_EQ(s.vertex_count, kVertexCapacity);

    s.vertex_count = kVertexCapacity - 2;
    Result<Registration> over = registerModel("b", raw, kOptions, s);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), Error::OutOfMemory);
    // The failed vertex step adds nothing: the counts are those left by the first registration.
    EXPECT_EQ(s.vertex_count, kVertexCapacity - 2);
    EXPECT_EQ(s.mesh_count, 1u);
    EXPECT_EQ(s.model_count, 1u);
}

TEST_F(Registry, PerModelLimits) {
    struct Case {
        size_t colliders, bone_points;
        bool ok;
    };
    // Eight colliders with sixteen bone points fit; one more of either fails.
    for (Case c : {Case{8, 16, true}, Case{9, 0, false}, Case{0, 17, false}}) {
        emptyModelTables(s);
        RawFixture f;
        f.box({0, 0, 0}, {1, 1, 1});
        f.capsules(c.colliders);
        f.bone_points.assign(c.bone_points, Vec3{0, 0.5f, 0});
        RawModel raw = f.raw();
        Result<Registration> reg = registerModel("m", raw, kOptions, s);
        EXPECT_EQ(reg.has_value(), c.ok) << c.colliders << " colliders, " << c.bone_points << " bones";
        if (!reg) {
            EXPECT_EQ(reg.error(), Error::OutOfMemory);
            // What came before the failing step stays: the vertices, the mesh, a default model slot.
            EXPECT_EQ(s.vertex_count, 36u);
            EXPECT_EQ(s.mesh_count, 1u);
            ASSERT_EQ(s.model_count, 1u);
            // The model slot is taken but left at its defaults, with no colliders copied.
            EXPECT_EQ(nameView(s.models[0].name), "undefined");
            EXPECT_EQ(s.models[0].lod_count, 1u);
            EXPECT_EQ(s.collider_count, 0u);
        } else {
            EXPECT_EQ(reg->record.collider_count, 8u);
            EXPECT_EQ(reg->record.bone_count, 16u);
            EXPECT_EQ(s.collider_count, 8u);
        }
    }
}

TEST_F(Registry, TableLimits) {
    RawFixture f;
    f.box({0, 0, 0}, {1, 1, 1});
    f.capsules(4);
    RawModel raw = f.raw();

    s.collider_count = kColliderCapacity - 4;
    // Four capsules against four free collider slots fill the table exactly; with three free slots
    // it fails.
    ASSERT_TRUE(registerModel("fits", raw, kOptions, s).has_value());
    EXPECT_EQ(s.collider_count, kColliderCapacity);
    s.collider_count = kColliderCapacity - 3;
    EXPECT_EQ(registerModel("colliders", raw, kOptions, s).error(), Error::OutOfMemory);

    emptyModelTables(s);
    s.mesh_count = kMeshCapacity - 1;
    ASSERT_TRUE(registerModel("last mesh", raw, kOptions, s).has_value());
    // The mesh table is full here, so no second model slot is taken.
    EXPECT_EQ(registerModel("meshes", raw, kOptions, s).error(), Error::OutOfMemory);
    EXPECT_EQ(s.vertex_count, 72u);  // the second copy of the vertices stays
    EXPECT_EQ(s.model_count, 1u);

    emptyModelTables(s);
    s.model_count = kModelCapacity - 1;
    Result<Registration> last = registerModel("last model", raw, kOptions, s);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->slot, kModelCapacity - 1);
    EXPECT_EQ(registerModel("models", raw, kOptions, s).error(), Error::OutOfMemory);
    // The model step fails after the mesh step has run, so both registrations added a mesh.
    EXPECT_EQ(s.mesh_count, 2u);
}

TEST_F(Registry, StartsTheRecordAndHoldsItBack) {
    RawFixture f;
    f.box({-1, -2, -3}, {0, 0, 0}, 4);
    f.capsules(2);
    f.bone_points = {{0, 1, 0}, {0, 2, 0}};
    RawModel raw = f.raw();
    // Nonzero starting counts show where the new data goes: mesh slot 3, vertices from 10,
    // colliders 5 and 6.
    s.vertex_count = 10;
    s.mesh_count = 3;
    s.collider_count = 5;
    Result<Registration> reg = registerModel("tree0big", raw, kOptions, s);
    ASSERT_TRUE(reg.has_value());
    const model::Model& m = reg->record;
    EXPECT_EQ(reg->slot, 0u);
    // The record is returned, not written to slot 0, which still holds the default name.
    EXPECT_EQ(nameView(s.models[0].name), "undefined");
    EXPECT_EQ(nameView(m.name), "tree0big");
    for (uint64_t lod : m.lods) EXPECT_EQ(lod, 3u);
    EXPECT_EQ(m.lod_count, 1u);
    EXPECT_EQ(m.lod_bias, 1.5f);
    EXPECT_EQ(m.resolution, 32u);
    EXPECT_EQ(m.flag, 1);
    EXPECT_EQ(m.collider_count, 2u);
    EXPECT_EQ(m.colliders[0], 5u);
    EXPECT_EQ(m.colliders[1], 6u);
    EXPECT_EQ(m.bone_count, 2u);
    EXPECT_EQ(m.bones[1], (Vec3{0, 2, 0}));
    EXPECT_EQ(s.mesh_first[3], 10u);
    EXPECT_EQ(s.mesh_len[3], 36u);
    EXPECT_EQ(s.mesh_type[3], mesh::MeshType::Triangles);
    EXPECT_EQ(s.vertex_pos[10].pos, f.positions[0]);
    // Vertex 45 is the last of the box's 36 vertices starting at 10, and it carries the 4 passed
    // to box.
    EXPECT_EQ(s.vertex_bone[45], 4);
}

TEST_F(Registry, NameFillsAllThirtyTwoBytes) {
    RawFixture f;
    RawModel raw = f.raw();
    // Names of 31 and 32 bytes check that a name filling the whole field, with no terminator,
    // still reads back whole.
    for (std::string name : {std::string("tree0"), std::string(31, 'n'), std::string(32, 'm')}) {
        Result<Registration> reg = registerModel(name, raw, kOptions, s);
        ASSERT_TRUE(reg.has_value());
        EXPECT_EQ(nameView(reg->record.name), name);
    }
}

TEST_F(Registry, BoundsMassAndInertia) {
    RawFixture f;
    f.box({-1, -2, -3}, {0, 0, 0});
    float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN triangle must leave the bounds and mass as the box alone gives them.
    f.triangle({nan, 0, 0}, {0, nan, 0}, {0, 0, nan});
    RawModel raw = f.raw();
    Result<Registration> reg = registerModel("box", raw, kOptions, s);
    ASSERT_TRUE(reg.has_value());
    const model::Model& m = reg->record;
    EXPECT_EQ(m.aabb_min, (Vec3{-1, -2, -3}));
    EXPECT_EQ(m.aabb_max, (Vec3{0, 0, 0}));
    // The radius is the distance from the origin to the farthest corner, sqrt(1 + 4 + 9).
    EXPECT_FLOAT_EQ(m.radius, std::sqrt(14.0f));
    EXPECT_FLOAT_EQ(m.mass, 6.0f);
    EXPECT_FLOAT_EQ(m.inv_mass, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(m.inertia.x, 6.5f);  // 6/12 * (4 + 9)
    // For the 1 by 2 by 3 box of mass 6, y is 6/12 * (1 + 9) = 5 and z is 6/12 * (1 + 4) = 2.5,
    // whose inverse is 0.4.
    EXPECT_FLOAT_EQ(m.inertia.y, 5.0f);
    EXPECT_FLOAT_EQ(m.inertia.z, 2.5f);
    EXPECT_FLOAT_EQ(m.inv_inertia.z, 0.4f);
}

TEST_F(Registry, EmptyAndFlatModels) {
    RawFixture empty;
    RawModel raw = empty.raw();
    Result<Registration> reg = registerModel("empty", raw, kOptions, s);
    ASSERT_TRUE(reg.has_value());
    EXPECT_EQ(reg->record.radius, 0.0f);
    EXPECT_EQ(reg->record.aabb_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(reg->record.aabb_max, (Vec3{0, 0, 0}));
    EXPECT_EQ(reg->record.mass, 0.0f);
    // Zero mass gives an infinite inverse mass, while each inertia axis is raised to the floor
    // 0.00002, whose inverse is 50000.
    EXPECT_EQ(reg->record.inv_mass, std::numeric_limits<float>::infinity());
    EXPECT_EQ(reg->record.inertia, (Vec3{0.00002f, 0.00002f, 0.00002f}));
    EXPECT_FLOAT_EQ(reg->record.inv_inertia.x, 50000.0f);
    EXPECT_EQ(s.mesh_len[0], 0u);

    RawFixture flat;
    // A triangle spanning 100 units still encloses no volume, so its mass is zero.
    flat.triangle({0, 0, 0}, {100, 0, 0}, {0, 0, 100});
    RawModel flat_raw = flat.raw();
    reg = registerModel("flat", flat_raw, kOptions, s);
    ASSERT_TRUE(reg.has_value());
    EXPECT_EQ(reg->record.mass, 0.0f);
    EXPECT_EQ(reg->record.inv_mass, std::numeric_limits<float>::infinity());
    EXPECT_EQ(reg->record.inertia.y, 0.00002f);
}

TEST_F(Registry, InertiaIsClampedButTheMassLineShowsItUnclamped) {
    RawFixture f;
    f.box({0, 0, 0}, {1, 2, 3});
    RawModel raw = f.raw();
    LogCapture log;
    Result<Registration> reg = registerModel("arrow", raw, kOptions, s);
    ASSERT_TRUE(reg.has_value());
    EXPECT_NE(log.text().find("| bake arrow .{ .mass = 6, .inertia = { 6.5, 5, 2.5 } }\n"), std::string::npos)
        << log.text();

    RawFixture big;
    big.box({0, 0, 0}, {10, 10, 10});
    RawModel big_raw = big.raw();
    reg = registerModel("wood", big_raw, kOptions, s);
    ASSERT_TRUE(reg.has_value());
    // The 10-unit box has mass 1000 and unclamped inertia 1000/12 * 200, about 16667 per axis; the
    // record caps this at 99, while the log line must not show 99.
    EXPECT_EQ(reg->record.inertia, (Vec3{99, 99, 99}));
    EXPECT_FLOAT_EQ(reg->record.inv_inertia.y, 1.0f / 99.0f);
    std::string text = log.text();
    size_t wood = text.find("| bake wood .{ .mass = 1000, .inertia = { ");
    ASSERT_NE(wood, std::string::npos) << text;
    EXPECT_EQ(text.find("99", wood), std::string::npos) << text;
}

TEST_F(Registry, MassLineByNamePrefix) {
    RawFixture f;
    f.box({0, 0, 0}, {1, 1, 1});
    RawModel raw = f.raw();
    struct Case {
        const char* name;
        bool line;
    };
    // Names starting with arrow or wood get the line, case-sensitively; Arrow, woo and tree0 get
    // none.
    for (Case c : {Case{"arrow", true}, Case{"arrowhead", true}, Case{"wood", true}, Case{"woodpile", true},
                   Case{"Arrow", false}, Case{"woo", false}, Case{"tree0", false}}) {
        emptyModelTables(s);
        LogCapture log;
        ASSERT_TRUE(registerModel(c.name, raw, kOptions, s).has_value());
        EXPECT_EQ(log.text().find(std::string("| bake ") + c.name + " .{ .mass") != std::string::npos, c.line)
            << c.name;
    }
}

}  // namespace
