/*
 * Turns a parsed RawModel into entries in the State's tables plus a model record. registerModel
 * appends the corners to the vertex tables, adds a mesh over that range, takes a model slot
 * (filled with a default for now) and copies the colliders into the collider table. The record it
 * returns names that mesh at every level of detail. Its bounds, mass and inertia are measured from
 * the vertices just appended, so appending has to come first.
 */
#include "assets/model_registry.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "game/log.h"

namespace {

constexpr size_t kModelBoneCapacity = std::size(model::Model{}.bones);
constexpr size_t kModelColliderCapacity = std::size(model::Model{}.colliders);
constexpr float kMinInertia = 0.00002f;
constexpr float kMaxInertia = 99.0f;

// A name of 32 bytes or more fills the whole array with no zero byte; nameView bounds the length
// anyway.
void setName(char (&dst)[32], std::string_view name) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, name.data(), name.size() < sizeof dst ? name.size() : sizeof dst);
}

void appendVertices(const RawModel& raw, State& s) {
    uint64_t first = s.vertex_count;
    for (size_t i = 0; i < raw.positions.len; ++i) {
        uint64_t v = first + i;
        s.vertex_pos[v] = mesh::PackPos{raw.positions[i]};
        s.vertex_nor[v] = mesh::PackedNor{raw.normals[i]};
        s.vertex_color[v] = raw.colors[i];
        s.vertex_bone[v] = raw.bones[i];
    }
    s.vertex_count = first + raw.positions.len;
}

// Extremes ignore NaN coordinates; an axis with no number at all gives 0.
void measureBounds(const State& s, uint64_t first, uint64_t count, model::Model& m) {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool seen[3] = {false, false, false};
    float radius = 0.0f;
    for (uint64_t v = first; v < first + count; ++v) {
        Vec3 p = s.vertex_pos[v].pos;
        float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(c[k])) continue;
            if (!seen[k] || c[k] < lo[k]) lo[k] = c[k];
            if (!seen[k] || c[k] > hi[k]) hi[k] = c[k];
            seen[k] = true;
        }
        // The radius is the largest distance from the model's origin, not from the box centre. A
        // NaN coordinate makes len NaN, which never passes the comparison.
        float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (len > radius) radius = len;
    }
    m.aabb_min = {lo[0], lo[1], lo[2]};
    m.aabb_max = {hi[0], hi[1], hi[2]};
    m.radius = radius;
}

float clampInertia(float i) {
    if (i < kMinInertia) return kMinInertia;
    if (i > kMaxInertia) return kMaxInertia;
    return i;
}

void setMass(model::Model& m) {
    float dx = m.aabb_max.x - m.aabb_min.x;
    float dy = m.aabb_max.y - m.aabb_min.y;
    float dz = m.aabb_max.z - m.aabb_min.z;
    // The mass is the box volume, and the inertia is that of a solid box, m/12 times the sum of
    // the other two sides squared. A 2 × 1 × 1 box gives mass 2 and inertia (0.33, 0.83, 0.83).
    m.mass = dx * dy * dz;
    float w = m.mass * 0.083333336f;
    m.inertia = {w * (dy * dy + dz * dz), w * (dx * dx + dz * dz), w * (dx * dx + dy * dy)};
}

void logMass(const model::Model& m) {
    std::string_view name = nameView(m.name);
    // This runs before clamping, so the logged lines show the values exactly as computed.
    if (!name.starts_with("arrow") && !name.starts_with("wood")) return;
    gameLog.info("| bake ", name, " ", ".{", " .", "mass", " = ", m.mass, ", .", "inertia", " = ", "{ ",
                 m.inertia.x, ", ", m.inertia.y, ", ", m.inertia.z, " }", " }", "\n");
}

void finishInertia(model::Model& m) {
    // Clamping before inverting keeps every inverse between 1/99 ≈ 0.0101 and 1/0.00002 = 50000.
    m.inertia = {clampInertia(m.inertia.x), clampInertia(m.inertia.y), clampInertia(m.inertia.z)};
    m.inv_mass = 1.0f / m.mass;
    m.inv_inertia = {1.0f / m.inertia.x, 1.0f / m.inertia.y, 1.0f / m.inertia.z};
}

}  // namespace

model::Model defaultModel() {
    model::Model m{};
    setName(m.name, "undefined");
    m.lod_count = 1;
    m.lod_bias = 1.0f;
    m.resolution = 64;
    m.radius = 1.0f;
    m.mass = 1.0f;
    m.inv_mass = 1.0f;
    m.inertia = {1, 1, 1};
    m.inv_inertia = {1, 1, 1};
    return m;
}

Result<Registration> registerModel(std::string_view name, const RawModel& raw, const BakeOptions& options,
                                   State& s) {
    uint64_t corners = raw.positions.len;
    // The check is written as a subtraction so that a large corner count cannot overflow a sum.
    if (corners > kVertexCapacity - s.vertex_count) return std::unexpected(Error::OutOfMemory);
    uint64_t first = s.vertex_count;
    appendVertices(raw, s);

    if (s.mesh_count >= kMeshCapacity) return std::unexpected(Error::OutOfMemory);
    uint64_t m = s.mesh_count++;
    s.mesh_first[m] = first;
    s.mesh_len[m] = corners;
    s.mesh_type[m] = raw.mesh_type;

    if (s.model_count >= kModelCapacity) return std::unexpected(Error::OutOfMemory);
    uint64_t k = s.model_count++;
    s.models[k] = defaultModel();

    model::Model record = defaultModel();
    setName(record.name, name);
    for (uint64_t& lod : record.lods) lod = m;
    record.lod_bias = options.lod_bias;
    record.resolution = options.resolution;
    record.flag = options.flag;
    record.bone_count = raw.bone_points.len;

    if (raw.bone_points.len > kModelBoneCapacity) return std::unexpected(Error::OutOfMemory);
    for (size_t i = 0; i < raw.bone_points.len; ++i) record.bones[i] = raw.bone_points[i];

    // Both limits are checked before any collider is copied, so the table never holds only part of
    // a model's colliders. The record stores indices into that table.
    if (raw.colliders.len > kModelColliderCapacity || raw.colliders.len > kColliderCapacity - s.collider_count)
        return std::unexpected(Error::OutOfMemory);
    for (size_t i = 0; i < raw.colliders.len; ++i) {
        uint64_t c = s.collider_count++;
        s.colliders[c] = raw.colliders[i];
        record.colliders[record.collider_count++] = c;
    }

    // Reads the vertices back from the State, where appendVertices packed them.
    measureBounds(s, first, corners, record);
    setMass(record);
    logMass(record);
    finishInertia(record);
    return Registration{k, record};
}
