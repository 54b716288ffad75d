// The 14 model files of data/obj, built from closed primitives.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "assetgen.h"
#include "dmath.h"
#include "mesh.h"
#include "models.h"
#include "noise.h"
#include "writers.h"

namespace {

// 5-bit colour levels as the importer will store them
constexpr Rgb5 kBark{14, 9, 5}, kBarkDark{10, 6, 3};
constexpr Rgb5 kPine{4, 12, 5}, kPineLight{5, 14, 6};
constexpr Rgb5 kBirchBark{26, 25, 23}, kBirchMark{8, 7, 6};
constexpr Rgb5 kBeeYellow{30, 22, 2}, kBeeBlack{4, 3, 2}, kBeeFuzz{24, 16, 5}, kWing{23, 23, 25};
constexpr Rgb5 kSkin{27, 20, 15}, kHair{10, 6, 3}, kTunic{9, 10, 17}, kBelt{11, 6, 3};
constexpr Rgb5 kLegging{9, 8, 8}, kBoot{8, 5, 3}, kEye{3, 3, 4}, kLip{22, 13, 11};
constexpr Rgb5 kPants{17, 9, 5};
constexpr Rgb5 kPlank{15, 9, 5}, kPlankDark{12, 7, 4}, kIron{16, 16, 17}, kBrass{26, 21, 6};
constexpr Rgb5 kFlame{31, 17, 3}, kFlameCore{31, 26, 12}, kStick{12, 8, 4};
constexpr Rgb5 kFire{31, 12, 3};
constexpr Rgb5 kShaft{20, 15, 9}, kArrowHead{15, 15, 16}, kFeather{27, 6, 5};
constexpr Rgb5 kEndGrain{25, 19, 11};
constexpr Rgb5 kBowWood{18, 11, 5}, kString{26, 26, 24};

// Adds d to all three channels and clamps each to the 5-bit range 0..31 before narrowing, so a
// negative result never wraps in uint8_t; shade(kTunic, -1) gives {8, 9, 16} and shade(kPants, -2)
// gives {15, 7, 3}.
Rgb5 shade(Rgb5 c, int d) {
    auto f = [&](int v) { return (uint8_t)std::max(0, std::min(31, v + d)); };
    return {f(c.r), f(c.g), f(c.b)};
}

// Foliage stays strictly green-dominant whatever the shading does.
Rgb5 leaf(int r, int g, int b) {
    // Green is raised to one above the larger of red and blue before the cap at 31, so leaf(5, 4,
    // 2) becomes {5, 6, 2} while leaf(7, 16, 4) is unchanged.
    g = std::max(g, std::max(r, b) + 1);
    return {(uint8_t)r, (uint8_t)std::min(g, 31), (uint8_t)b};
}

// A limb segment from a to b with rounded ends.
void limb(Mesh& m, V3 a, V3 b, double ra, double rb, Rgb5 c, uint8_t bone, int segments = 10) {
    // The profile starts 0.55 ra before a and ends 0.55 rb past b, with r = 0 at both ends, so
    // each limb closes in rounded points that overlap the next segment's end at a shared joint;
    // for a thigh with ra = 0.075 the bottom point sits about 0.041 beyond a.
    double len = length(b - a);
    std::vector<ProfilePoint> p = {{0, -ra * 0.55}, {ra * 0.7, -ra * 0.4},      {ra, 0},
                                   {rb, len},       {rb * 0.7, len + rb * 0.4}, {0, len + rb * 0.55}};
    m.lathe(
        frameAlong(a, b - a), p, segments, [&](int, double) { return c; }, bone);
}

// A frame with the default unit axes, moved to o.
Frame at(V3 o) {
    Frame f;
    f.o = o;
    return f;
}

Mesh tree0() {  // conifer
    Mesh m;
    m.name = "tree0";
    m.rod({0, 0, 0}, {0, 8.4, 0}, 0.34, 0.07, 8, kBark, 0);
    Rng rng(11);
    const int tiers = 7;
    for (int k = 0; k < tiers; ++k) {
        // t runs from 0 at the lowest tier to 1 at the top, so base climbs from 1.5 to 7.98, the
        // rim radius shrinks from 2.75 to 0.70 and the cone height from 2.1 to 1.6.
        double t = (double)k / (tiers - 1);
        double base = 1.5 + k * 1.08, radius = 2.5 * (1.0 - 0.82 * t) + 0.25;
        double height = 2.1 - 0.5 * t;
        Frame f = at({0, 0, 0});
        // A random turn about y keeps the eleven facets of neighbouring tiers from lining up; x
        // and z stay a right-handed pair in the ground plane and y stays up.
        double turn = rng.unit() * 2 * dm::kPi;
        f.x = {dm::cos(turn), 0, dm::sin(turn)};
        f.z = {-dm::sin(turn), 0, dm::cos(turn)};
        // The underside rises from the rim at base - 0.05 to the centre at base + 0.45, and the
        // upper cone rises from the rim to its apex at base + height; the hard rim keeps a sharp
        // edge between them. Bands 0 and 1 form the underside, bands 2 and 3 the top.
        std::vector<ProfilePoint> p = {{0, base + 0.45},
                                       {radius * 0.55, base + 0.12},
                                       {radius, base - 0.05, true},
                                       {radius * 0.5, base + height * 0.55},
                                       {0, base + height}};
        int shadeSeed = k;
        m.lathe(
            f, p, 11,
            [&](int band, double angle) {
                // For non-negative angles d is -1, 0 or 1, stepping every third of a radian and
                // offset by the tier number; angle 1.0 on tier 0 gives 3 % 3 - 1 = -1.
                int d = ((int)(angle * 3.0) + shadeSeed) % 3 - 1;
                Rgb5 c = band < 2 ? kPine : kPineLight;
                return leaf(c.r, c.g + d, c.b);
            },
            0);
    }
    // One collider along the trunk, ignoring the foliage.
    m.capsules.push_back({{0, 0.4, 0}, {0, 7.5, 0}, 0.4});
    return m;
}

Mesh tree1() {  // broadleaf
    Mesh m;
    m.name = "tree1";
    m.rod({0, 0, 0}, {0, 4.6, 0}, 0.45, 0.26, 9, kBark, 0);
    Rng rng(22);
    const int branches = 5;
    std::vector<V3> tips;
    for (int k = 0; k < branches; ++k) {
        // Five branches spaced 2π/5 apart with up to 0.3 radians of jitter; each tip lies 1.7 out
        // from the axis and 1.6 to 2.4 above its start.
        double a = 2 * dm::kPi * k / branches + rng.range(-0.3, 0.3);
        double y0 = rng.range(2.8, 4.2);
        V3 from{0, y0, 0};
        V3 tip{1.7 * dm::cos(a), y0 + rng.range(1.6, 2.4), 1.7 * dm::sin(a)};
        m.rod(from, tip, 0.17, 0.07, 6, kBarkDark, 0);
        tips.push_back(tip);
    }
    // tone is drawn from the shared rng on each call, so the order of foliage calls fixes which
    // clump gets which tone.
    auto foliage = [&](uint32_t seed, V3 centre, V3 radii) {
        int tone = (int)(rng.unit() * 3);
        m.blob(
            centre, radii, 0.45, seed,
            [&, tone, radii](V3 local) {
                // The lower part of a clump (below -0.3 ry) is two levels darker and the top
                // (above 0.4 ry) one level lighter; blue moves by d / 2, so -2 becomes -1 and +1
                // becomes 0. With tone 1 the top gives leaf(9, 18, 4).
                int d = local.y < -0.3 * radii.y ? -2 : (local.y > 0.4 * radii.y ? 1 : 0);
                return leaf(7 + tone + d, 16 + tone + d, 4 + d / 2);
            },
            0);
    };
    // A central crown, one clump 0.4 above each branch tip, then three top clumps at angles offset
    // by half a step (60°, 180°, 300°).
    foliage(100, {0, 6.4, 0}, {2.0, 1.7, 2.0});
    for (int k = 0; k < branches; ++k)
        foliage(101 + k, tips[k] + V3{0, 0.4, 0}, {rng.range(1.2, 1.6), rng.range(1.0, 1.3), rng.range(1.2, 1.6)});
    for (int k = 0; k < 3; ++k) {
        double a = 2 * dm::kPi * (k + 0.5) / 3;
        foliage(120 + k, {1.0 * dm::cos(a), 7.4, 1.0 * dm::sin(a)}, {1.3, 1.0, 1.3});
    }
    m.capsules.push_back({{0, 0.4, 0}, {0, 4.6, 0}, 0.45});
    return m;
}

Mesh tree2() {  // slim birch
    Mesh m;
    m.name = "tree2";
    std::vector<ProfilePoint> trunk;
    const int bands = 14;
    for (int i = 0; i <= bands; ++i) {
        double t = (double)i / bands;
        // Fifteen points give fourteen bands; the radius tapers linearly from 0.21 at the ground
        // to 0.05 at the top of the 8.8-unit trunk.
        trunk.push_back({0.21 * (1 - t) + 0.05 * t, 8.8 * t, i == 0 || i == bands});
    }
    m.lathe(
        at({0, 0, 0}), trunk, 9,
        [&](int band, double angle) {
            // The angle is bucketed at 1.6 cells per radian; cells whose hash is divisible by 5
            // get the dark mark.
            uint32_t h = hash2i(band, (int)(angle * 1.6), 77);
            return (h % 5 == 0) ? kBirchMark : kBirchBark;
        },
        0);
    Rng rng(33);
    for (int k = 0; k < 8; ++k) {
        // Each step turns 2.4 radians, so the clumps wind round the trunk from y = 4.2 up to 7.84.
        double a = k * 2.4, y = 4.2 + k * 0.52, d = 0.55 + 0.25 * rng.unit();
        // The first clump has no twig; every other twig runs from the trunk, 0.6 below the clump's
        // base point, out to it, and the clump is centred 0.5 higher.
        if (k > 0) m.rod({0, y - 0.6, 0}, {d * dm::cos(a), y, d * dm::sin(a)}, 0.06, 0.03, 5, kBirchBark, 0);
        V3 radii{rng.range(0.8, 1.1), rng.range(1.1, 1.5), rng.range(0.8, 1.1)};
        int tone = (int)(rng.unit() * 3);
        m.blob(
            {d * dm::cos(a), y + 0.5, d * dm::sin(a)}, radii, 0.4, 200 + k,
            [tone, radii](V3 local) {
                int s = local.y < -0.3 * radii.y ? -2 : 0;
                return leaf(11 + tone + s, 19 + tone + s, 5);
            },
            0);
    }
    m.capsules.push_back({{0, 0.4, 0}, {0, 8.0, 0}, 0.3});
    return m;
}

Mesh bee() {
    Mesh m;
    m.name = "bee";
    // abdomen along +z, striped
    std::vector<ProfilePoint> body;
    const int n = 13;
    for (int i = 0; i <= n; ++i) {
        double t = (double)i / n;
        // The radius is zero at both ends so the abdomen closes in points; the 0.6 power flattens
        // the sine into a fuller body and (1 - 0.25 t) narrows it toward the tip. At t = 0.5 the
        // radius is 0.095 × 0.875 ≈ 0.083.
        double r = (i == 0 || i == n) ? 0.0 : 0.095 * dm::pow(dm::sin(dm::kPi * t), 0.6) * (1.0 - 0.25 * t);
        body.push_back({r, 0.27 * t});
    }
    m.lathe(
        frameAlong({0, 0, -0.04}, {0, 0, 1}), body, 14,
        [](int band, double) { return (band / 2) % 2 == 0 ? kBeeYellow : kBeeBlack; }, 0);
    m.ellipsoid(at({0, 0.01, -0.075}), {0.072, 0.068, 0.07}, 12, 8, kBeeFuzz, 0);
    // The head sits at -z, ahead of the thorax at -0.075, and the abdomen trails toward +z.
    m.ellipsoid(at({0, 0.0, -0.16}), {0.058, 0.055, 0.048}, 12, 8, kBeeBlack, 0);
    for (int s = -1; s <= 1; s += 2) {
        m.ellipsoid(at({s * 0.042, 0.012, -0.17}), {0.022, 0.03, 0.022}, 8, 6, {2, 2, 2}, 0);
        Frame w = at({s * 0.11, 0.075, -0.045});
        double a = s * 0.35;
        // The wing's long axis is turned 0.35 radians outward and tilted up by 0.12 per side; z
        // and y are then rebuilt by cross products so the frame stays orthonormal with y close to
        // up.
        w.x = {dm::cos(a), 0.12 * s, dm::sin(a)};
        w.x = normalize(w.x);
        w.z = normalize(cross(w.x, w.y));
        w.y = cross(w.z, w.x);
        // A 0.006 half-thickness flattens the ellipsoid into a membrane.
        m.ellipsoid(w, {0.12, 0.006, 0.05}, 12, 4, kWing, 0);
        m.rod({s * 0.02, 0.035, -0.2}, {s * 0.05, 0.085, -0.25}, 0.006, 0.005, 5, kBeeBlack, 0);
        for (int k = 0; k < 3; ++k) {
            // The three legs per side sit at z = -0.11, -0.07 and -0.03, and their feet splay by
            // -0.02, 0 and +0.02.
            double z = -0.11 + 0.04 * k;
            m.rod({s * 0.035, -0.04, z}, {s * 0.09, -0.1, z + 0.02 * (k - 1)}, 0.008, 0.006, 5, kBeeBlack, 0);
        }
    }
    // The sting continues from the abdomen tip at about z = 0.23.
    m.rod({0, 0, 0.225}, {0, -0.005, 0.26}, 0.012, 0.002, 6, kBeeBlack, 0);
    m.capsules.push_back({{0, 0, -0.1}, {0, 0, 0.1}, 0.12});
    return m;
}

Mesh axis() {
    Mesh m;
    m.name = "axis";
    // Unit-length red, green and blue bars lying along +x, +y and +z from the origin.
    m.box(at({0.5, 0, 0}), {0.5, 0.025, 0.025}, {31, 0, 0}, 0);
    m.box(at({0, 0.5, 0}), {0.025, 0.5, 0.025}, {0, 31, 0}, 0);
    m.box(at({0, 0, 0.5}), {0.025, 0.025, 0.5}, {0, 0, 31}, 0);
    m.capsules.push_back({{0, 0, 0}, {0, 0.5, 0}, 0.05});
    return m;
}

Mesh net() {
    Mesh m;
    m.name = "net";
    const Rgb5 cord{20, 18, 14};
    for (int k = 0; k <= 4; ++k) {
        // Five cords each way at -0.5, -0.25, 0, 0.25 and 0.5; the cords along x are raised by one
        // half-thickness so they rest on the cords along z.
        double p = -0.5 + 0.25 * k;
        m.box(at({p, 0, 0}), {0.012, 0.012, 0.5}, cord, 0);
        m.box(at({0, 0.012, p}), {0.5, 0.012, 0.012}, cord, 0);
    }
    m.capsules.push_back({{-0.5, 0, 0}, {0.5, 0, 0}, 0.05});
    return m;
}

Mesh arrow() {
    Mesh m;
    m.name = "arrow";
    m.rod({0, 0, 0.36}, {0, 0, -0.3}, 0.016, 0.016, 8, kShaft, 0);
    // The head's frame points down -z from z = -0.28, so its tip ends at z = -0.40; the hard rim
    // at r = 0.03 gives the barb a sharp edge.
    m.lathe(
        frameAlong({0, 0, -0.28}, {0, 0, -1}), {{0, 0}, {0.03, 0.005, true}, {0, 0.12}}, 8,
        [](int, double) { return kArrowHead; }, 0);
    for (int k = 0; k < 3; ++k) {
        double a = 2 * dm::kPi * k / 3;
        // Three vanes at 120° near the tail, each with x pointing out from the shaft, y round it
        // (the 0.002 thickness) and z along it.
        Frame f = at({0.035 * dm::cos(a), 0.035 * dm::sin(a), 0.3});
        f.x = {dm::cos(a), dm::sin(a), 0};
        f.y = {-dm::sin(a), dm::cos(a), 0};
        f.z = {0, 0, 1};
        m.box(f, {0.025, 0.002, 0.06}, kFeather, 0);
    }
    m.capsules.push_back({{0, 0, -0.36}, {0, 0, 0.36}, 0.04});
    return m;
}

Mesh wood() {
    Mesh m;
    m.name = "wood";
    std::vector<ProfilePoint> p;
    // (5i) % 3 - 1 runs -1, 1, 0, -1, 1, 0, -1, so the log's radius wobbles between 0.079 and
    // 0.091 over its 0.6 length.
    for (int i = 0; i <= 6; ++i) p.push_back({0.085 + 0.006 * ((i * 5) % 3 - 1), 0.6 * i / 6.0, i == 0 || i == 6});
    m.lathe(
        frameAlong({-0.3, 0, 0}, {1, 0, 0}), p, 10,
        [](int band, double angle) { return ((int)(angle * 2) + band) % 3 == 0 ? kBarkDark : kBark; }, 0, 1.0, 1.0,
        kEndGrain, true);
    m.capsules.push_back({{-0.22, 0, 0}, {0.22, 0, 0}, 0.09});
    return m;
}

Mesh torch() {
    Mesh m;
    m.name = "torch";
    m.rod({0, -0.12, 0}, {0, 0.5, 0}, 0.02, 0.028, 8, kStick, 0);
    m.rod({0, 0.44, 0}, {0, 0.52, 0}, 0.036, 0.036, 8, kBarkDark, 0);  // the wrapped head
    // The flame cone runs from y = 0.5 to 0.67; band 0, from the base to the widest point, is the
    // brighter core.
    m.lathe(
        at({0, 0.5, 0}), {{0, 0}, {0.045, 0.04}, {0.035, 0.09}, {0, 0.17}}, 8,
        [](int band, double) { return band < 1 ? kFlameCore : kFlame; }, 0);
    m.capsules.push_back({{0, -0.1, 0}, {0, 0.55, 0}, 0.04});
    return m;
}

Mesh ball() {
    Mesh m;
    m.name = "ball";
    m.ellipsoid(at({0, 0, 0}), {0.2, 0.2, 0.2}, 16, 10, kFire, 0);
    // A capsule only 0.02 long with radius 0.2 collides almost like the sphere itself.
    m.capsules.push_back({{0, -0.01, 0}, {0, 0.01, 0}, 0.2});
    return m;
}

Mesh bow() {
    Mesh m;
    m.name = "bow";
    std::vector<V3> arc;
    std::vector<double> radius;
    const int n = 16;
    for (int i = 0; i <= n; ++i) {
        double t = -1.0 + 2.0 * i / n;
        // t runs over 17 points from -1 to 1, so the bow bends along a parabola with tips at (0,
        // ±0.4, 0.14), and the radius thins from 0.016 at the grip to 0.010 at the tips.
        arc.push_back({0, 0.4 * t, 0.14 * t * t});  // the grip at the origin, tips toward +z
        radius.push_back(0.016 - 0.006 * t * t);
    }
    m.tube(arc, radius, 7, kBowWood, 0);
    // The string is a straight rod between the two tips.
    m.rod(arc.front(), arc.back(), 0.004, 0.004, 5, kString, 0);
    m.rod({0, -0.06, 0}, {0, 0.06, 0}, 0.021, 0.021, 8, kBelt, 0);  // grip
    m.capsules.push_back({{0, -0.38, 0.07}, {0, 0.38, 0.07}, 0.07});
    return m;
}

// Bone points of the humanoid, in the skeleton's order.
const V3 kBones[16] = {
    {0, 0, 0},       {-0.1, -0.05, 0}, {-0.1, -0.385, 0}, {-0.1, -0.72, 0}, {0.1, -0.05, 0},  {0.1, -0.385, 0},
    {0.1, -0.72, 0}, {0, 0.2, 0},      {0, 0.4, 0},       {-0.22, 0.45, 0}, {-0.22, 0.25, 0}, {-0.22, 0.05, 0},
    {0.22, 0.45, 0}, {0.22, 0.25, 0},  {0.22, 0.05, 0},   {0, 0.55, 0},
};

// Leg radii at hip, knee and ankle, shared by the body and the trousers worn over it.
constexpr double kThighTop = 0.075, kKnee = 0.058, kAnkle = 0.045;

Mesh humanoid() {
    Mesh m;
    m.name = "humanoid";
    m.bone_points.assign(kBones, kBones + 16);
    m.ellipsoid(at({0, -0.03, 0}), {0.15, 0.09, 0.1}, 12, 8, kLegging, 0);  // pelvis
    // sz = 0.68 flattens the torso front to back; band 0 (y from -0.01 to 0.1) is the belt. Bone 7
    // carries the lower torso and bone 8 the upper one, whose bottom starts at y = 0.2, inside
    // this piece's top at 0.21.
    m.lathe(
        at({0, 0, 0}), {{0.148, -0.01, true}, {0.152, 0.1}, {0.158, 0.21, true}}, 12,
        [](int band, double) { return band == 0 ? kBelt : kTunic; }, 7, 1.0, 0.68);
    m.lathe(
        at({0, 0, 0}), {{0.158, 0.2, true}, {0.175, 0.32}, {0.19, 0.41}, {0.16, 0.47}, {0.07, 0.5, true}}, 12,
        [](int, double) { return kTunic; }, 8, 1.0, 0.68);
    // the tunic's skirt over the hips, and the belt buckle
    m.lathe(
        at({0, 0, 0}), {{0.2, -0.15, true}, {0.175, -0.07}, {0.158, 0.005, true}}, 12,
        [](int, double) { return shade(kTunic, -1); }, 0, 1.0, 0.74);
    // The front of the figure faces -z (nose, eyes and lip sit there too); the buckle rides on
    // bone 7 with the belt.
    m.box(at({0, 0.03, -0.104}), {0.025, 0.022, 0.008}, kBrass, 7);
    // neck and head
    m.rod({0, 0.46, 0}, {0, 0.6, 0}, 0.048, 0.045, 8, kSkin, 15);
    m.ellipsoid(at({0, 0.7, 0}), {0.1, 0.13, 0.115}, 14, 10, kSkin, 15);
    // The hair ellipsoid is shifted up and back so it covers the crown and back of the head and
    // leaves the face bare.
    m.ellipsoid(at({0, 0.745, 0.022}), {0.108, 0.105, 0.115}, 14, 8, kHair, 15);
    m.ellipsoid(at({0, 0.68, -0.115}), {0.018, 0.025, 0.02}, 6, 4, kSkin, 15);  // nose
    m.ellipsoid(at({0, 0.635, -0.105}), {0.03, 0.008, 0.01}, 6, 4, kLip, 15);
    for (int s = -1; s <= 1; s += 2) {
        m.ellipsoid(at({s * 0.04, 0.715, -0.1}), {0.015, 0.012, 0.012}, 6, 4, kEye, 15);
        m.ellipsoid(at({s * 0.098, 0.69, 0.0}), {0.015, 0.03, 0.02}, 6, 4, kSkin, 15);  // ear
        // Side 0 is the -x side, whose bones in kBones are 2, 3, 10 and 11; the +x side uses 5, 6,
        // 13 and 14.
        int side = s < 0 ? 0 : 1;
        uint8_t thigh = side ? 5 : 2, shin = side ? 6 : 3, upper = side ? 13 : 10, fore = side ? 14 : 11;
        double x = s * 0.1, ax = s * 0.22;
        limb(m, {x, -0.03, 0}, {x, -0.385, 0}, kThighTop, kKnee, kLegging, thigh);
        limb(m, {x, -0.385, 0}, {x, -0.69, 0}, kKnee, kAnkle, kLegging, shin);
        // The boot hangs from the shin bone and reaches forward to -z for the toe.
        m.box(at({x, -0.715, -0.03}), {0.05, 0.035, 0.1}, kBoot, shin);
        // Arms hang straight down through the shoulder, elbow and wrist points of kBones (y =
        // 0.45, 0.25, 0.05), with the tunic sleeve on the upper arm.
        limb(m, {ax, 0.45, 0}, {ax, 0.25, 0}, 0.052, 0.044, kTunic, upper);
        limb(m, {ax, 0.25, 0}, {ax, 0.075, 0}, 0.044, 0.036, kSkin, fore);
        m.ellipsoid(at({ax, 0.035, -0.005}), {0.028, 0.05, 0.036}, 8, 6, kSkin, fore);
    }
    m.capsules.push_back({{0, -0.5, 0}, {0, 0.6, 0}, 0.25});
    return m;
}

Mesh pants() {
    Mesh m;
    m.name = "pants";
    m.bone_points.assign(kBones, kBones + 16);
    // Trouser legs use the body's leg radii plus this gap so they stay outside the humanoid's legs
    // under the same bones.
    constexpr double kGap = 0.015;
    m.lathe(
        at({0, 0, 0}), {{0.165, -0.12, true}, {0.166, 0.0}, {0.166, 0.03, true}}, 12,
        [](int, double) { return kPants; }, 0, 1.0, 0.72);
    for (int s = -1; s <= 1; s += 2) {
        double x = s * 0.1;
        uint8_t thigh = s < 0 ? 2 : 5, shin = s < 0 ? 3 : 6;
        limb(m, {x, -0.03, 0}, {x, -0.385, 0}, kThighTop + kGap, kKnee + kGap, kPants, thigh);
        // The shin piece stops at -0.64, above the ankle at -0.69, and flares by an extra 0.004.
        m.rod({x, -0.385, 0}, {x, -0.64, 0}, kKnee + kGap, kAnkle + kGap + 0.004, 10, shade(kPants, -2), shin);
    }
    m.capsules.push_back({{0, -0.6, 0}, {0, 0.0, 0}, 0.2});
    return m;
}

Mesh chest() {
    Mesh m;
    m.name = "chest";
    // Four planks 0.095 high stack from y = -0.25 up to 0.13 in alternating shades.
    for (int k = 0; k < 4; ++k)  // planks of the body
        m.box(at({0, -0.25 + 0.0475 + 0.095 * k, 0}), {0.4, 0.0475, 0.24}, k % 2 ? kPlank : kPlankDark, 0);
    // the rounded lid: an elliptic cylinder along x whose lower half sits inside the body
    Frame lid = frameAlong({-0.4, 0.13, 0}, {1, 0, 0});  // local x is world -z, local z world -y
    // A unit circle stretched by 0.245 along world z and 0.12 along world y and run 0.8 along x,
    // centred on the body's top at y = 0.13; the colour alternates with each of the 14 segments.
    m.lathe(
        lid, {{1.0, 0.0, true}, {1.0, 0.8, true}}, 14,
        [](int, double angle) { return (int)(angle * 14 / (2 * dm::kPi)) % 2 ? kPlank : kPlankDark; }, 0, 0.245,
        0.12, kPlankDark, true);
    for (int s = -1; s <= 1; s += 2) {
        // The strap is a little wider and deeper than the body (0.247 against 0.24) and spans y
        // from -0.252 to 0.132.
        m.box(at({s * 0.25, -0.06, 0}), {0.026, 0.192, 0.247}, kIron, 0);
        // The lid strap starts 0.026 before the body strap and runs 0.052, so it is centred on it;
        // its scales (0.253, 0.128) sit just outside the lid's (0.245, 0.12).
        m.lathe(
            frameAlong({s * 0.25 - 0.026, 0.13, 0}, {1, 0, 0}), {{1.0, 0.0, true}, {1.0, 0.052, true}}, 14,
            [](int, double) { return kIron; }, 0, 0.253, 0.128);
        for (int t = -1; t <= 1; t += 2)  // corner irons
            m.box(at({s * 0.392, -0.06, t * 0.242}), {0.016, 0.192, 0.016}, kIron, 0);
    }
    m.box(at({0, 0.11, -0.25}), {0.045, 0.055, 0.008}, kBrass, 0);  // lock plate
    m.capsules.push_back({{-0.15, 0, 0}, {0.15, 0, 0}, 0.25});
    return m;
}

}  // namespace

// Trees get their origin halfway up the trunk: the game stands every model on its lowest
// point, and a centred tree fills its level-of-detail pictures instead of their upper half.
Mesh centredOnTrunk(Mesh m) {
    // With no vertices lo + hi is exactly 0, so an empty mesh is left unmoved. For tree0 lo is 0
    // and hi is 9.58 (the top tier's apex), so everything drops by 4.79.
    double lo = 1e9, hi = -1e9;
    for (const MeshVertex& v : m.vertices) lo = std::min(lo, v.p.y), hi = std::max(hi, v.p.y);
    V3 shift{0, -0.5 * (lo + hi), 0};
    for (MeshVertex& v : m.vertices) v.p = v.p + shift;
    // Bone points are not shifted; the trees have none.
    for (Capsule& c : m.capsules) c.a = c.a + shift, c.b = c.b + shift;
    return m;
}

std::vector<ModelSpec> allModels() {
    return {
        {"tree0.bin", centredOnTrunk(tree0()), 64},
        {"tree1.bin", centredOnTrunk(tree1()), 64},
        {"tree2.bin", centredOnTrunk(tree2()), 64},
        {"bee.bin", bee(), 256},
        {"axis.bin", axis(), 64},
        {"net.bin", net(), 64},
        {"arrow.bin", arrow(), 32},
        {"wood.bin", wood(), 32},
        {"torch.bin", torch(), 32},
        {"humanoid.bin", humanoid(), 256},
        {"ball.bin", ball(), 32},
        {"bow.bin", bow(), 32},
        {"pants.bin", pants(), 32},
        {"chest.bin", chest(), 128},
    };
}

bool generateModels(const std::string& data_dir) {
    size_t budget = 0;
    for (const ModelSpec& spec : allModels()) {
        std::vector<uint8_t> bytes;
        // Stops at the first model that fails to encode or write, leaving files already written in
        // place.
        if (!encodeModel(spec.mesh, bytes) || !writeBytes(data_dir + "/obj/" + spec.file, bytes)) return false;
        // trees are imported three times, the humanoid twice
        int uses = spec.file.rfind("tree", 0) == 0 ? 3 : (spec.file == "humanoid.bin" ? 2 : 1);
        size_t corners = 3 * spec.mesh.triangleCount();
        size_t points = estimateBakedPoints(spec.mesh, spec.resolution);
        std::printf("model %-13s %5zu triangles, about %6zu baked points%s\n", spec.file.c_str(),
                    spec.mesh.triangleCount(), points, uses > 1 ? (uses == 3 ? " (x3)" : " (x2)") : "");
        // Each use counts three corners per triangle plus the baked points; a tree with 1000
        // triangles and 2000 points adds 3 × (3000 + 2000) = 15000.
        budget += uses * (corners + points);
    }
    // The 1000000 figure only appears in the printed line; a larger budget does not make the call
    // fail.
    std::printf("models: about %zu of the 1000000 vertices\n", budget);
    return true;
}
