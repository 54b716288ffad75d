#pragma once
// Reading of the little-endian model files into flat per-corner arrays.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "game/alloc.h"
#include "game/error.h"
#include "game/math.h"
#include "game/state.h"

// An array that takes its storage from a caller's allocator and is given back through it.
template <class T>
struct Growable {
    T* items = nullptr;
    size_t len = 0;
    size_t cap = 0;

    bool reserve(Allocator a, size_t want) {
        if (want <= cap) return true;
        if (want > SIZE_MAX / sizeof(T)) return false;
        if (items && a.resize(items, cap * sizeof(T), want * sizeof(T))) {
            cap = want;
            return true;
        }
        T* fresh = static_cast<T*>(a.alloc(want * sizeof(T), alignof(T)));
        if (!fresh) return false;
        if (len) std::memcpy(fresh, items, len * sizeof(T));
        if (items) a.free(items, cap * sizeof(T));
        items = fresh;
        cap = want;
        return true;
    }

    bool push(Allocator a, const T& value) {
        if (len == cap && !reserve(a, cap ? cap * 2 : 16)) return false;
        items[len++] = value;
        return true;
    }

    void release(Allocator a) {
        if (items) a.free(items, cap * sizeof(T));
        items = nullptr;
        len = cap = 0;
    }

    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
};

struct RawModel {
    Growable<Vec3> positions;
    Growable<Vec3> normals;
    Growable<uint16_t> colors;
    Growable<uint8_t> bones;
    Growable<Vec3> bone_points;
    Growable<math::collider::Collider> colliders;
    char name[32];
    mesh::MeshType mesh_type;
};

// The file layout.
inline constexpr size_t kModelHeaderSize = 64;
inline constexpr size_t kModelVertexSize = 16;
inline constexpr size_t kModelTriangleSize = 6;
inline constexpr size_t kModelColliderSize = 16;
inline constexpr size_t kModelBonePointSize = 16;
inline constexpr uint8_t kMaxVertexBone = kBoneCount - 1;

// Parses a model file already in memory; the bytes stay the caller's.
Result<RawModel> parseModel(const uint8_t* bytes, size_t len, Allocator a);
// Reads "src/" + path through fetch and parses it; the file bytes are given back.
Result<RawModel> importModel(std::string_view path, Allocator a);
void freeRawModel(RawModel& raw, Allocator a);

// The name up to its first zero byte, at most 32 bytes.
std::string_view nameView(const char (&name)[32]);
