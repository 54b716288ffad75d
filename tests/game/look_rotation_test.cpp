#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/math.h"

namespace {

using math::quat::Quat;
using math::quat::rotate;

TEST(LookRotation, ExactCases) {
    struct Case {
        Vec3 dir;
        Quat expected;
    };
    const Case cases[] = {
        {{0, 0, -1}, {1, 0, 0, 0}},
        {{0, 0, -5}, {1, 0, 0, 0}},
        {{0, 0, 1}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookRotation(c.dir, {0, 1, 0}), c.expected) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
    }
}

TEST(LookRotation, QuarterTurnTakesCaseThreeWithNegativeW) {
    Quat q = lookRotation({1, 0, 0}, {0, 1, 0});
    EXPECT_NEAR(q.w, -0.70710677f, 1e-6f);
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.70710677f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-7f);
    Vec3 fwd = rotate(q, {0, 0, -1});
    EXPECT_NEAR(fwd.x, 1.0f, 1e-6f);
    EXPECT_NEAR(fwd.y, 0.0f, 1e-6f);
    EXPECT_NEAR(fwd.z, 0.0f, 1e-6f);
}

TEST(LookRotation, ForwardFollowsTheDirectionAndUpStaysUp) {
    const Vec3 dirs[] = {{1, 0, 1},     {-1, 0, 1},       {1, 0, -1}, {-1, 0, -1}, {0.3f, -0.5f, 2},
                         {-3, 2, 0.1f}, {0, 0.9f, -0.2f}, {5, -1, 0}, {-2, 0, 0}};
    for (Vec3 d : dirs) {
        Quat q = lookRotation(d, {0, 1, 0});
        Vec3 want = normalize(d);
        Vec3 fwd = rotate(q, {0, 0, -1});
        Vec3 up = rotate(q, {0, 1, 0});
        Vec3 right = rotate(q, {1, 0, 0});
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fwd[i], want[i], 1e-5f);
        EXPECT_GT(up.y, 0.0f) << "up stays on the side of the world's up";
        EXPECT_NEAR(right.y, 0.0f, 1e-5f) << "right stays level";
        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-5f);
    }
}

TEST(LookRotation, DegenerateDirectionsGiveTheIdentity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Vec3 dirs[] = {{0, 0, 0},   {0, 3, 0},   {0, -1, 0},     {nan, 0, 1},
                         {1, nan, 1}, {inf, 0, 0}, {1e-30f, 1, 0}, {0, 0, -inf}};
    for (Vec3 d : dirs) {
        EXPECT_EQ(lookRotation(d, {0, 1, 0}), math::quat::kIdentity) << d.x << " " << d.y << " " << d.z;
    }
}

TEST(Quaternion, RotateAndMultiplyAgree) {
    Quat a = lookRotation({1, 0.2f, 0.5f}, {0, 1, 0});
    Quat b = lookRotation({-0.3f, -0.4f, 1}, {0, 1, 0});
    Vec3 p{0.25f, -2, 7};
    Vec3 twice = rotate(a, rotate(b, p));
    Vec3 once = rotate(math::quat::mul(a, b), p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(twice[i], once[i], 1e-4f);
    EXPECT_EQ(rotate(math::quat::kIdentity, p), p);
}

}  // namespace
