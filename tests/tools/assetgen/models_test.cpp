// Every generated model file against the model format and the rules the game relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>

#include "tests/tools/assetgen/asset_files.h"

namespace {

using P3 = std::array<float, 3>;

// Small vector helpers; dot and len work in double, so sums of float products keep their
// precision.
P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double dot(P3 a, P3 b) { return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2]; }
double len(P3 a) { return std::sqrt(dot(a, a)); }

// Colour rule per model in EveryModelIsWellFormed: trees green-dominant or red above green,
// NoGreen red at least green, Humanoid no green-dominant vertex, Any unchecked.
enum class Colours { Tree, NoGreen, Humanoid, Any };

struct Expect {
    const char* file;
    const char* name;
    // Side in pixels of each bake view, passed to coveredPixels.
    int resolution;
    int uses;  // how often the game imports the file into a model
    Colours colours;
};

// uses multiplies each file's capsules in the 128-entry collider total and its corners and points
// in the vertex budget.
const Expect kModels[] = {
    {"tree0.bin", "tree0", 64, 3, Colours::Tree},    {"tree1.bin", "tree1", 64, 3, Colours::Tree},
    {"tree2.bin", "tree2", 64, 3, Colours::Tree},    {"bee.bin", "bee", 256, 1, Colours::NoGreen},
    {"axis.bin", "axis", 64, 1, Colours::Any},       {"net.bin", "net", 64, 1, Colours::NoGreen},
    {"arrow.bin", "arrow", 32, 1, Colours::NoGreen}, {"wood.bin", "wood", 32, 1, Colours::NoGreen},
    {"torch.bin", "torch", 32, 1, Colours::NoGreen}, {"humanoid.bin", "humanoid", 256, 2, Colours::Humanoid},
    {"ball.bin", "ball", 32, 1, Colours::NoGreen},   {"bow.bin", "bow", 32, 1, Colours::NoGreen},
    {"pants.bin", "pants", 32, 1, Colours::NoGreen}, {"chest.bin", "chest", 128, 1, Colours::NoGreen},
};

// A parse error fails the current test, but the partly filled model is still returned and checked.
ModelFile load(const std::string& file) {
    ModelFile m;
    std::string err = parseModel(readFile(kData + "obj/" + file), m);
    EXPECT_EQ(err, "") << file;
    return m;
}

bool greenDominant(const ModelVertex& v) { return v.c5[1] > v.c5[0] && v.c5[1] > v.c5[2]; }

// Signed volume of every piece of surface, pieces joined where corners share a position: a
// closed piece wound outward encloses a positive volume.
std::vector<double> pieceVolumes(const ModelFile& m) {
    // Each distinct position gets one id, so corners that share a position join one piece even
    // when they are separate vertices with different normals or colours.
    std::map<P3, int> weld;
    std::vector<int> id(m.vertices.size());
    for (size_t i = 0; i < m.vertices.size(); ++i)
        id[i] = weld.emplace(m.vertices[i].p, (int)weld.size()).first->second;
    std::vector<int> parent(weld.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Union-find with path halving; each triangle joins its second and third corners to its first.
    auto find = [&](int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (auto& t : m.triangles) {
        parent[find(id[t[1]])] = find(id[t[0]]);
        parent[find(id[t[2]])] = find(id[t[0]]);
    }
    std::map<int, double> volume;
    for (auto& t : m.triangles) {
        P3 a = m.vertices[t[0]].p, b = m.vertices[t[1]].p, c = m.vertices[t[2]].p;
        // Each triangle adds the signed volume of the tetrahedron it forms with the origin,
        // a·(b×c)/6. Over a closed piece, the sum is the enclosed volume wherever the origin lies,
        // and it is positive when the piece is wound outward: a unit cube sums to 1.
        volume[find(id[t[0]])] += dot(a, cross(b, c)) / 6.0;
    }
    std::vector<double> out;
    for (auto& [k, v] : volume) out.push_back(v);
    return out;
}

// The pixels the model covers in the six axis views of the game's bake, counting only
// triangles that face the camera, as the bake's renderer does.
size_t coveredPixels(const ModelFile& m, int res) {
    // r is the largest distance of any vertex from the origin, so each view maps -r..r onto the
    // full image.
    double r = 0;
    for (auto& v : m.vertices) r = std::max(r, len(v.p));
    // The views along y lean slightly in z; with f straight down or up, the horizontal right
    // vector built below would have zero length.
    const P3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0.01f}, {0, -1, 0.01f}, {0, 0, 1}, {0, 0, -1}};
    size_t total = 0;
    for (P3 d : dirs) {
        double l = len(d);
        P3 f = {(float)(-d[0] / l), (float)(-d[1] / l), (float)(-d[2] / l)};
        // right lies flat at right angles to f, and up completes the frame.
        P3 right = {-f[2], 0, f[0]};
        double rl = len(right);
        right = {(float)(right[0] / rl), 0, (float)(right[2] / rl)};
        P3 up = cross(right, f);
        std::vector<uint8_t> hit((size_t)res * res, 0);
        for (auto& t : m.triangles) {
            P3 p[3] = {m.vertices[t[0]].p, m.vertices[t[1]].p, m.vertices[t[2]].p};
            // A face normal with a non-negative part along the view direction f faces away from
            // the camera, and its triangle is culled.
            if (dot(cross(sub(p[1], p[0]), sub(p[2], p[0])), f) >= 0) continue;
            double sx[3], sy[3];
            for (int k = 0; k < 3; ++k) {
                // Screen x runs from 0 at -r to res at +r. Screen y is flipped so positive up
                // reaches the top row.
                sx[k] = (dot(p[k], right) / r * 0.5 + 0.5) * res;
                sy[k] = (0.5 - dot(p[k], up) / r * 0.5) * res;
            }
            // Twice the signed screen area. A zero area would divide the weights by zero, and
            // either sign works because it cancels in the weights.
            double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
            if (area == 0) continue;
            int x0 = std::max(0, (int)std::min({sx[0], sx[1], sx[2]}));
            int x1 = std::min(res - 1, (int)std::max({sx[0], sx[1], sx[2]}));
            int y0 = std::max(0, (int)std::min({sy[0], sy[1], sy[2]}));
            int y1 = std::min(res - 1, (int)std::max({sy[0], sy[1], sy[2]}));
            // Pixel centres are tested by barycentric weights. hit marks a pixel once however many
            // triangles cover it, so overlaps are not counted twice.
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    double px = x + 0.5, py = y + 0.5;
                    double w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                    double w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                    if (w0 >= 0 && w1 >= 0 && w0 + w1 <= 1) hit[(size_t)y * res + x] = 1;
                }
        }
        total += std::accumulate(hit.begin(), hit.end(), (size_t)0);
    }
    return total;
}

}  // namespace

TEST(ModelFiles, EveryModelIsWellFormed) {
    for (const Expect& e : kModels) {
        SCOPED_TRACE(e.file);
        ModelFile m = load(e.file);
        EXPECT_EQ(m.name, e.name);
        ASSERT_FALSE(m.triangles.empty());

        P3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (auto& v : m.vertices) {
            // Bone indices stay below 16, the number of skeleton points expectSkeleton checks.
            EXPECT_LT(v.bone, 16);
            // Unit length within 0.01 leaves room for the 16-bit quantisation of normals.
            EXPECT_NEAR(len(v.n), 1.0, 0.01);
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v.p[k]), hi[k] = std::max(hi[k], v.p[k]);
        }
        for (int k = 0; k < 3; ++k) EXPECT_GT(hi[k] - lo[k], 0.01f) << "flat along axis " << k;

        size_t disagree = 0;
        for (auto& t : m.triangles) {
            const ModelVertex &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
            P3 face = cross(sub(b.p, a.p), sub(c.p, a.p));
            if (len(face) < 1e-9) continue;  // collapsed by quantisation
            // The summed corner normals stand for the surface normal; a triangle disagrees when
            // its geometric normal is at 90 degrees or more from them.
            P3 n = {a.n[0] + b.n[0] + c.n[0], a.n[1] + b.n[1] + c.n[1], a.n[2] + b.n[2] + c.n[2]};
            if (dot(face, n) <= 0) ++disagree;
        }
        EXPECT_EQ(disagree, 0u) << "triangles wound against their normals";
        for (double v : pieceVolumes(m)) EXPECT_GT(v, 0.0) << "a piece wound inward";

        // One to eight capsules per model.
        ASSERT_GE(m.capsules.size(), 1u);
        EXPECT_LE(m.capsules.size(), 8u);
        for (auto& c : m.capsules) {
            EXPECT_GT(len(sub(c.a, c.b)), 0.001) << "zero-length capsule";
            EXPECT_GT(c.radius, 0.0f);
        }

        size_t green = 0, warm = 0;
        for (auto& v : m.vertices) {
            green += greenDominant(v);
            // warm counts vertices with red at least equal to green; a tree needs some of these
            // and some green-dominant ones.
            warm += v.c5[0] >= v.c5[1];
            if (e.colours == Colours::Tree) {
                EXPECT_TRUE(greenDominant(v) || v.c5[0] > v.c5[1]) << "tree colour that is neither";
            } else if (e.colours == Colours::NoGreen) {
                EXPECT_GE(v.c5[0], v.c5[1]) << "red below green";
            } else if (e.colours == Colours::Humanoid) {
                EXPECT_FALSE(greenDominant(v)) << "green clothes";
            }
        }
        if (e.colours == Colours::Tree) {
            EXPECT_GT(green, 0u) << "no foliage";
            EXPECT_GT(warm, 0u) << "no trunk";
        }
    }
}

TEST(ModelFiles, TreesStandOnTheirTrunk) {
    for (const char* file : {"tree0.bin", "tree1.bin", "tree2.bin"}) {
        SCOPED_TRACE(file);
        ModelFile m = load(file);
        float lo = 1e9f, hi = -1e9f;
        for (auto& v : m.vertices) lo = std::min(lo, v.p[1]), hi = std::max(hi, v.p[1]);
        // Height along y of 6 to 10 units.
        EXPECT_GE(hi - lo, 6.0f);
        EXPECT_LE(hi - lo, 10.0f);
        EXPECT_LE(m.capsules.size(), 2u);
        // The first capsule is the trunk: both ends on the y axis, with radius 0.3 to 0.5.
        auto& trunk = m.capsules[0];
        EXPECT_NEAR(trunk.a[0], 0, 1e-3);
        EXPECT_NEAR(trunk.a[2], 0, 1e-3);
        EXPECT_NEAR(trunk.b[0], 0, 1e-3);
        EXPECT_NEAR(trunk.b[2], 0, 1e-3);
        EXPECT_GE(trunk.radius, 0.3f);
        EXPECT_LE(trunk.radius, 0.5f);
        EXPECT_LE(m.triangles.size(), 2000u);
    }
}

TEST(ModelFiles, CollidersFitTheSharedTable) {
    size_t total = 0;
    // Each import takes the file's capsules again, so a tree imported three times with two
    // capsules takes six entries.
    for (const Expect& e : kModels) total += e.uses * load(e.file).capsules.size();
    EXPECT_LE(total, 128u);
}

TEST(ModelFiles, VerticesStayWellWithinTheBudget) {
    size_t total = 0;
    for (const Expect& e : kModels) {
        ModelFile m = load(e.file);
        // Corners count three per triangle, unshared; baked points are estimated as a third more
        // than the covered pixels of all six views.
        size_t corners = 3 * m.triangles.size(), points = coveredPixels(m, e.resolution) * 4 / 3;
        std::printf("%-13s %6zu corners %7zu baked points (about) x%d\n", e.file, corners, points, e.uses);
        total += e.uses * (corners + points);
    }
    std::printf("total about %zu of 1000000 vertices\n", total);
    // The total must stay under three quarters of the million printed above.
    EXPECT_LT(total, 750000u);
}

namespace {

const P3 kBonePoints[16] = {
    {0, 0, 0},         {-0.1f, -0.05f, 0}, {-0.1f, -0.385f, 0}, {-0.1f, -0.72f, 0},
    {0.1f, -0.05f, 0}, {0.1f, -0.385f, 0}, {0.1f, -0.72f, 0},   {0, 0.2f, 0},
    {0, 0.4f, 0},      {-0.22f, 0.45f, 0}, {-0.22f, 0.25f, 0},  {-0.22f, 0.05f, 0},
    {0.22f, 0.45f, 0}, {0.22f, 0.25f, 0},  {0.22f, 0.05f, 0},   {0, 0.55f, 0},
};

void expectSkeleton(const ModelFile& m) {
    ASSERT_EQ(m.bone_points.size(), 16u);
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.bone_points[i][k], kBonePoints[i][k], 1e-4) << i;
    for (int limb : {1, 4, 9, 12}) {  // two equal segments per limb, or the solver bends them
        // For bone 1 the upper segment runs from -0.05 to -0.385, that is 0.335, the same as
        // -0.385 to -0.72 below it.
        double upper = len(sub(m.bone_points[limb + 1], m.bone_points[limb]));
        double lower = len(sub(m.bone_points[limb + 2], m.bone_points[limb + 1]));
        EXPECT_NEAR(upper, lower, 1e-4) << "limb from bone " << limb;
    }
}

// All three corners of each triangle must share one bone, and that bone must be in allowed.
void expectOneBonePerTriangle(const ModelFile& m, const std::set<int>& allowed) {
    for (auto& t : m.triangles) {
        int b = m.vertices[t[0]].bone;
        EXPECT_EQ(m.vertices[t[1]].bone, b);
        EXPECT_EQ(m.vertices[t[2]].bone, b);
        EXPECT_TRUE(allowed.count(b)) << "bone " << b;
    }
}

}  // namespace

TEST(Humanoid, SkeletonBindingAndSize) {
    ModelFile m = load("humanoid.bin");
    expectSkeleton(m);
    // Bones 1, 4, 9 and 12, the first points of the limb chains, may carry no triangles.
    expectOneBonePerTriangle(m, {0, 2, 3, 5, 6, 7, 8, 10, 11, 13, 14, 15});
    P3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    bool skin = false;
    for (auto& v : m.vertices) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v.p[k]), hi[k] = std::max(hi[k], v.p[k]);
        // Skin is any vertex with red above green above blue.
        skin |= v.c5[0] > v.c5[1] && v.c5[1] > v.c5[2];
    }
    EXPECT_TRUE(skin);
    EXPECT_NEAR(lo[1], -0.75f, 0.01f);  // soles
    EXPECT_NEAR(hi[1], 0.85f, 0.02f);   // top of the head
    EXPECT_NEAR(hi[0] - lo[0], 0.5f, 0.08f);
    ASSERT_FALSE(m.capsules.empty());
    const ModelCapsule& body = m.capsules[0];
    // The first capsule's lowest point, its lower end minus the radius, must reach -0.7, within
    // 0.05 of the soles.
    EXPECT_LE(std::min(body.a[1], body.b[1]) - body.radius, -0.7f) << "jumps could not land";
}

TEST(Pants, FollowTheHumanoidsLegs) {
    ModelFile pants = load("pants.bin");
    expectSkeleton(pants);
    expectOneBonePerTriangle(pants, {0, 2, 3, 5, 6});
    ModelFile body = load("humanoid.bin");
    // at every height, every pants corner lies farther from the leg's axis than the body
    for (int bone : {2, 3, 5, 6}) {
        // Bones 2 and 3 lie at x -0.1 and bones 5 and 6 at 0.1, as in kBonePoints.
        float leg_x = bone < 4 ? -0.1f : 0.1f;
        // Slices 0.05 tall from -0.6 up to -0.1; a slice with no pants vertex of the bone is
        // skipped.
        for (float y = -0.6f; y < -0.1f; y += 0.05f) {
            float body_r = 0, pants_r = 1e9f;
            // side surfaces only: caps and rounded ends reach in to the axis
            auto radial = [&](const ModelVertex& v) {
                // A normal with |y| of 0.5 or more gives 1e9, which neither raises body_r nor
                // lowers pants_r.
                return std::fabs(v.n[1]) < 0.5f ? std::hypot(v.p[0] - leg_x, v.p[2]) : 1e9f;
            };
            for (auto& v : body.vertices)
                if (v.bone == bone && v.p[1] >= y && v.p[1] < y + 0.05f && radial(v) < 1e9f)
                    body_r = std::max(body_r, radial(v));
            for (auto& v : pants.vertices)
                if (v.bone == bone && v.p[1] >= y && v.p[1] < y + 0.05f) pants_r = std::min(pants_r, radial(v));
            if (pants_r < 1e9f) {
                // The innermost pants side corner must clear the outermost body side corner by
                // more than 0.005.
                EXPECT_GT(pants_r, body_r + 0.005f) << "bone " << bone << " at y " << y;
            }
        }
    }
}
