// The terrain maps of data/map0: heights, colours, tree density and ambient occlusion.
//
// The broad shape (continents, valleys, hills, ridged ranges) is built on a 1024 x 1024 grid
// of 8-unit cells, worn down by slope-limited erosion, capped to a walkable slope and cut by
// drainage channels, then upsampled bicubically to the 4096 x 4096 texels of 2 units and given
// fine detail. The ground where the game starts is brought to a gentle 745 units. Colours and
// tree density follow height, slope and noise; ambient occlusion follows hollows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "assetgen.h"
#include "dmath.h"
#include "noise.h"
#include "parallel.h"
#include "vec.h"
#include "writers.h"

namespace {

constexpr int kSide = 4096;     // texels per side
constexpr double kTexel = 2.0;  // world units per texel
constexpr int kMacro = 1024;    // macro cells per side
constexpr double kCell = 8.0;   // world units per macro cell
constexpr int kAoSide = 512;    // ambient-occlusion cells per side (16 units)

// The free camera's resting place and where the Morvalen and the chest stand.
constexpr double kStartX = 3796.0, kStartZ = 5342.0;
constexpr double kStartHeight = 745.0;
constexpr double kFlatRadius = 30.0, kBlendRadius = 170.0;

constexpr double kSnowLine = 1020.0;
constexpr double kTreeLine = 1000.0;

enum Seed : uint32_t {
    kWarpX = 101,
    kWarpZ = 202,
    kContinent = 303,
    kHills = 404,
    kRangeMask = 505,
    kRidge = 606,
    kDetail = 707,
    kForest = 808,
    kForestFine = 909,
    kColourA = 1111,
    kColourB = 1212,
    kDither = 1313,
    kMeadow = 1414,
    kRockLine = 1515,
    kValley = 1616,
    kLift = 1717,
};

struct Grid {
    int side;
    std::vector<double> v;
    explicit Grid(int n) : side(n), v((size_t)n * n) {}
    double& at(int x, int z) { return v[(size_t)z * side + x]; }
    double at(int x, int z) const { return v[(size_t)z * side + x]; }
    double clamped(int x, int z) const {
        x = std::clamp(x, 0, side - 1);
        z = std::clamp(z, 0, side - 1);
        return at(x, z);
    }
};

// Ridged multifractal: sharp crests where the noise crosses zero; each octave is weighted by
// the one before, so detail gathers on the crests as on real mountains.
double ridged(double x, double z) {
    // Gradient noise is zero at every lattice point, so its zero lines would run along the
    // lattice: turn the lattice and take the crest a little off zero.
    double rx = 0.8 * x - 0.6 * z, rz = 0.6 * x + 0.8 * z;
    x = rx;
    z = rz;
    double sum = 0, amp = 0.5, weight = 1, norm = 0;
    for (int o = 0; o < 4; ++o) {
        double n = 1.0 - std::fabs(gradNoise(x, z, kRidge + 31u * o).v * 1.4 - 0.17);
        n = n * n;
        sum += n * amp * weight;
        norm += amp;
        weight = dm::clamp(n * 1.5, 0.0, 1.0);
        double nx = 1.7 * x - 1.1 * z + 3.3, nz = 1.1 * x + 1.7 * z - 5.9;
        x = nx;
        z = nz;
        amp *= 0.42;
    }
    return sum / norm;
}

// Hills whose finer octaves fade where the coarse ones are steep: smooth slopes, busier flats.
double erodedHills(double x, double z) {
    double sum = 0, amp = 1, gx = 0, gz = 0;
    for (int o = 0; o < 6; ++o) {
        Noise2 n = gradNoise(x, z, kHills + 53u * o);
        gx += n.dx * amp;
        gz += n.dy * amp;
        sum += amp * n.v / (1.0 + gx * gx + gz * gz);
        double nx = 1.6 * x - 1.2 * z + 7.1, nz = 1.2 * x + 1.6 * z + 2.9;
        x = nx;
        z = nz;
        amp *= 0.5;
    }
    return sum;
}

struct Shape {
    double ox, oz;  // where in the noise the map lies
};

double mountainMask(double px, double pz) {
    return dm::smoothstep(-0.3, 0.55, fbm(px * 0.3 + 11.0, pz * 0.3 + 5.0, kRangeMask, 3));
}

double macroHeight(const Shape& s, double wx, double wz) {
    double qx = wx / 1000.0 + s.ox, qz = wz / 1000.0 + s.oz;
    double px = qx + 0.45 * fbm(qx * 0.4 + 3.1, qz * 0.4 - 7.7, kWarpX, 3);
    double pz = qz + 0.45 * fbm(qx * 0.4 - 1.9, qz * 0.4 + 4.4, kWarpZ, 3);
    double continent = fbm(px * 0.3, pz * 0.3, kContinent, 3);
    double base = 560.0 + 420.0 * continent;
    // a network of broad, flat-bottomed valleys where a noise field crosses zero
    double v = std::fabs(fbm(px * 0.3 + 2.2, pz * 0.3 - 3.3, kValley, 2) - 0.09);
    double carve = 1.0 - dm::smoothstep(0.0, 0.55, v);
    double mask = mountainMask(px, pz);
    double hills = 120.0 * erodedHills(px * 1.1, pz * 1.1);
    double r = ridged(px * 0.5, pz * 0.5);
    double mountains = 1250.0 * mask * mask * r * r;
    return base - 240.0 * carve * carve * (1.0 - 0.6 * mask) + hills * (1.0 - 0.4 * mask) + mountains;
}

// Picks, among a few placements of the map in the noise, the one whose start region already
// lies near the wanted height, on gentle ground, away from the mountains.
Shape chooseShape() {
    Shape best{0, 0};
    double best_cost = 1e30;
    for (int k = 0; k < 24; ++k) {
        Shape s{hashUnit(k, 1, 5151) * 50.0, hashUnit(k, 2, 5151) * 50.0};
        double lo = 1e30;
        for (int z = 0; z < 48; ++z)
            for (int x = 0; x < 48; ++x) lo = std::min(lo, macroHeight(s, x * 8192.0 / 47, z * 8192.0 / 47));
        double h = macroHeight(s, kStartX, kStartZ) - lo;
        double slope = 0;
        for (int d = 0; d < 8; ++d) {
            double a = d * dm::kPi / 4, r = 160.0;
            double around = macroHeight(s, kStartX + r * dm::cos(a), kStartZ + r * dm::sin(a)) - lo;
            slope = std::max(slope, std::fabs(around - h) / r);
        }
        double cost = std::fabs(h - kStartHeight) + 800.0 * slope;
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    return best;
}

// Slope-limited erosion: material slides from a cell to a neighbour lower than the talus
// height. Every cell is updated from the previous sweep only, so the thread count cannot matter.
void erode(Grid& g, int sweeps, double talus, double rate) {
    Grid next(g.side);
    for (int s = 0; s < sweeps; ++s) {
        parallelFor(g.side, [&](int z) {
            const double* row = &g.v[(size_t)z * g.side];
            const double* up = z > 0 ? row - g.side : row;
            const double* down = z + 1 < g.side ? row + g.side : row;
            for (int x = 0; x < g.side; ++x) {
                int l = x > 0 ? x - 1 : x, r = x + 1 < g.side ? x + 1 : x;
                double h = row[x], flow = 0;
                // all eight neighbours, the diagonal ones with their longer distance, so that worn
                // slopes come out round instead of as square pyramids
                const double side[4] = {row[l], row[r], up[x], down[x]};
                const double corner[4] = {up[l], up[r], down[l], down[r]};
                for (int k = 0; k < 8; ++k) {
                    double d = (k < 4 ? side[k] : corner[k - 4]) - h;
                    double t = k < 4 ? talus : talus * 1.41421356;
                    double w = k < 4 ? rate : rate * 0.70710678;
                    if (d > t) flow += w * (d - t);
                    if (-d > t) flow -= w * (-d - t);
                }
                next.at(x, z) = h + flow;
            }
        });
        std::swap(g.v, next.v);
    }
}

// Lowers every cell that stands more than `rise` per cell above a neighbour, so no slope
// exceeds it: the tallest crests, which slope-limited erosion would need very long to wear
// down, become steep but walkable. Two raster sweeps, forward and back, settle it.
void limitSlope(Grid& g, double rise) {
    int n = g.side;
    double diagonal = rise * 1.41421356;
    for (int round = 0; round < 2; ++round) {
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                double& h = g.at(x, z);
                if (x > 0) h = std::min(h, g.at(x - 1, z) + rise);
                if (z > 0) {
                    h = std::min(h, g.at(x, z - 1) + rise);
                    if (x > 0) h = std::min(h, g.at(x - 1, z - 1) + diagonal);
                    if (x + 1 < n) h = std::min(h, g.at(x + 1, z - 1) + diagonal);
                }
            }
        for (int z = n - 1; z >= 0; --z)
            for (int x = n - 1; x >= 0; --x) {
                double& h = g.at(x, z);
                if (x + 1 < n) h = std::min(h, g.at(x + 1, z) + rise);
                if (z + 1 < n) {
                    h = std::min(h, g.at(x, z + 1) + rise);
                    if (x + 1 < n) h = std::min(h, g.at(x + 1, z + 1) + diagonal);
                    if (x > 0) h = std::min(h, g.at(x - 1, z + 1) + diagonal);
                }
            }
    }
}

Grid boxBlur(const Grid& src, int radius);

// The slope limit leaves flat facets with straight edges where it cuts; cutting by the blurred
// depth instead rounds them off, and a looser hard limit after it still bounds every slope.
void capSlope(Grid& g, double rise) {
    Grid limited = g;
    limitSlope(limited, rise);
    Grid cut(g.side);
    for (size_t i = 0; i < g.v.size(); ++i) cut.v[i] = g.v[i] - limited.v[i];
    cut = boxBlur(boxBlur(cut, 3), 3);
    for (size_t i = 0; i < g.v.size(); ++i) g.v[i] -= cut.v[i];
    limitSlope(g, rise * 1.25);
}

Grid boxBlur(const Grid& src, int radius) {
    Grid tmp(src.side), out(src.side);
    parallelFor(src.side, [&](int z) {
        for (int x = 0; x < src.side; ++x) {
            double s = 0;
            for (int k = -radius; k <= radius; ++k) s += src.clamped(x + k, z);
            tmp.at(x, z) = s / (2 * radius + 1);
        }
    });
    parallelFor(src.side, [&](int z) {
        for (int x = 0; x < src.side; ++x) {
            double s = 0;
            for (int k = -radius; k <= radius; ++k) s += tmp.clamped(x, z + k);
            out.at(x, z) = s / (2 * radius + 1);
        }
    });
    return out;
}

// Water erosion, roughly: every cell drains to its lowest neighbour, and the water gathered
// from uphill cuts a channel, deeper where more has gathered. Gives slopes their gullies and
// valleys their streams. Cells are visited from the highest down (ties by position), so the
// result is fixed.
void carveDrainage(Grid& g) {
    int n = g.side;
    std::vector<int> order((size_t)n * n);
    for (int i = 0; i < n * n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return g.v[a] != g.v[b] ? g.v[a] > g.v[b] : a < b; });
    std::vector<double> water((size_t)n * n, 1.0);
    for (int i : order) {
        int x = i % n, z = i / n;
        double share[9] = {}, total = 0;
        for (int k = 0; k < 9; ++k) {
            int dx = k % 3 - 1, dz = k / 3 - 1, nx = x + dx, nz = z + dz;
            if (k == 4 || nx < 0 || nz < 0 || nx >= n || nz >= n) continue;
            double slope = (g.v[i] - g.at(nx, nz)) / ((dx && dz) ? 1.41421356 : 1.0);
            if (slope > 0) total += share[k] = slope * std::sqrt(slope);
        }
        if (total <= 0) continue;  // a hollow: its water stays
        for (int k = 0; k < 9; ++k)
            if (share[k] > 0) water[(z + k / 3 - 1) * n + x + k % 3 - 1] += water[i] * share[k] / total;
    }
    Grid cut(n);
    for (int i = 0; i < n * n; ++i) cut.v[i] = dm::clamp(2.4 * dm::pow(water[i], 0.42) - 12.0, 0.0, 45.0);
    cut = boxBlur(cut, 2);
    for (int i = 0; i < n * n; ++i) g.v[i] -= cut.v[i];
}

double cubic(double p0, double p1, double p2, double p3, double t) {
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

double bicubic(const Grid& g, double u, double v) {
    double fu = std::floor(u), fv = std::floor(v);
    int iu = (int)fu, iv = (int)fv;
    double tu = u - fu, tv = v - fv, rows[4];
    for (int j = 0; j < 4; ++j) {
        int z = iv - 1 + j;
        rows[j] = cubic(g.clamped(iu - 1, z), g.clamped(iu, z), g.clamped(iu + 1, z), g.clamped(iu + 2, z), tu);
    }
    return cubic(rows[0], rows[1], rows[2], rows[3], tv);
}

double startDistance(double wx, double wz) {
    return std::sqrt((wx - kStartX) * (wx - kStartX) + (wz - kStartZ) * (wz - kStartZ));
}

Grid buildHeights() {
    Shape shape = chooseShape();
    Grid macro(kMacro);
    parallelFor(kMacro, [&](int z) {
        for (int x = 0; x < kMacro; ++x) macro.at(x, z) = macroHeight(shape, x * kCell, z * kCell);
    });
    erode(macro, 160, 8.5, 0.12);
    capSlope(macro, 14.0);
    carveDrainage(macro);
    erode(macro, 24, 8.5, 0.12);

    // Nudge the region around the start to the wanted height (the placement above keeps this
    // small); the ragged edge of the nudge hides its centre.
    double lo = *std::min_element(macro.v.begin(), macro.v.end());
    double lift = kStartHeight - (bicubic(macro, kStartX / kCell, kStartZ / kCell) - lo);
    parallelFor(kMacro, [&](int z) {
        for (int x = 0; x < kMacro; ++x) {
            double wx = x * kCell, wz = z * kCell;
            double d = startDistance(wx, wz) * (1.0 + 0.35 * fbm(wx / 700.0, wz / 700.0, kLift, 2));
            macro.at(x, z) += lift * (1.0 - dm::smoothstep(150.0, 1600.0, d));
            // bumps of 45 units and more are smooth enough for the cells
            macro.at(x, z) += 6.0 * fbm(wx / 90.0, wz / 90.0, kDetail, 2, 0.45);
        }
    });

    Grid h(kSide);
    parallelFor(kSide, [&](int z) {
        for (int x = 0; x < kSide; ++x) {
            double wx = x * kTexel, wz = z * kTexel;
            double base = bicubic(macro, wx / kCell, wz / kCell);
            double detail = 1.6 * fbm(wx / 21.0, wz / 21.0, kDetail + 3, 3, 0.45);
            h.at(x, z) = base + detail;
        }
    });
    double low = *std::min_element(h.v.begin(), h.v.end());
    parallelFor(kSide, [&](int z) {
        for (int x = 0; x < kSide; ++x) {
            double wx = x * kTexel, wz = z * kTexel;
            double v = h.at(x, z) - low;
            double w = 1.0 - dm::smoothstep(kFlatRadius, kBlendRadius, startDistance(wx, wz));
            if (w > 0) {
                double flat = kStartHeight + 1.5 * gradNoise(wx / 40.0, wz / 40.0, kDetail + 7).v;
                v = dm::lerp(v, flat, w * w * (3 - 2 * w));
            }
            h.at(x, z) = v;
        }
    });
    return h;
}

double slopeAt(const Grid& h, int x, int z) {
    double dx = (h.clamped(x + 1, z) - h.clamped(x - 1, z)) / (2 * kTexel);
    double dz = (h.clamped(x, z + 1) - h.clamped(x, z - 1)) / (2 * kTexel);
    return std::sqrt(dx * dx + dz * dz);
}

struct Rgb {
    double r, g, b;  // on-screen 5-bit levels, 0..31
};
Rgb mix(Rgb a, Rgb b, double t) { return {dm::lerp(a.r, b.r, t), dm::lerp(a.g, b.g, t), dm::lerp(a.b, b.b, t)}; }

// The middle byte of those the colour loader turns into each 5-bit level, so that small
// differences in its power function cannot move a texel to another level.
struct LevelBytes {
    uint8_t byte[32];
    LevelBytes() {
        int first[33], last[33];
        for (int k = 0; k < 33; ++k) first[k] = 256, last[k] = -1;
        for (int c = 0; c < 256; ++c) {
            int k = (int)std::floor(31.0 * dm::pow(c / 255.0, 2.2) + 1e-9);
            if (c == 0) k = 0;
            first[k] = std::min(first[k], c);
            last[k] = std::max(last[k], c);
        }
        for (int k = 0; k < 32; ++k) {
            int lo = first[k], hi = last[k];
            if (hi < 0) lo = hi = (k == 31 ? 255 : 0);  // every level from 1 up has bytes
            byte[k] = (uint8_t)((lo + hi) / 2);
        }
        byte[31] = 255;
    }
};
const LevelBytes levelBytes;

struct Surface {
    Rgb colour;
    uint8_t trees;
};

// Slowly varying noise fields of the surface, computed per macro cell and interpolated.
struct SurfaceFields {
    Grid tone, forest, snowline, meadow;
    SurfaceFields() : tone(kMacro + 1), forest(kMacro + 1), snowline(kMacro + 1), meadow(kMacro + 1) {
        parallelFor(kMacro + 1, [&](int z) {
            for (int x = 0; x <= kMacro; ++x) {
                double wx = x * kCell, wz = z * kCell;
                tone.at(x, z) = fbm(wx / 170.0, wz / 170.0, kColourA, 2);
                forest.at(x, z) =
                    fbm(wx / 2100.0, wz / 2100.0, kForest, 3) + 0.45 * fbm(wx / 380.0, wz / 380.0, kForestFine, 3);
                snowline.at(x, z) = kSnowLine + 90.0 * fbm(wx / 600.0, wz / 600.0, kRockLine, 2);
                meadow.at(x, z) = fbm(wx / 90.0, wz / 90.0, kMeadow, 2);
            }
        });
    }
};

double bilinear(const Grid& g, double u, double v) {
    int iu = std::min((int)u, g.side - 2), iv = std::min((int)v, g.side - 2);
    double fu = u - iu, fv = v - iv;
    double top = dm::lerp(g.at(iu, iv), g.at(iu + 1, iv), fu);
    double bottom = dm::lerp(g.at(iu, iv + 1), g.at(iu + 1, iv + 1), fu);
    return dm::lerp(top, bottom, fv);
}

// The terrain surface at one texel from its height, slope and position.
Surface surfaceAt(const SurfaceFields& f, double wx, double wz, double h, double slope) {
    double u = wx / kCell, v = wz / kCell;
    double n1 = bilinear(f.tone, u, v);
    double n2 = fbm(wx / 37.0, wz / 37.0, kColourB, 2);
    double forestness = dm::smoothstep(0.04, 0.2, bilinear(f.forest, u, v));

    double alpine = dm::smoothstep(650.0, 1050.0, h);
    // bare rock mostly high up; lower down, steep ground keeps some soil and grass
    double rock_slope = 1.0 + 0.3 * (1.0 - alpine) + 0.22 * n2 + 0.15 * n1;
    double rockiness = dm::smoothstep(rock_slope - 0.12, rock_slope + 0.12, slope);
    double dirt = dm::smoothstep(0.6, 0.85, slope + 0.12 * n2);
    double snowline = bilinear(f.snowline, u, v);
    double snow =
        dm::smoothstep(snowline - 35.0, snowline + 35.0, h + 25.0 * n2) * (1.0 - dm::smoothstep(1.5, 2.1, slope));

    Rgb meadow = mix(Rgb{8.5, 16.5, 4.0}, Rgb{11.0, 18.5, 5.5}, 0.5 + n1);
    meadow = mix(meadow, Rgb{10.0, 14.5, 7.0}, alpine);  // olive alpine turf
    Rgb woods = mix(Rgb{5.0, 11.0, 3.2}, Rgb{6.5, 12.5, 4.0}, 0.5 + n2);
    Rgb ground = mix(meadow, woods, forestness * (1 - alpine * 0.6));
    Rgb earth = mix(Rgb{15.0, 12.0, 8.0}, Rgb{18.0, 14.0, 10.0}, 0.5 + n1);
    double grey = 0.5 + 0.9 * n2 + 0.4 * n1;
    Rgb stone = mix(Rgb{14.0, 13.0, 12.0}, Rgb{20.0, 19.0, 17.5}, dm::clamp(grey, 0.0, 1.0));
    stone = mix(stone, Rgb{17.0, 14.0, 11.0}, dm::clamp(0.5 - n1, 0.0, 1.0) * 0.5);  // warmer
    double snow_tone = 29.2 + 1.6 * dm::clamp(0.5 + n2, 0.0, 1.0);
    Rgb snowc{snow_tone, snow_tone, snow_tone};

    Rgb c = mix(ground, earth, dirt);
    c = mix(c, stone, rockiness);
    c = mix(c, snowc, snow);

    double tree_room = (1.0 - dm::smoothstep(kTreeLine - 120.0, kTreeLine, h)) *
                       (1.0 - dm::smoothstep(0.6, 0.9, slope)) * (1.0 - snow);
    double meadow_trees = 10.0 + 30.0 * dm::clamp(0.5 + bilinear(f.meadow, u, v), 0.0, 1.0);
    double forest_trees = 150.0 + 105.0 * dm::clamp(0.5 + 1.5 * n1, 0.0, 1.0);
    double trees = dm::lerp(meadow_trees, forest_trees, forestness) * tree_room;
    if (rockiness > 0.5 || snow > 0.3) trees = 0;
    // an open clearing where the game starts, so the first view is not inside a trunk
    double dstart = startDistance(wx, wz);
    trees *= 0.1 + 0.9 * dm::smoothstep(40.0, 160.0, dstart);
    return {c, (uint8_t)std::clamp(std::nearbyint(trees), 0.0, 255.0)};
}

int levelOf(double level, double dither) { return (int)std::floor(dm::clamp(level + dither, 0.0, 31.0)); }

// Keeps the 5-bit classes the renderer relies on: grass strictly green-dominant, rock and
// dirt red >= green, snow equal channels. Rounding and dither must not break them.
void fixClasses(int& kr, int& kg, int& kb, const Rgb& c) {
    if (c.g > c.r + 0.5 && c.g > c.b + 0.5) {  // meant as grass
        kg = std::max(kg, std::max(kr, kb) + 1);
        if (kg > 31) {
            kg = 31;
            kr = std::min(kr, 30);
            kb = std::min(kb, 30);
        }
    } else if (c.r >= c.g) {  // meant as rock, earth or snow
        kr = std::max(kr, kg);
    }
}

std::vector<uint16_t> ambientOcclusion(const Grid& h) {
    constexpr int kAoCell = kSide / kAoSide;
    Grid mean(kAoSide);
    parallelFor(kAoSide, [&](int z) {
        for (int x = 0; x < kAoSide; ++x) {
            double s = 0;
            for (int j = 0; j < kAoCell; ++j)
                for (int i = 0; i < kAoCell; ++i) s += h.at(x * kAoCell + i, z * kAoCell + j);
            mean.at(x, z) = s / (kAoCell * kAoCell);
        }
    });
    Grid near = boxBlur(mean, 3), far = boxBlur(mean, 14);
    std::vector<uint16_t> ao((size_t)kAoSide * kAoSide);
    parallelFor(kAoSide, [&](int z) {
        for (int x = 0; x < kAoSide; ++x) {
            double hm = mean.at(x, z);
            double occ = 0.0075 * std::max(0.0, near.at(x, z) - hm) + 0.0026 * std::max(0.0, far.at(x, z) - hm);
            double v = dm::clamp(0.98 - occ, 0.5, 1.0);
            ao[(size_t)z * kAoSide + x] = (uint16_t)std::nearbyint(v * 65535.0);
        }
    });
    return ao;
}

void printSummary(const Grid& h, const std::vector<uint8_t>& trees) {
    std::vector<double> ranges;
    for (int cz = 0; cz < kSide / 32; ++cz)
        for (int cx = 0; cx < kSide / 32; ++cx) {
            double lo = 1e9, hi = -1e9;
            for (int z = 0; z < 32; ++z)
                for (int x = 0; x < 32; ++x) {
                    double v = h.at(cx * 32 + x, cz * 32 + z);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            ranges.push_back(hi - lo);
        }
    std::sort(ranges.begin(), ranges.end());
    double accept = 0;
    for (uint8_t g : trees) accept += g <= 1 ? 0.0 : std::min(1.0, (g - 1) / 251.0);
    accept /= trees.size();
    auto [lo, hi] = std::minmax_element(h.v.begin(), h.v.end());
    std::printf(
        "terrain: height %.1f..%.1f, chunk rise median %.0f, 99%% %.0f, max %.0f; "
        "tree acceptance %.1f%%\n",
        *lo, *hi, ranges[ranges.size() / 2], ranges[ranges.size() * 99 / 100], ranges.back(), 100.0 * accept);
}

// Level of a loaded colour byte, as the game's map loader computes it.
int loadedLevel(uint8_t c) { return (int)std::floor(31.0 * dm::pow(c / 255.0, 2.2) + 1e-9); }

// A shaded picture of the map as the game would colour it: `step` texels per pixel over the
// square of `side` pixels whose top-left texel is (x0, z0).
bool writeShadedView(const std::string& path, const Grid& h, const std::vector<uint8_t>& colour,
                     const std::vector<uint16_t>& ao, int x0, int z0, int step, int side) {
    std::vector<uint8_t> px((size_t)side * side * 3);
    V3 sun = normalize(V3{-0.5, 0.8, -0.35});
    for (int py = 0; py < side; ++py)
        for (int pxi = 0; pxi < side; ++pxi) {
            int x = std::min(kSide - 1, x0 + pxi * step), z = std::min(kSide - 1, z0 + py * step);
            double dx = (h.clamped(x + step, z) - h.clamped(x - step, z)) / (2 * step * kTexel);
            double dz = (h.clamped(x, z + step) - h.clamped(x, z - step)) / (2 * step * kTexel);
            V3 n = normalize(V3{-dx, 1.0, -dz});
            double light =
                (0.4 + 0.6 * std::max(0.0, dot(n, sun))) * (ao[(size_t)(z / 8) * kAoSide + x / 8] / 65535.0);
            size_t i = (size_t)z * kSide + x;
            for (int c = 0; c < 3; ++c)
                px[((size_t)py * side + pxi) * 3 + c] =
                    (uint8_t)std::min(255.0, loadedLevel(colour[3 * i + c]) / 31.0 * 255.0 * light);
        }
    return writePng8(path, side, side, 3, px);
}

}  // namespace

bool generateTerrain(const std::string& data_dir, const std::string& preview_dir) {
    auto t0 = std::chrono::steady_clock::now();
    auto lap = [&] {
        auto t1 = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        t0 = t1;
        return s;
    };
    Grid h = buildHeights();
    double t_heights = lap();

    SurfaceFields fields;
    std::vector<uint16_t> raw((size_t)kSide * kSide);
    std::vector<uint8_t> colour((size_t)kSide * kSide * 3), trees((size_t)kSide * kSide);
    parallelFor(kSide, [&](int z) {
        for (int x = 0; x < kSide; ++x) {
            size_t i = (size_t)z * kSide + x;
            double v = h.at(x, z);
            raw[i] = (uint16_t)std::clamp(std::nearbyint(v * 10.0), 0.0, 65535.0);
            Surface s = surfaceAt(fields, x * kTexel, z * kTexel, v, slopeAt(h, x, z));
            double d = hashUnit(x, z, kDither) - 0.5;
            int kr = levelOf(s.colour.r, d), kg = levelOf(s.colour.g, d), kb = levelOf(s.colour.b, d);
            fixClasses(kr, kg, kb, s.colour);
            colour[3 * i] = levelBytes.byte[kr];
            colour[3 * i + 1] = levelBytes.byte[kg];
            colour[3 * i + 2] = levelBytes.byte[kb];
            trees[i] = s.trees;
        }
    });
    std::vector<uint16_t> ao = ambientOcclusion(h);
    double t_surface = lap();
    printSummary(h, trees);

    std::string dir = data_dir + "/map0/";
    bool ok[4] = {false, false, false, false};
    parallelFor(4, [&](int k) {
        switch (k) {
            case 0:
                ok[0] = writePng8(dir + "color.png", kSide, kSide, 3, colour);
                break;
            case 1:
                ok[1] = writePng16Grey(dir + "height.png", kSide, kSide, raw);
                break;
            case 2:
                ok[2] = writePng8(dir + "grass.png", kSide, kSide, 1, trees);
                break;
            default:
                ok[3] = writePng16Grey(dir + "ao.png", kAoSide, kAoSide, ao);
                break;
        }
    });
    std::printf("terrain: %.2f s heights, %.2f s surface, %.2f s PNG\n", t_heights, t_surface, lap());
    if (!preview_dir.empty()) {
        int sx = (int)(kStartX / kTexel) - 256, sz = (int)(kStartZ / kTexel) - 256;
        if (!writeShadedView(preview_dir + "/terrain.png", h, colour, ao, 0, 0, 4, 1024) ||
            !writeShadedView(preview_dir + "/terrain_start.png", h, colour, ao, sx, sz, 1, 512))
            return false;
    }
    return ok[0] && ok[1] && ok[2] && ok[3];
}
