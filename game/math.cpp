#include "game/math.h"

#include <limits>

namespace math::quat {

Quat lookRotation(Vec3 dir, Vec3 up) {
    Vec3 f = -dir / length(dir);
    Vec3 side = cross(up, f);
    // A direction with no usable part across `up` (zero, parallel, or not finite) would give
    // NaN in every component, and one NaN rotation spreads through every later step.
    const float side_length = length(side);
    if (!(side_length > 0.0f && side_length <= std::numeric_limits<float>::max())) return kIdentity;
    Vec3 r = side / side_length;
    return fromBasis(r, cross(f, r), f);
}

Quat fromBasis(Vec3 x, Vec3 y, Vec3 z) {
    const float m00 = x.x, m10 = x.y, m20 = x.z;
    const float m01 = y.x, m11 = y.y, m21 = y.z;
    const float m02 = z.x, m12 = z.y, m22 = z.z;

    if (m22 > 0.0f) {
        if (m00 + m11 > 0.0f) {
            float t = 1.0f + m00 + m11 + m22;
            float s = 0.5f / std::sqrt(t);
            return {s * t, s * (m21 - m12), s * (m02 - m20), s * (m10 - m01)};
        }
        float t = 1.0f - m00 - m11 + m22;
        float s = 0.5f / std::sqrt(t);
        return {s * (m10 - m01), s * (m02 + m20), s * (m12 + m21), s * t};
    }
    if (m11 - m00 > 0.0f) {
        float t = 1.0f - m00 + m11 - m22;
        float s = 0.5f / std::sqrt(t);
        return {s * (m02 - m20), s * (m01 + m10), s * t, s * (m12 + m21)};
    }
    float t = 1.0f + m00 - m11 - m22;
    float s = 0.5f / std::sqrt(t);
    return {s * (m21 - m12), s * t, s * (m01 + m10), s * (m02 + m20)};
}

}  // namespace math::quat
