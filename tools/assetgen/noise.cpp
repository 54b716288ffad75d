/*
 * Gradient noise: each corner of the lattice cell around (x, y) hashes its integer coordinates
 * with the seed to pick one of 32 fixed unit gradients. The four corner ramps are blended with a
 * quintic fade, whose derivative yields exact partial derivatives alongside the value. fbm sums
 * such samples, turning and doubling the coordinates between octaves.
 */
#include "noise.h"

#include <cmath>

#include "dmath.h"

namespace {

struct Grad {
    double x, y;
};

// 32 unit gradients around the circle, made once.
struct GradTable {
    Grad g[32];
    GradTable() {
        for (int i = 0; i < 32; ++i) {
            double a = (i + 0.5) * (2.0 * dm::kPi / 32.0);
            g[i] = {dm::cos(a), dm::sin(a)};
        }
    }
};
const GradTable grads;

}  // namespace

Noise2 gradNoise(double x, double y, uint32_t seed) {
    double fx0 = std::floor(x), fy0 = std::floor(y);
    // Floor before the cast so negative inputs fall in the cell below: x = -0.3 gives cell -1 and
    // fx = 0.7.
    int32_t ix = (int32_t)fx0, iy = (int32_t)fy0;
    double fx = x - fx0, fy = y - fy0;
    const Grad& ga = grads.g[hash2i(ix, iy, seed) & 31];
    const Grad& gb = grads.g[hash2i(ix + 1, iy, seed) & 31];
    const Grad& gc = grads.g[hash2i(ix, iy + 1, seed) & 31];
    const Grad& gd = grads.g[hash2i(ix + 1, iy + 1, seed) & 31];
    double va = ga.x * fx + ga.y * fy;
    double vb = gb.x * (fx - 1) + gb.y * fy;
    double vc = gc.x * fx + gc.y * (fy - 1);
    double vd = gd.x * (fx - 1) + gd.y * (fy - 1);
    double ux = fx * fx * fx * (fx * (fx * 6 - 15) + 10);
    double uy = fy * fy * fy * (fy * (fy * 6 - 15) + 10);
    // Derivative of the fade, 30 t^2 (t - 1)^2, is zero at t = 0 and t = 1, so neighbouring cells
    // join smoothly.
    double dux = 30 * fx * fx * (fx * (fx - 2) + 1);
    double duy = 30 * fy * fy * (fy * (fy - 2) + 1);
    double k = va - vb - vc + vd;
    Noise2 n;
    n.v = va + ux * (vb - va) + uy * (vc - va) + ux * uy * k;
    n.dx = ga.x + ux * (gb.x - ga.x) + uy * (gc.x - ga.x) + ux * uy * (ga.x - gb.x - gc.x + gd.x) +
           dux * (uy * k + (vb - va));
    n.dy = ga.y + ux * (gb.y - ga.y) + uy * (gc.y - ga.y) + ux * uy * (ga.y - gb.y - gc.y + gd.y) +
           duy * (ux * k + (vc - va));
    return n;
}

double fbm(double x, double y, uint32_t seed, int octaves, double gain) {
    double sum = 0, amp = 1;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * gradNoise(x, y, seed + 1013u * o).v;
        // rotate a little between octaves so grid artefacts do not line up
        double nx = 1.6 * x - 1.2 * y + 17.3, ny = 1.2 * x + 1.6 * y - 9.1;
        x = nx;
        y = ny;
        amp *= gain;
    }
    return sum;
}
