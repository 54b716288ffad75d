// Elementary functions built from + - * / and sqrt only, so that the generated assets do not
// depend on which libm variant (FMA or not) a machine picks at run time.
#pragma once

namespace dm {

constexpr double kPi = 3.14159265358979323846;

double sin(double x);
double cos(double x);
double exp(double x);
double log(double x);
double pow(double base, double e);  // base > 0

inline double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }
inline double smoothstep(double e0, double e1, double x) {
    double t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace dm
