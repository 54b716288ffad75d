/*
 * Computes sin, cos, exp and log by reducing the argument to a small range and summing a fixed
 * polynomial or series, so results depend only on basic double arithmetic plus nearbyint, ldexp
 * and frexp. Each reduction subtracts a constant split into a high and a low part to keep the
 * remainder accurate. pow is exp(e * log(base)).
 */
#include "dmath.h"

#include <cmath>

namespace dm {
namespace {

// pi/2 split so that k * kHalfPiHi is exact for the |k| we meet.
constexpr double kHalfPiHi = 1.5707963267341256e+00;
constexpr double kHalfPiLo = 6.0771005065061922e-11;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;

double sinPoly(double r) {
    double r2 = r * r;
    double s = 1.0 / 6227020800.0;  // 1/13!
    s = s * r2 - 1.0 / 39916800.0;
    s = s * r2 + 1.0 / 362880.0;
    s = s * r2 - 1.0 / 5040.0;
    s = s * r2 + 1.0 / 120.0;
    s = s * r2 - 1.0 / 6.0;
    return r + r * r2 * s;
}

double cosPoly(double r) {
    double r2 = r * r;
    double c = 1.0 / 87178291200.0;  // 1/14!
    c = c * r2 - 1.0 / 479001600.0;
    c = c * r2 + 1.0 / 3628800.0;
    c = c * r2 - 1.0 / 40320.0;
    c = c * r2 + 1.0 / 720.0;
    c = c * r2 - 1.0 / 24.0;
    c = c * r2 + 0.5;
    return 1.0 - r2 * c;
}

// x = k * pi/2 + r with |r| <= pi/4.
double reduce(double x, long long& k) {
    // q is the nearest multiple of pi/2. Subtracting q * hi first and q * lo afterwards keeps the
    // rounding error of the constant out of r; for example, x = pi gives q = 2 and r near 0.
    double q = std::nearbyint(x / (kHalfPiHi + kHalfPiLo));
    k = (long long)q;
    return (x - q * kHalfPiHi) - q * kHalfPiLo;
}

}  // namespace

double sin(double x) {
    long long k;
    double r = reduce(x, k);
    // The low two bits of k pick the quadrant. For x = pi, k = 2 and sin returns -sinPoly(r),
    // close to zero.
    switch (k & 3) {
        case 0:
            return sinPoly(r);
        case 1:
            return cosPoly(r);
        case 2:
            return -sinPoly(r);
        default:
            return -cosPoly(r);
    }
}

double cos(double x) {
    long long k;
    double r = reduce(x, k);
    switch (k & 3) {
        case 0:
            return cosPoly(r);
        case 1:
            return -sinPoly(r);
        case 2:
            return -cosPoly(r);
        default:
            return sinPoly(r);
    }
}

double exp(double x) {
    // Beyond +-700 the result is returned directly as infinity or zero, without scaling.
    if (x > 700.0) return HUGE_VAL;
    if (x < -700.0) return 0.0;
    double q = std::nearbyint(x / (kLn2Hi + kLn2Lo));
    double r = (x - q * kLn2Hi) - q * kLn2Lo;  // |r| <= ln2/2
    double s = 1.0, term = 1.0;
    for (int i = 1; i <= 17; ++i) {
        term = term * r / i;
        s += term;
    }
    // ldexp multiplies by 2^q. For x = 1, q = 1 and r = 1 - ln2 = 0.307, so s = e^0.307 = 1.359
    // and the result is 2.718.
    return std::ldexp(s, (int)q);
}

double log(double x) {
    // Zero, negative and NaN inputs all return -HUGE_VAL.
    if (!(x > 0.0)) return -HUGE_VAL;
    int e;
    double m = std::frexp(x, &e);  // m in [0.5, 1)
    // Doubling mantissas below 1/sqrt2 keeps m in [0.707, 1.414), so the atanh series converges
    // quickly. For log(8), frexp gives 0.5 and 4, which become 1 and 3, so u = 0 and the result is
    // 3 ln2.
    if (m < 0.70710678118654752) {
        m *= 2.0;
        e -= 1;
    }
    // log(m) = 2 atanh(u), u = (m - 1) / (m + 1), |u| <= 0.172
    double u = (m - 1.0) / (m + 1.0);
    double u2 = u * u, term = u, s = 0.0;
    for (int i = 1; i <= 41; i += 2) {
        s += term / i;
        term *= u2;
    }
    return 2.0 * s + e * kLn2Hi + e * kLn2Lo;
}

double pow(double base, double e) {
    // Non-positive bases return 0 before log is ever reached.
    if (base <= 0.0) return 0.0;
    return exp(e * log(base));
}

}  // namespace dm
