/*
 * Tests the model importer on files built with ModelFile. A table of byte layouts pins down, for
 * each truncation point, bad index, bone number, collider kind and scale code, whether parsing
 * succeeds and with which error, and how many corners it yields. Every parse runs on a
 * CountingAllocator, and its block and byte counts must return to zero after freeRawModel or after
 * a failure, including when allocation is made to fail at each step in turn. Further tests check
 * how quantised values decode, that corners follow the index order, that names are cut to 31
 * bytes, which log line is written, and that importModel reads through the file layer from a
 * scratch src/ tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets/model_import.h"
#include "tests/support/model_file.h"

namespace {

// The allocator handed out carries the counting object, so the counts it keeps reflect every
// allocation this parse makes.
Result<RawModel> parse(const std::vector<uint8_t>& bytes, CountingAllocator& counting) {
    return parseModel(bytes.data(), bytes.size(), counting.allocator());
}

// Drops the last `less` bytes, clamped to the vector's size so a large cut yields an empty vector
// instead of an invalid iterator.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t less) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(std::min(less, bytes.size())), bytes.end());
    return bytes;
}

ModelFile withCollider(uint8_t kind) {
    ModelFile f = oneTriangle();
    // One collider of the requested kind with radius 250 and two endpoints; only kind 0 imports,
    // and kind 1 gives UnsupportedColliderType.
    f.colliders = {{kind, 250, {32767, 0, 32767}, {32767, 65535, 32767}}};
    return f;
}

ModelFile withBonePoint() {
    ModelFile f = withCollider(0);
    f.bone_points = {{32767, 40000, 32767}};
    return f;
}

// One row of the table: a builder for the file bytes, the expected error if parsing must fail, and
// otherwise the number of corners, which is the index count since each triangle corner becomes its
// own vertex.
struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> file;
    std::optional<Error> error;  // none: imports
    size_t corners = 0;
};

const Case cases[] = {
    {"empty triangle list",
     [] {
         ModelFile f = oneTriangle();
         f.indices.clear();
         return f.bytes();
     },
     {},
     0},
    {"no vertices",
     [] {
         // No vertices but one triangle, so index 0 is already out of range.
         ModelFile f;
         f.indices = {0, 0, 0};
         return f.bytes();
     },
     Error::InvalidVertexIndex},
    {"shorter than a header", [] { return std::vector<uint8_t>(63, 0); }, Error::InvalidFile},
    {"header only",
     [] {
         ModelFile f;
         return f.bytes();
     },
     {},
     0},
    {"padded after the last triangle", [] { return oneTriangle().bytes(); }, {}, 3},
    {"one byte short of the last triangle",
     [] {
         ModelFile f = oneTriangle();
         // pad is turned off so that the one-byte cut lands inside the last triangle and not in
         // trailing padding.
         f.pad = false;
         return cut(f.bytes(), 1);
     },
     Error::InvalidFile},
    {"ends at the last vertex",
     [] {
         ModelFile f = oneTriangle();
         f.indices.clear();
         return f.bytes();
     },
     {},
     0},
    {"one byte short of the last vertex",
     [] {
         ModelFile f = oneTriangle();
         f.indices.clear();
         return cut(f.bytes(), 1);
     },
     Error::InvalidFile},
    {"no padding before empty sections",
     [] {
         ModelFile f = oneTriangle();
         f.pad = false;
         return f.bytes();
     },
     {},
     3},
    {"ends at the last collider", [] { return withCollider(0).bytes(); }, {}, 3},
    {"one byte short of the last collider", [] { return cut(withCollider(0).bytes(), 1); }, Error::InvalidFile},
    {"ends at the last bone point", [] { return withBonePoint().bytes(); }, {}, 3},
    {"one byte short of the last bone point", [] { return cut(withBonePoint().bytes(), 1); }, Error::InvalidFile},
    {"collider kind 1", [] { return withCollider(1).bytes(); }, Error::UnsupportedColliderType},
    {"index equal to the vertex count",
     [] {
         ModelFile f = oneTriangle();
         // Index 3 with three vertices is rejected, so valid indices run from 0 to one less than
         // the vertex count.
         f.indices = {0, 1, 3};
         return f.bytes();
     },
     Error::InvalidVertexIndex},
    {"bad index before a bad collider",
     [] {
         ModelFile f = withCollider(1);
         // The file has both a bad index and a bad collider, and the index error is the one
         // reported, so indices are checked before colliders.
         f.indices = {3, 0, 0};
         return f.bytes();
     },
     Error::InvalidVertexIndex},
    {"vertex bone 15",
     [] {
         ModelFile f = oneTriangle();
         f.vertices[2].bone = 15;
         return f.bytes();
     },
     {},
     3},
    {"vertex bone 16",
     [] {
         ModelFile f = oneTriangle();
         f.vertices[2].bone = 16;
         return f.bytes();
     },
     Error::InvalidFile},
    {"bone 16 before a bad index",
     [] {
         ModelFile f = oneTriangle();
         // Bone 200 together with out-of-range indices gives InvalidFile and not
         // InvalidVertexIndex, so vertex bones are checked before the indices.
         f.vertices[0].bone = 200;
         f.indices = {9, 9, 9};
         return f.bytes();
     },
     Error::InvalidFile},
    {"scale code 0",
     [] {
         ModelFile f = oneTriangle();
         f.scale_code = 0;
         return f.bytes();
     },
     Error::InvalidFile},
    {"shared vertex copied per corner",
     [] {
         ModelFile f = oneTriangle();
         // Six indices over three vertices give six corners, because a vertex shared by two
         // triangles is copied once for each corner.
         f.indices = {0, 1, 2, 2, 1, 0};
         return f.bytes();
     },
     {},
     6},
};

TEST(ImportModel, TableOfFiles) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingAllocator counting;
        Result<RawModel> raw = parse(c.file(), counting);
        // A failing case must return the expected error, and a passing case must have the same
        // number of entries in all four per-corner arrays.
        if (c.error) {
            ASSERT_FALSE(raw.has_value());
            EXPECT_EQ(raw.error(), *c.error);
        } else {
            ASSERT_TRUE(raw.has_value()) << errorName(raw.error());
            EXPECT_EQ(raw->positions.len, c.corners);
            EXPECT_EQ(raw->normals.len, c.corners);
            EXPECT_EQ(raw->colors.len, c.corners);
            EXPECT_EQ(raw->bones.len, c.corners);
            freeRawModel(*raw, counting.allocator());
        }
        // Run after both branches: a successful parse must be fully freed by freeRawModel, and a
        // failed one must have released everything itself.
        EXPECT_EQ(counting.blocks, 0);
        EXPECT_EQ(counting.bytes, 0);
    }
}

TEST(ImportModel, OutOfMemoryAtEveryAllocationGivesEverythingBack) {
    std::vector<uint8_t> bytes = withBonePoint().bytes();
    // fail_after from 0 to 7 makes each early allocation in turn the first to fail; a parse that
    // needs fewer allocations than the budget succeeds and is freed, and any failure must be
    // OutOfMemory.
    for (int64_t allowed = 0; allowed < 8; ++allowed) {
        CountingAllocator counting;
        counting.fail_after = allowed;
        Result<RawModel> raw = parse(bytes, counting);
        if (raw) {
            freeRawModel(*raw, counting.allocator());
        } else {
            EXPECT_EQ(raw.error(), Error::OutOfMemory);
        }
        EXPECT_EQ(counting.blocks, 0) << allowed;
    }
}

TEST(ImportModel, DecodesQuantisedValues) {
    ModelFile f;
    f.scale_code = 2000;
    f.vertices = {{{0, 32767, 65535}, {0, 32767, 65535}, {255, 64, 0}, 7}};
    f.indices = {0, 0, 0};
    f.colliders = {{0, 1500, {0, 65535, 32767}, {65535, 0, 0}}};
    f.bone_points = {{65535, 0, 65535}};
    CountingAllocator counting;
    Result<RawModel> raw = parse(f.bytes(), counting);
    ASSERT_TRUE(raw.has_value());
    Vec3 p = raw->positions[0];
    // Positions map 0 to -0.5 and 65535 to 0.5, so the midpoint code 32767 lands just below zero
    // at -0.5/65535, which is why p.y is checked to be nonzero.
    EXPECT_EQ(p.x, -0.5f);
    EXPECT_NEAR(p.y, -0.5f / 65535.0f, 1e-8f);
    EXPECT_NE(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.5f);
    Vec3 n = raw->normals[0];
    // Normals are centred on 32767 and divided by it: 0 gives -1, 32767 gives 0 and 65535 gives
    // 32768/32767, about 1.0000305.
    EXPECT_EQ(n.x, -1.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_FLOAT_EQ(n.z, 1.0000305f);
    EXPECT_EQ(raw->colors[0], 31 + 32 * 15);  // 255 -> 31, 64 -> 15, 0 -> 0
    // All three corners come from vertex 0, so every corner carries its bone 7.
    EXPECT_EQ(raw->bones[2], 7);
    ASSERT_EQ(raw->colliders.len, 1u);
    const auto& capsule = raw->colliders[0].shape.capsule;
    EXPECT_EQ(raw->colliders[0].tag, 0);
    EXPECT_EQ(capsule.radius, 1.5f);  // not divided by the scale
    EXPECT_EQ(capsule.a.x, -0.5f);
    // Collider endpoints decode like positions: 65535 gives 0.5 and 0 gives -0.5.
    EXPECT_EQ(capsule.a.y, 0.5f);
    EXPECT_EQ(capsule.b.x, 0.5f);
    ASSERT_EQ(raw->bone_points.len, 1u);
    EXPECT_EQ(raw->bone_points[0].x, 0.5f);
    EXPECT_EQ(raw->bone_points[0].y, -0.5f);
    freeRawModel(*raw, counting.allocator());
}

TEST(ImportModel, CornersFollowTheTriangleOrder) {
    ModelFile f = oneTriangle();
    f.indices = {2, 0, 1};
    CountingAllocator counting;
    Result<RawModel> raw = parse(f.bytes(), counting);
    ASSERT_TRUE(raw.has_value());
    // With indices {2, 0, 1}, corner k takes the data of vertex indices[k]; oneTriangle gives each
    // vertex its own index as its bone.
    EXPECT_EQ(raw->bones[0], 2);
    EXPECT_EQ(raw->bones[1], 0);
    EXPECT_EQ(raw->bones[2], 1);
    EXPECT_EQ(raw->colors[0], 31 << 10);
    EXPECT_EQ(raw->positions[1].x, -1.0f);
    freeRawModel(*raw, counting.allocator());
}

TEST(ImportModel, NameIsCutTo31Bytes) {
    for (std::string name : {std::string(31, 'n'), std::string(32, 'n'), std::string("tree0")}) {
        ModelFile f = oneTriangle();
        f.name = name;
        CountingAllocator counting;
        Result<RawModel> raw = parse(f.bytes(), counting);
        ASSERT_TRUE(raw.has_value());
        // A 31- or 32-byte name keeps its first 31 bytes, and byte 31 is always the terminator; a
        // shorter name is kept whole.
        EXPECT_EQ(nameView(raw->name), name.substr(0, 31));
        EXPECT_EQ(raw->name[31], 0);
        freeRawModel(*raw, counting.allocator());
    }
}

TEST(ImportModel, LogsTheImportLine) {
    ModelFile f = oneTriangle();
    f.name = "bee";
    f.indices = {0, 1, 2, 2, 1, 0};
    CountingAllocator counting;
    LogCapture log;
    Result<RawModel> raw = parse(f.bytes(), counting);
    ASSERT_TRUE(raw.has_value());
    // Six indices are reported as 6 vertices and 2 tris, matching the per-corner copy.
    EXPECT_NE(log.text().find("| imported bin bee as 6 vertices 2 tris  6bonindex\n"), std::string::npos)
        << log.text();
    freeRawModel(*raw, counting.allocator());
}

TEST(ImportModel, WritesNoLineOnFailure) {
    ModelFile f = withCollider(1);
    CountingAllocator counting;
    LogCapture log;
    EXPECT_FALSE(parse(f.bytes(), counting).has_value());
    // A rejected file leaves the log empty, so the import line is written only after a successful
    // parse.
    EXPECT_EQ(log.text(), "");
}

}  // namespace

namespace {

// Runs in a scratch working directory with its own "src/" tree.
struct ScratchTree {
    std::filesystem::path old = std::filesystem::current_path();
    // The process id in the name keeps test processes running at the same time apart.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-models-" + std::to_string(getpid()));
    ScratchTree() {
        std::filesystem::create_directories(dir / "src/data/obj");
        std::filesystem::current_path(dir);
    }
    ~ScratchTree() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    void write(const char* path, const std::vector<uint8_t>& bytes) {
        // Paths are written under src/, the directory the file layer reads "data/..." paths from.
        std::ofstream(dir / "src" / path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST(ImportModel, ReadsThroughFetch) {
    ScratchTree tree;
    tree.write("data/obj/one.bin", oneTriangle().bytes());
    tree.write("data/obj/bad.bin", withCollider(1).bytes());
    // An arena over the page allocator serves all three imports; release returns its memory at the
    // end whether or not each import freed its own.
    Arena arena = Arena::over(pageAllocator());
    Result<RawModel> raw = importModel("data/obj/one.bin", arena.allocator());
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->positions.len, 3u);
    freeRawModel(*raw, arena.allocator());
    // A missing file gives FileNotFound from the file layer, while a readable but invalid file
    // passes its parse error through unchanged.
    EXPECT_EQ(importModel("data/obj/missing.bin", arena.allocator()).error(), Error::FileNotFound);
    EXPECT_EQ(importModel("data/obj/bad.bin", arena.allocator()).error(), Error::UnsupportedColliderType);
    arena.release();
}

}  // namespace
