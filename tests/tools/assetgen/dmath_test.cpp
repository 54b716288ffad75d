// The generator's own elementary functions, which keep its output independent of libm.
#include "tools/assetgen/dmath.h"

#include <gtest/gtest.h>

#include <cmath>

// exp and pow are compared as ratios because their values span many magnitudes (exp(30) is about
// 1e13). The log bound grows with |log x|, so each tolerance follows double rounding at that size.
// pow of 0 must come out exactly zero.
TEST(GeneratorMaths, AgreesWithTheLibraryToRoundingError) {
    for (double x : {-1000.5, -31.4, -3.0, -1.0, -0.3, 0.0, 1e-9, 0.5, 0.785398, 2.0, 7.5, 100.25}) {
        EXPECT_NEAR(dm::sin(x), std::sin(x), 1e-13) << x;
        EXPECT_NEAR(dm::cos(x), std::cos(x), 1e-13) << x;
    }
    for (double x : {-50.0, -3.3, -0.01, 0.0, 0.7, 4.4, 30.0})
        EXPECT_NEAR(dm::exp(x) / std::exp(x), 1.0, 1e-14) << x;
    for (double x : {1e-6, 0.01, 0.5, 1.0, 1.5, 10.0, 12345.0})
        EXPECT_NEAR(dm::log(x), std::log(x), 1e-14 * (1 + std::fabs(std::log(x)))) << x;
    for (double b : {0.01, 0.2, 1.0, 3.0}) {
        EXPECT_NEAR(dm::pow(b, 2.2) / std::pow(b, 2.2), 1.0, 1e-13) << b;
        EXPECT_NEAR(dm::pow(b, 0.42) / std::pow(b, 0.42), 1.0, 1e-13) << b;
    }
    EXPECT_EQ(dm::pow(0.0, 2.2), 0.0);
}
