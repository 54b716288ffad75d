/*
 * Builds RawModel records whose arrays view a RawFixture's vectors directly, so tests can make
 * geometry without reading files. emptyModelTables sets the State's vertex, mesh, model and
 * collider counts to zero.
 */
#pragma once
// RawModel records over test-owned storage, and a way to empty the model tables.

#include <vector>

#include "assets/model_import.h"
#include "game/state.h"

template <class T>
Growable<T> over(std::vector<T>& v) {
    // Nothing is copied: the view holds the vector's data pointer, with length and capacity both
    // equal to its size. Growing the vector after raw() can therefore leave the view pointing at
    // freed storage.
    return Growable<T>{v.data(), v.size(), v.size()};
}

struct RawFixture {
    std::vector<Vec3> positions, normals, bone_points;
    std::vector<uint16_t> colors;
    std::vector<uint8_t> bones;
    std::vector<math::collider::Collider> colliders;

    void triangle(Vec3 a, Vec3 b, Vec3 c, uint8_t bone = 0, uint16_t color = 0x7FFF) {
        Vec3 n = normalize(cross(b - a, c - a));
        for (Vec3 p : {a, b, c}) {
            positions.push_back(p);
            normals.push_back(n);
            colors.push_back(color);
            bones.push_back(bone);
        }
    }

    // An axis-aligned box with outward-facing triangles.
    void box(Vec3 lo, Vec3 hi, uint8_t bone = 0, uint16_t color = 0x7FFF) {
        Vec3 c[8];
        // Bits 0, 1 and 2 of the corner index choose hi over lo for x, y and z, so corner 5 is
        // (hi.x, lo.y, hi.z).
        for (int i = 0; i < 8; ++i) c[i] = {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
        const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                 {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
        // Each face is split into two triangles that share f[0], giving 12 triangles and 36
        // vertices per box.
        for (const auto& f : faces) {
            triangle(c[f[0]], c[f[1]], c[f[2]], bone, color);
            triangle(c[f[0]], c[f[2]], c[f[3]], bone, color);
        }
    }

    void capsules(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            math::collider::Collider c{};
            c.shape.capsule = {{0, 0, 0}, {0, 1, 0}, 0.25f};
            colliders.push_back(c);
        }
    }

    RawModel raw() {
        RawModel r{};
        r.positions = over(positions);
        r.normals = over(normals);
        r.colors = over(colors);
        r.bones = over(bones);
        r.bone_points = over(bone_points);
        r.colliders = over(colliders);
        r.mesh_type = mesh::MeshType::Triangles;
        return r;
    }
};

inline void emptyModelTables(State& s) {
    s.vertex_count = 0;
    s.mesh_count = 0;
    s.model_count = 0;
    s.collider_count = 0;
}
