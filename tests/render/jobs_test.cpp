// The terrain chunk job, the model renderer and the actor job on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "game/alloc.h"
#include "game/kinds.h"
#include "render/render.h"
#include "tests/render/fixture.h"
#include "tests/support/render_scene.h"

namespace {
// A quiet NaN for the bad-input cases.
const float nan = std::numeric_limits<float>::quiet_NaN();
// Chunk (64, 64) in a row of 128 chunks. Chunks are 64 units wide, so it starts at 64 * 64 = 4096.
constexpr uint64_t kFlatChunk = 64 * 128 + 64;  // world x and z in [4096, 4160)

void writeFlatChunk(State& s) {
    for (uint32_t j = 2040; j < 2090; ++j)
        for (uint32_t i = 2040; i < 2090; ++i) {
            s.map.normal.at(i, j)[0] = 128;
            s.map.normal.at(i, j)[1] = 128;
            s.map.color.at(i, j) = 0x1234;
        }
    map::ChunkMeta& c = s.map.chunks.at(64, 64);
    // Centre (4128, 0, 4128), the middle of the chunk. The last field is half the 64 x 64 square's
    // diagonal, 32 * sqrt(2), about 45.25, used below as the chunk's radius.
    c = {4128.0f, 0.0f, 4128.0f, 1.0f, std::sqrt(2.0f * 32.0f * 32.0f)};
}

// Each test starts from a freshly reset State with statistics on and the flat chunk written.
struct Terrain : ::testing::Test {
    State& s = resetTestState();
    Terrain() {
        stats_enabled = 1.0f;
        resetCounters(s);
        writeFlatChunk(s);
    }
};

TEST_F(Terrain, FarPathSampleCountsOfAFlatChunk) {
    const uint64_t per_side[8] = {0, 25, 12, 6, 3, 1, 0, 0};
    // The camera sits 100 units behind the chunk centre along +z. For each level, lod_scale is
    // scaled by 1 << (level - 1) so lodLevel picks exactly that level. The expected splats are the
    // level's samples per side squared, for example 25 * 25 = 625 at level 1.
    for (uint32_t level = 1; level < 8; ++level) {
        resetCounters(s);
        TinyView v(s, 1, {4128.0f, 30.0f, 4228.0f});
        v.ctx.height_f = 640.0f;  // a large projected size, so every level is reachable
        const InstanceView iv = viewInstance(v.ctx, {4128.0f, 0.0f, 4128.0f}, s.map.chunks.at(64, 64).radius);
        v.ctx.lod_scale = 1.5f * iv.hm * static_cast<float>(1u << (level - 1)) / 128.0f;
        ASSERT_EQ(lodLevel(iv.hm, lodS(v.ctx.lod_scale, 5.0f), 32), level);
        renderTerrainChunk(&v.ctx, kFlatChunk);
        EXPECT_EQ(s.stat_instances, 1u) << level;
        EXPECT_EQ(s.stat_splats, per_side[level] * per_side[level]) << level;
        EXPECT_EQ(s.stat_triangles, 0u) << level;
        EXPECT_TRUE(v.guardsIntact());
    }
}

// The instance counter advances even with statistics off. Splats and pixels are only counted while
// they are on, but pixels are still drawn.
TEST_F(Terrain, InstancesAreCountedWhileStatisticsAreOff) {
    stats_enabled = 0.0f;
    TinyView v(s, 1, {4128.0f, 30.0f, 4228.0f});
    v.ctx.height_f = 640.0f;
    v.ctx.lod_scale = 3.0f;  // a far level
    renderTerrainChunk(&v.ctx, kFlatChunk);
    EXPECT_EQ(s.stat_instances, 1u);
    EXPECT_EQ(s.stat_splats, 0u);
    EXPECT_EQ(s.stat_pixels, 0u);
    EXPECT_GT(v.written(), 0u);
}

TEST_F(Terrain, FarSplatsArePushedBack) {
    TinyView v(s, 1, {4128.0f, 30.0f, 4228.0f});
    v.ctx.height_f = 640.0f;
    const InstanceView iv = viewInstance(v.ctx, {4128.0f, 0.0f, 4128.0f}, 45.254834f);
    // 1 << 4 = 16, the level 5 factor of the first test.
    v.ctx.lod_scale = 1.5f * iv.hm * 16.0f / 128.0f;  // level 5: one sample at the centre
    renderTerrainChunk(&v.ctx, kFlatChunk);
    ASSERT_EQ(s.stat_splats, 1u);
    // Lowered by 15, depth 100 from the camera, pushed back by 60.
    bool found = false;
    for (uint64_t y = 0; y < 16; ++y)
        for (uint64_t x = 0; x < 16; ++x)
            if (v.depth(x, y) != 4000.0f) {
                // The camera at z 4228 and the centre at z 4128 give depth 100. Pushed back by 60,
                // the splat is written at depth 160.
                EXPECT_EQ(v.depth(x, y), 160.0f);
                EXPECT_EQ(v.color(x, y), 0x1234);
                found = true;
            }
    EXPECT_TRUE(found);
}

TEST_F(Terrain, NearMeshSeenFromBelowDrawsNothing) {
    // The same flat chunk from 30 units below at level 0: its triangles face away and none is
    // counted.
    TinyView v(s, 1, {4128.0f, -30.0f, 4228.0f});
    v.ctx.height_f = 640.0f;
    v.ctx.lod_scale = 0.01f;  // level 0
    renderTerrainChunk(&v.ctx, kFlatChunk);
    EXPECT_EQ(s.stat_instances, 1u);
    EXPECT_EQ(s.stat_triangles, 0u);
    EXPECT_EQ(v.written(), 0u);
}

TEST_F(Terrain, NearMeshFromAboveFillsTheView) {
    // Three units above the flat ground, looking straight down, so every pixel lands on the chunk
    // at depth 3.
    TinyView v(s, 1, {4128.0f, 3.0f, 4150.0f});
    v.ctx.forward = {0, -1, 0};  // looking straight down, right +x, up -z
    v.ctx.up = {0, 0, -1};
    v.ctx.lod_scale = 0.01f;
    renderTerrainChunk(&v.ctx, kFlatChunk);
    EXPECT_EQ(v.written(), 256u);
    // Equal corner colours interpolate to within one step of themselves.
    for (int shift : {0, 5, 10}) EXPECT_NEAR((v.color(5, 5) >> shift) & 31, (0x1234 >> shift) & 31, 1) << shift;
    EXPECT_FLOAT_EQ(v.depth(5, 5), 3.0f);
    EXPECT_GT(s.stat_triangles, 0u);
    EXPECT_LT(s.stat_triangles, 2048u);  // most cells are off screen
    EXPECT_TRUE(v.guardsIntact());
}

TEST_F(Terrain, LastChunkAndBadInputsStayInsideTheBuffers) {
    // 16383 is the last chunk, 127 * 128 + 127. 16384 and the all-ones index lie past the chunk
    // table, and chunk 1 gets NaN metadata. Chunk 2 gets a huge fourth field under a large
    // lod_scale. Only the guard bands are checked.
    TinyView v(s, 0, {8100.0f, 50.0f, 8250.0f});
    v.ctx.lod_scale = 0.01f;
    s.map.chunks.at(127, 127) = {8160.0f, 0.0f, 8160.0f, 1.0f, 46.0f};
    renderTerrainChunk(&v.ctx, 16383);
    renderTerrainChunk(&v.ctx, 16384);
    renderTerrainChunk(&v.ctx, ~uint64_t{0});
    s.map.chunks.at(1, 0) = {nan, nan, nan, nan, nan};
    renderTerrainChunk(&v.ctx, 1);
    s.map.chunks.at(2, 0) = {64.0f * 2 + 32, 0.0f, 32.0f, 1e30f, 45.0f};
    v.ctx.lod_scale = 100.0f;
    renderTerrainChunk(&v.ctx, 2);
    EXPECT_TRUE(v.guardsIntact());
}

// A model of one surfel at its origin facing +z, in every LOD, with `bones` bones.
uint64_t addSurfelModel(State& s, const char* name, uint16_t color, uint64_t bones = 0) {
    // One point with normal +z and colour `color`, shared by every LOD slot. The return value is
    // the new model's index, taken from model_count.
    const uint64_t mesh = scene::addMesh(s, mesh::MeshType::Points, {{0, 0, 0}}, {{0, 0, 1}}, {color}, {0});
    const uint64_t mi = s.model_count++;
    model::Model& m = s.models[mi];
    std::memset(&m, 0, sizeof m);
    std::strncpy(m.name, name, sizeof m.name);
    for (uint64_t& l : m.lods) l = mesh;
    m.lod_bias = 1.0f;
    m.resolution = 64;
    m.radius = 1.0f;
    m.bone_count = bones;
    return mi;
}

// Actor 5 stands 5 units straight in front of the default test camera at (100, 10, 100). Bones 11
// and 14 sit half a unit to either side of it.
struct Actors : ::testing::Test {
    State& s = resetTestState();
    Skeleton pose{};
    uint64_t body = 0, torch = 0, bow = 0, pants = 0;
    static constexpr uint64_t kActor = 5;
    static constexpr uint16_t kBodyColor = 0x0C63, kTorchColor = 0x03E0, kBowColor = 0x7C00, kPantsColor = 0x4210;

    Actors() {
        stats_enabled = 1.0f;
        resetCounters(s);
        body = addSurfelModel(s, "man", kBodyColor, 2);
        torch = addSurfelModel(s, "torch", kTorchColor);
        bow = addSurfelModel(s, "bow", kBowColor);
        pants = addSurfelModel(s, "pants", kPantsColor);
        scene::spawn(s, kActor, Man, body, {100.0f, 10.0f, 95.0f});
        // Every bone starts with parent 127 and identity rotations.
        for (Bone& b : pose.bones) b = Bone{127, {}, math::quat::kIdentity, {}, math::quat::kIdentity, 0};
        pose.bones[11].world_pos = {100.5f, 10.0f, 95.0f};
        pose.bones[14].world_pos = {99.5f, 10.0f, 95.0f};
        pose.actor = kActor;
    }
    // Reserves room in the context's pose map and registers the pose for the actor. Without this
    // call, renderActor finds no pose.
    void withPose(TinyView& v) {
        ASSERT_TRUE(v.ctx.poses.reserve(pageAllocator(), 1).has_value());
        v.ctx.poses.put(kActor, &pose);
    }
};

TEST_F(Actors, SkinningPlacesVerticesAtTheirBones) {
    model::Model& m = s.models[body];
    m.bones[2] = {0, 1, 0};
    const uint64_t v = s.vertex_count++;
    s.vertex_pos[v].pos = {1, 0, 0};
    s.vertex_bone[v] = 3;
    // Rotating the vertex (1, 0, 0) by 90 degrees about +y gives (0, 0, -1). Added to the origin,
    // that yields x 100 and z 199.
    pose.bones[3].world_rot = {0.70710677f, 0, 0.70710677f, 0};  // 90 degrees about +y
    Vec3 p = placeModelVertex(s, m, {100, 50, 200}, math::quat::kIdentity, &pose, v);
    EXPECT_NEAR(p.x, 100.0f, 1e-4f);
    EXPECT_NEAR(p.z, 199.0f, 1e-4f);

    pose.bones[3].world_rot = math::quat::kIdentity;
    pose.bones[3].parent = 2;
    pose.bones[2].world_pos = {300, 60, 300};
    s.vertex_pos[v].pos = {0, 2, 0};
    // The vertex is placed from the parent's world position minus the model's bone 2 offset: (300,
    // 60, 300) + (0, 2, 0) - (0, 1, 0) = (300, 61, 300).
    p = placeModelVertex(s, m, {100, 50, 200}, math::quat::kIdentity, &pose, v);
    EXPECT_EQ(p, (Vec3{300, 61, 300}));

    pose.bones[2].world_pos = {8190, -5, 4};
    p = placeModelVertex(s, m, {0, 0, 0}, math::quat::kIdentity, &pose, v);
    // The expected point is not the plain sum of the bone position and offset. It pins how a bone
    // position near the map edge and below zero is handled.
    EXPECT_EQ(p, (Vec3{8184, 0, 8}));
    p = placeModelVertex(s, m, {8190, -5, 4}, math::quat::kIdentity, nullptr, v);
    // With no pose, the vertex is the origin plus its position, (8190, -5 + 2, 4), left as is.
    EXPECT_EQ(p, (Vec3{8190, -3, 4}));

    s.vertex_bone[v] = 200;  // out of range: a bone of the skeleton all the same
    pose.bones[15].parent = 999;
    p = placeModelVertex(s, m, {10, 20, 30}, math::quat::kIdentity, &pose, v);
    // The result is the origin plus the vertex position, (10, 20 + 2, 30).
    EXPECT_EQ(p, (Vec3{10, 22, 30}));
}

TEST_F(Actors, HeldItemsAreDrawnAtTheHands) {
    // An Explosion actor has no body model, so only held items are drawn.
    s.meta[kActor] = game::Meta::make(game::Meta::kInUse, Explosion);  // no body
    Inventory& inv = s.inv[kActor];
    inv.slots[0] = {Torch, 1};
    inv.slots[1] = {Staff, 1};
    inv.setLight(0);
    inv.setHand(1);
    TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
    withPose(v);
    renderActor(&v.ctx, kActor);
    EXPECT_EQ(v.color(9, 8), kTorchColor);  // bone 11
    EXPECT_EQ(v.color(6, 7), kTorchColor);  // bone 14
    // Two instances: the two hand items, and no body.
    EXPECT_EQ(s.stat_instances, 2u);

    inv.slots[1] = {Arrow, 3};
    TinyView w(s, 1, {100.0f, 10.0f, 100.0f});
    withPose(w);
    renderActor(&w.ctx, kActor);
    // Arrows in hand show the bow at bone 14.
    EXPECT_EQ(w.color(6, 7), kBowColor);

    // Without a pose entry nothing is held.
    TinyView u(s, 1, {100.0f, 10.0f, 100.0f});
    renderActor(&u.ctx, kActor);
    EXPECT_EQ(u.written(), 0u);
}

TEST_F(Actors, WornPantsComeBeforeTheBody) {
    Inventory& inv = s.inv[kActor];
    inv.slots[2] = {Pants, 1};
    inv.setWear(2);
    TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
    withPose(v);
    renderActor(&v.ctx, kActor);
    // The pants are drawn first, so the body's surfel at equal depth does not replace them.
    EXPECT_EQ(v.color(8, 8), kPantsColor);  // the body at the same depth loses
    TinyView u(s, 1, {100.0f, 10.0f, 100.0f});
    renderActor(&u.ctx, kActor);
    EXPECT_EQ(u.color(8, 8), kBodyColor);
}

TEST_F(Actors, HurtColours) {
    struct Case {
        uint8_t hurt, health;
        uint16_t color;
    } cases[] = {{0, 40, kBodyColor}, {0, 0, kBodyColor}, {5, 40, 0x001F}, {5, 0, 0x7FFF}};
    for (const Case& c : cases) {
        s.res[kActor].hurt = c.hurt;
        s.res[kActor].health = c.health;
        TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
        renderActor(&v.ctx, kActor);
        EXPECT_EQ(v.color(8, 8), c.color);
    }
}

TEST_F(Actors, ColliderWireFrames) {
    s.meta[kActor] = game::Meta::make(game::Meta::kInUse | game::Meta::kShowColliders, Explosion);
    model::Model& m = s.models[body];
    // The model's collider list starts at table entry 3 with count 2, covering entries 3 and 4.
    m.colliders[0] = 3;
    m.collider_count = 2;
    s.colliders[3].tag = math::collider::Collider::kCapsule;
    s.colliders[3].shape.capsule = {{0, -2.0f, 0}, {0, 2.0f, 0}, 1.5f};
    s.colliders[4].tag = 7;  // not a capsule: skipped
    TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
    renderActor(&v.ctx, kActor);
    uint64_t red = 0;
    for (uint64_t y = 0; y < 16; ++y)
        for (uint64_t x = 0; x < 16; ++x)
            if (v.depth(x, y) != 4000.0f) {
                EXPECT_EQ(v.color(x, y), 0x001F);
                // Wire frames are written at depth 0.001, in front of anything else in the view.
                EXPECT_EQ(v.depth(x, y), 0.001f);
                ++red;
            }
    EXPECT_GT(red, 10u);
    EXPECT_EQ(s.stat_instances, 0u);  // no body

    // A capsule reaching behind the camera loses only its segments with an end there.
    s.colliders[3].shape.capsule = {{0, 0, 0}, {0, 0, 10.0f}, 0.3f};
    TinyView w(s, 1, {100.0f, 10.0f, 100.0f});
    renderActor(&w.ctx, kActor);
    EXPECT_TRUE(w.guardsIntact());
    m.colliders[0] = 127;
    m.collider_count = 50;  // runs past the collider table: bounded
    renderActor(&w.ctx, kActor);
    EXPECT_TRUE(w.guardsIntact());
}

// A capsule of radius 0 is its axis: the side lines run from A to B and the tip lines have no
// length, so each draws the one pixel at its start. Pixels are truncated, not rounded.
TEST_F(Actors, WireFrameOfAThinCapsuleIsItsAxis) {
    struct Case {
        const char* name;
        float a_y;        // end A at (0, a_y, 0), B at (0, 1, 0) in model space
        uint64_t y0, y1;  // the rows drawn in column 8
    };
    const Case cases[] = {
        {"both ends on screen", -1.0f, 6, 9},  // screen y 9.6 to 6.4, in steps of 1 / 3.2
        {"A beyond the view", -10.0f, 6, 6},   // only the tip line at B is left
    };
    for (const Case& c : cases) {
        s.meta[kActor] = game::Meta::make(game::Meta::kInUse | game::Meta::kShowColliders, Explosion);
        model::Model& m = s.models[body];
        m.colliders[0] = 3;
        m.collider_count = 1;
        s.colliders[3].tag = math::collider::Collider::kCapsule;
        s.colliders[3].shape.capsule = {{0, c.a_y, 0}, {0, 1.0f, 0}, 0.0f};
        TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
        renderActor(&v.ctx, kActor);
        for (uint64_t y = 0; y < 16; ++y)
            for (uint64_t x = 0; x < 16; ++x) {
                // For "both ends on screen", A at world y 9 and depth 5 maps to screen y 8 + 1 / 5
                // * 8 = 9.6, and B at y 11 maps to 6.4. For "A beyond the view", A maps to 8 + 10
                // / 5 * 8 = 24, below the last row.
                const bool on = x == 8 && y >= c.y0 && y <= c.y1;
                EXPECT_EQ(v.depth(x, y), on ? 0.001f : 4000.0f) << c.name << " " << x << "," << y;
                EXPECT_EQ(v.color(x, y), on ? 0x001F : 0) << c.name << " " << x << "," << y;
            }
    }
}

TEST_F(Actors, BadActorsDrawNothing) {
    TinyView v(s, 0, {100.0f, 10.0f, 100.0f});
    // A NaN position, a model index past the four models, an actor index at the capacity, LODs
    // past the mesh table and a NaN lod_bias must each draw nothing.
    s.pos[kActor] = {nan, 10.0f, 95.0f};
    renderActor(&v.ctx, kActor);
    s.pos[kActor] = {100.0f, 10.0f, 95.0f};
    s.actor_model[kActor] = 60;
    renderActor(&v.ctx, kActor);
    renderActor(&v.ctx, kActorCapacity);
    s.actor_model[kActor] = body;
    for (uint64_t& l : s.models[body].lods) l = 9999;
    s.models[body].lod_bias = nan;
    renderActor(&v.ctx, kActor);
    EXPECT_EQ(v.written(), 0u);
    EXPECT_TRUE(v.guardsIntact());
}

TEST_F(Actors, ModelCullAndBakeLevel) {
    // Centre beyond far: culled, not counted.
    TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
    // The centre depth is 5, beyond the far distance of 4.
    v.ctx.far = 4.0f;
    renderActor(&v.ctx, kActor);
    EXPECT_EQ(s.stat_instances, 0u);
    // With a G-buffer the triangle mesh at LOD 0 is drawn, never occlusion-tested.
    uint64_t tri = scene::addMesh(s, mesh::MeshType::Triangles, {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}},
                                  {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {0x03E0, 0x03E0, 0x03E0}, {4, 5, 5});
    s.models[body].lods[0] = tri;
    static Vec3 pos[256], nor[256], alb[256];
    static uint64_t tag[256];
    // Each G-buffer plane has 256 entries, one per pixel of the 16 x 16 view.
    GBufferArray<Vec3> ap{pos, 256, 256}, an{nor, 256, 256}, aa{alb, 256, 256};
    GBufferArray<uint64_t> at{tag, 256, 256};
    GBuffer g{&ap, &an, &aa, &at};
    TinyView b(s, 1, {100.0f, 10.0f, 100.0f});
    b.ctx.gbuffer = &g;
    for (uint64_t i = 0; i < 256; ++i) b.ctx.depth[i] = 1.0f;  // would hide it if tested
    // The one pixel left at the cleared depth is (7, 8), where the green triangle's colour, tag
    // and albedo are checked.
    b.ctx.depth[8 * 16 + 7] = 4000.0f;
    renderActor(&b.ctx, kActor);
    EXPECT_EQ(s.stat_triangles, 1u);
    EXPECT_NEAR((b.color(7, 8) >> 5) & 31, 31, 1);
    EXPECT_EQ(b.color(7, 8) & 0x7C1F, 0);
    // The expected tag 4 is the value the mesh gives its first vertex.
    EXPECT_EQ(tag[8 * 16 + 7], 4u);
    EXPECT_FLOAT_EQ(alb[8 * 16 + 7].y, 1.0f);  // the albedo, not a grass tint
    EXPECT_EQ(alb[8 * 16 + 7].x, 0.0f);
    EXPECT_EQ(b.ctx.tag, 4u);
}

TEST_F(Actors, ModelCullAtTheThresholds) {
    model::Model& m = s.models[torch];
    TinyView v(s, 1, {100.0f, 10.0f, 100.0f});
    // Centre pixel at column 0, so the occlusion test is not made: only the size cull acts.
    const Vec3 left{95.0f, 10.0f, 95.0f};
    const float per_radius = viewInstance(v.ctx, left, 1.0f).hm;
    struct Case {
        float hm;
        uint64_t counted;
    } cases[] = {{0.29f, 0}, {0.31f, 1}};
    for (const Case& c : cases) {
        resetCounters(s);
        // The radius is chosen so the projected size is hm: 0.29 is culled and 0.31 is drawn.
        m.radius = c.hm / per_radius;
        renderModel(&v.ctx, m, left, math::quat::kIdentity, nullptr, 0);
        EXPECT_EQ(s.stat_instances, c.counted) << c.hm;
    }
    m.radius = 1.0f;
    resetCounters(s);
    v.ctx.far = 5.0f;  // the centre depth exactly
    renderModel(&v.ctx, m, {100.0f, 10.0f, 95.0f}, math::quat::kIdentity, nullptr, 0);
    EXPECT_EQ(s.stat_instances, 1u);
    v.ctx.far = 4.999f;
    renderModel(&v.ctx, m, {100.0f, 10.0f, 95.0f}, math::quat::kIdentity, nullptr, 0);
    // The counter is not reset after the first draw, so a count still at 1 means the draw at far
    // 4.999 was culled, while far 5.0 drew.
    EXPECT_EQ(s.stat_instances, 1u);
}

TEST_F(Actors, TriangleMeshesDrawWholeTrianglesFacingTheCamera) {
    const Vec3 n{0, 0, 1};
    // Two triangles facing +z, then a seventh vertex that makes no triangle.
    const uint64_t seven = scene::addMesh(
        s, mesh::MeshType::Triangles,
        {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 0}}, {n, n, n, n, n, n, n},
        {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, {0, 0, 0, 0, 0, 0, 0});
    const uint64_t two =
        scene::addMesh(s, mesh::MeshType::Triangles, {{-1, -1, 0}, {1, -1, 0}}, {n, n}, {0x7FFF, 0x7FFF}, {0, 0});
    model::Model& m = s.models[body];
    struct Case {
        uint64_t mesh;
        Vec3 camera, forward, right;
        uint64_t triangles;
    } cases[] = {
        {seven, {100, 10, 100}, {0, 0, -1}, {1, 0, 0}, 2},
        {two, {100, 10, 100}, {0, 0, -1}, {1, 0, 0}, 0},
        {seven, {100, 10, 90}, {0, 0, 1}, {-1, 0, 0}, 0},  // seen from behind: dropped, not counted
    };
    for (const Case& c : cases) {
        resetCounters(s);
        for (uint64_t& l : m.lods) l = c.mesh;
        TinyView v(s, 1, c.camera);
        v.ctx.forward = c.forward;
        v.ctx.right = c.right;
        renderModel(&v.ctx, m, {100.0f, 10.0f, 95.0f}, math::quat::kIdentity, nullptr, 0);
        EXPECT_EQ(s.stat_instances, 1u);
        EXPECT_EQ(s.stat_triangles, c.triangles);
        EXPECT_EQ(v.written() > 0, c.triangles > 0);
    }
}

}  // namespace

namespace {
TEST(PoseMap, PutGetReplaceAndGrow) {
    static Skeleton skeletons[40];
    PoseMap map;
    // Before any reserve, the map has no storage and lookups find nothing.
    EXPECT_EQ(map.get(3), nullptr);  // no storage yet
    ASSERT_TRUE(map.reserve(pageAllocator(), 4).has_value());
    map.put(3, &skeletons[0]);
    map.put(131071, &skeletons[1]);
    map.put(3, &skeletons[2]);  // a later skeleton of the same kActor replaces the earlier one
    EXPECT_EQ(map.count, 2u);
    EXPECT_EQ(map.get(3), &skeletons[2]);
    EXPECT_EQ(map.get(131071), &skeletons[1]);
    EXPECT_EQ(map.get(4), nullptr);
    ASSERT_TRUE(map.reserve(pageAllocator(), 38).has_value());
    for (uint64_t k = 0; k < 38; ++k) map.put(1000 + k * 512, &skeletons[k % 40]);
    // Two distinct keys plus 38 new ones make 40. The earlier keys survive the growth.
    EXPECT_EQ(map.count, 40u);
    EXPECT_EQ(map.get(3), &skeletons[2]);
    for (uint64_t k = 0; k < 38; ++k) EXPECT_EQ(map.get(1000 + k * 512), &skeletons[k % 40]);
}
}  // namespace
