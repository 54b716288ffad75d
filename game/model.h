/*
 * Fixed-layout records for meshes, colliders and models, each plain data only. Static asserts pin
 * each record's size and alignment, and for Collider and Model its field offsets, so an edit that
 * moves a byte fails the build.
 */
#pragma once
// The model and mesh records: vertex formats, mesh types, colliders and the model table's row.
#include <cstddef>
#include <cstdint>

#include "game/math.h"

namespace mesh {
enum class MeshType : uint8_t { Triangles = 0, Points = 1 };
struct PackPos {
    Vec3 pos;
};
struct PackedNor {
    Vec3 nor;
};
static_assert(sizeof(MeshType) == 1);
static_assert(sizeof(PackPos) == 12 && alignof(PackPos) == 4);
static_assert(sizeof(PackedNor) == 12 && alignof(PackedNor) == 4);
}  // namespace mesh

namespace math::collider {
struct Capsule {
    Vec3 a;
    Vec3 b;
    float radius;
};
// Room for a larger shape than the capsule; a capsule uses the first 28 bytes.
union Shape {
    Capsule capsule;
    float raw[10];
};
struct Collider {
    // The tag value that selects the capsule member of shape; no other tag value is named here.
    static constexpr uint8_t kCapsule = 0;
    uint8_t tag;
    Shape shape;
};
static_assert(sizeof(Collider) == 44 && alignof(Collider) == 4);
// tag is one byte, so three padding bytes come before shape. Its 40 bytes of ten floats then end
// the 44-byte record.
static_assert(offsetof(Collider, shape) == 4);
}  // namespace math::collider

namespace model {
struct Model {
    char name[32];
    uint64_t lods[8];
    uint64_t lod_count;
    float lod_bias;
    uint64_t resolution;
    uint8_t flag;
    uint64_t colliders[8];
    uint64_t collider_count;
    float radius;
    Vec3 aabb_min;
    Vec3 aabb_max;
    Vec3 bones[16];
    uint64_t bone_count;
    float mass;
    float inv_mass;
    Vec3 inertia;
    Vec3 inv_inertia;
};
// Padding falls after lod_bias (104 to 112), after flag (121 to 128) and after bones (228 + 16 x
// 12 = 420, padded to 424), each before a uint64_t. The Vec3 fields after radius need none.
static_assert(sizeof(Model) == 464 && alignof(Model) == 8);
static_assert(offsetof(Model, lods) == 32 && offsetof(Model, lod_count) == 96);
static_assert(offsetof(Model, lod_bias) == 104 && offsetof(Model, resolution) == 112);
static_assert(offsetof(Model, flag) == 120 && offsetof(Model, colliders) == 128);
static_assert(offsetof(Model, collider_count) == 192 && offsetof(Model, radius) == 200);
static_assert(offsetof(Model, aabb_min) == 204 && offsetof(Model, aabb_max) == 216);
static_assert(offsetof(Model, bones) == 228 && offsetof(Model, bone_count) == 424);
static_assert(offsetof(Model, mass) == 432 && offsetof(Model, inv_mass) == 436);
static_assert(offsetof(Model, inertia) == 440 && offsetof(Model, inv_inertia) == 452);
}  // namespace model
