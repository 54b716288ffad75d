/*
 * Thin inline readers that give render jobs one short name per State, map and collider field, each
 * returning one stored value or element at an index the caller supplies, with no bounds check. Two
 * of them transform what they read: mapNormal decodes the stored pair through decodeTerrainNormal,
 * and colliderCapsule flattens a collider into a Capsule. The table capacities are repeated as
 * uint64_t constants for the jobs' index arithmetic.
 */
#pragma once
// Short readers of the State's tables as the render jobs use them.
#include <cstdint>

#include "game/state.h"
#include "render/render.h"

// The capacities are held as uint64_t so that the 64-bit actor, vertex and mesh indices compare
// against them without conversion.
inline constexpr uint64_t actor_capacity = kActorCapacity;
inline constexpr uint64_t vertex_capacity = kVertexCapacity;
inline constexpr uint64_t mesh_capacity = kMeshCapacity;
inline constexpr uint64_t model_capacity = kModelCapacity;
inline constexpr uint64_t collider_capacity = kColliderCapacity;

inline float mapHeight(const map::Map& m, uint32_t texel) { return m.height.data[texel]; }
inline uint16_t mapColor(const map::Map& m, uint32_t texel) { return m.color.data[texel]; }
inline float mapShadow(const map::Map& m, uint32_t texel) { return m.shadow.data[texel]; }
inline float mapFbm(const map::Map& m, uint32_t texel) { return m.fbm.data[texel]; }
inline float mapAo(const map::Map& m, uint32_t texel) { return m.ao.data[texel]; }
// The normal is stored as two components and rebuilt into a full Vec3 by decodeTerrainNormal.
inline Vec3 mapNormal(const map::Map& m, uint32_t texel) {
    return decodeTerrainNormal(m.normal.data[texel][0], m.normal.data[texel][1]);
}
inline const map::ChunkMeta& mapChunk(const map::Map& m, uint32_t chunk) { return m.chunks.data[chunk]; }
inline float chunk_center_x(const map::ChunkMeta& c) { return c.center_x; }
// The chunk's mid height is read from its stored centre_y.
inline float chunk_mid_height(const map::ChunkMeta& c) { return c.center_y; }
inline float chunk_center_z(const map::ChunkMeta& c) { return c.center_z; }
inline float chunk_detail(const map::ChunkMeta& c) { return c.detail; }
inline float chunk_radius(const map::ChunkMeta& c) { return c.radius; }

inline uint8_t actorKind(const State& s, uint64_t a) { return s.meta[a].kind(); }
// True when the actor's meta has the kShowColliders flag set.
inline bool actorShowsColliders(const State& s, uint64_t a) {
    return s.meta[a].has(game::Meta::kShowColliders);
}
inline Vec3 actorPos(const State& s, uint64_t a) { return s.pos[a]; }
inline uint32_t inventoryEquip(const State& s, uint64_t a) { return s.inv[a].equip; }
inline uint8_t inventorySlotKind(const State& s, uint64_t a, uint32_t slot) { return s.inv[a].slots[slot].kind; }

inline Vec3 vertexPos(const State& s, uint64_t v) { return s.vertex_pos[v].pos; }
inline Vec3 vertexNor(const State& s, uint64_t v) { return s.vertex_nor[v].nor; }
inline bool meshIsPoints(const State& s, uint64_t m) { return s.mesh_type[m] == mesh::MeshType::Points; }
inline Vec3 modelBonePoint(const model::Model& m, uint32_t k) { return m.bones[k]; }
inline Vec3 bone_world_pos(const Bone& b) { return b.world_pos; }
inline math::quat::Quat bone_world_rot(const Bone& b) { return b.world_rot; }

// A collider reduced to the fields the render jobs draw.
struct Capsule {
    bool is_capsule;
    Vec3 a, b;
    float radius;
};
inline Capsule colliderCapsule(const math::collider::Collider& c) {
    // a, b and radius are copied from shape.capsule whatever the tag, so they have meaning only
    // when is_capsule is set.
    return {c.tag == math::collider::Collider::kCapsule, c.shape.capsule.a, c.shape.capsule.b,
            c.shape.capsule.radius};
}
