#pragma once
// 3-vectors and rotation quaternions in single precision. Every result is computed in the
// order written here, without contraction, so that all readers agree bit for bit.
#include <cmath>
#include <cstddef>

struct Vec3 {
    float x, y, z;

    constexpr float& operator[](size_t i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](size_t i) const { return i == 0 ? x : (i == 1 ? y : z); }

    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};
static_assert(sizeof(Vec3) == 12 && alignof(Vec3) == 4);

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
constexpr Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }
constexpr Vec3& operator*=(Vec3& a, float s) { return a = a * s; }

constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// Divides by the length; a zero vector gives NaN components.
inline Vec3 normalize(Vec3 a) { return a / length(a); }

namespace math::quat {

struct Quat {
    float w, x, y, z;

    friend constexpr bool operator==(const Quat&, const Quat&) = default;
};
static_assert(sizeof(Quat) == 16 && alignof(Quat) == 4);

inline constexpr Quat kIdentity{1.0f, 0.0f, 0.0f, 0.0f};

// p + w t + v x t with v = (x, y, z) and t = 2 (v x p).
constexpr Vec3 rotate(Quat q, Vec3 p) {
    Vec3 v{q.x, q.y, q.z};
    Vec3 t = cross(v, p) * 2.0f;
    return p + t * q.w + cross(v, t);
}

// Hamilton product a b: rotating by the result rotates by b, then by a.
constexpr Quat mul(Quat a, Quat b) {
    return {
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
    };
}

constexpr Quat conjugate(Quat q) { return {q.w, -q.x, -q.y, -q.z}; }

// The rotation whose local -Z axis points along `dir` and whose local +Y lies in the plane of
// `up` and `dir`, on the side of `up`. Not renormalised. A zero `dir`, one parallel to `up`
// or one that is not finite gives the identity.
Quat lookRotation(Vec3 dir, Vec3 up);

// The rotation whose matrix has the orthonormal columns x, y and z.
Quat fromBasis(Vec3 x, Vec3 y, Vec3 z);

}  // namespace math::quat

using math::quat::lookRotation;
