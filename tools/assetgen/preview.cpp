// Orthographic views of the models: the baked-point estimate, and shaded preview pictures for
// judging the models by eye (back faces are culled as the game culls them).
#include <algorithm>
#include <cmath>
#include <vector>

#include "assetgen.h"
#include "models.h"
#include "writers.h"

namespace {

struct View {
    V3 forward, right, up;
};

// Forward looks into the scene; right is the horizontal vector at right angles to it, which
// vanishes when looking straight up or down, hence the fallback.
View viewFrom(V3 camera_dir) {  // camera_dir points from the model toward the camera
    View v;
    v.forward = normalize(-camera_dir);
    v.right = normalize(V3{-v.forward.z, 0, v.forward.x});
    if (length(v.right) < 1e-9) v.right = {1, 0, 0};
    v.up = normalize(cross(v.right, v.forward));
    return v;
}

// Depth starts at 1e30 to mean empty; covered records any pixel a front face touched, apart from
// the depth test.
struct Image {
    int side;
    std::vector<float> depth;
    std::vector<V3> colour;
    std::vector<uint8_t> covered;
    explicit Image(int n) : side(n), depth((size_t)n * n, 1e30f), colour((size_t)n * n), covered((size_t)n * n) {}
};

// Farthest vertex from the origin; used as half the view width, so the model fits in every
// direction. Zero for an empty mesh.
double radiusOf(const Mesh& m) {
    double r = 0;
    for (const MeshVertex& v : m.vertices) r = std::max(r, length(v.p));
    return r;
}

// Draws the front-facing triangles of m; half_extent model units span half the image.
void draw(const Mesh& m, const View& view, double half_extent, Image& img) {
    int n = img.side;
    V3 light = normalize(V3{0.4, 0.8, 0} - view.forward * 0.6);
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const MeshVertex* v[3] = {&m.vertices[m.indices[t]], &m.vertices[m.indices[t + 1]],
                                  &m.vertices[m.indices[t + 2]]};
        V3 face = cross(v[1]->p - v[0]->p, v[2]->p - v[0]->p);
        // The winding order gives the normal; faces whose normal has no part against the view
        // direction are skipped.
        if (dot(face, view.forward) >= 0) continue;  // facing away
        double sx[3], sy[3], sz[3];
        for (int k = 0; k < 3; ++k) {
            // Maps [-half_extent, half_extent] onto [0, n], with y flipped so up is the top row:
            // with n = 256 a point at the centre lands on 128.
            sx[k] = (dot(v[k]->p, view.right) / half_extent * 0.5 + 0.5) * n;
            sy[k] = (0.5 - dot(v[k]->p, view.up) / half_extent * 0.5) * n;
            sz[k] = dot(v[k]->p, view.forward);
        }
        double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (std::fabs(area) < 1e-12) continue;
        int x0 = std::max(0, (int)std::floor(std::min({sx[0], sx[1], sx[2]})));
        int x1 = std::min(n - 1, (int)std::ceil(std::max({sx[0], sx[1], sx[2]})));
        int y0 = std::max(0, (int)std::floor(std::min({sy[0], sy[1], sy[2]})));
        int y1 = std::min(n - 1, (int)std::ceil(std::max({sy[0], sy[1], sy[2]})));
        V3 nrm = normalize(v[0]->n + v[1]->n + v[2]->n);
        double lit = 0.3 + 0.7 * std::max(0.0, dot(nrm, light));
        V3 base{v[0]->c.r / 31.0, v[0]->c.g / 31.0, v[0]->c.b / 31.0};
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double px = x + 0.5, py = y + 0.5;
                // Barycentric weights at the pixel centre; dividing by the signed area makes them
                // all non-negative inside the triangle whichever way it winds on screen.
                double w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                double w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                double w2 = 1.0 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                float z = (float)(w0 * sz[0] + w1 * sz[1] + w2 * sz[2]);
                size_t i = (size_t)y * n + x;
                // Marked before the depth test, so overlapping faces still count a pixel once.
                img.covered[i] = 1;
                if (z < img.depth[i]) {
                    img.depth[i] = z;
                    img.colour[i] = base * lit;
                }
            }
    }
}

// The vertical views lean 0.01 along z so viewFrom can build a right vector.
const V3 kBakeViews[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0.01}, {0, -1, 0.01}, {0, 0, 1}, {0, 0, -1}};

}  // namespace

size_t estimateBakedPoints(const Mesh& m, int resolution) {
    double r = radiusOf(m);
    if (r <= 0) return 0;
    size_t covered = 0;
    for (V3 d : kBakeViews) {
        Image img(resolution);
        draw(m, viewFrom(d), r, img);
        for (uint8_t c : img.covered) covered += c;
    }
    // Covered pixels of the six views plus a third: 6000 covered pixels give 8000.
    return covered * 4 / 3;
}

bool writeModelPreviews(const std::string& dir) {
    constexpr int kSide = 256;
    const V3 cams[4] = {{0, 0.15, -1}, {1, 0.1, 0}, {-0.8, 0.6, -1}, {0.01, 1, 0.2}};
    for (const ModelSpec& spec : allModels()) {
        double r = radiusOf(spec.mesh) * 1.05;
        // Four views side by side, kSide * 4 by kSide RGB, on a grey 40 background.
        std::vector<uint8_t> px((size_t)kSide * 4 * kSide * 3, 40);
        for (int c = 0; c < 4; ++c) {
            Image img(kSide);
            draw(spec.mesh, viewFrom(cams[c]), r, img);
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    size_t i = (size_t)y * kSide + x;
                    // Depth never written: the background stays.
                    if (img.depth[i] > 1e29f) continue;
                    uint8_t* o = &px[((size_t)y * kSide * 4 + c * kSide + x) * 3];
                    o[0] = (uint8_t)std::min(255.0, img.colour[i].x * 255);
                    o[1] = (uint8_t)std::min(255.0, img.colour[i].y * 255);
                    o[2] = (uint8_t)std::min(255.0, img.colour[i].z * 255);
                }
        }
        // Drops the last four characters of the file name.
        std::string name = spec.file.substr(0, spec.file.size() - 4);
        // Stops at the first failed write; later models get no preview.
        if (!writePng8(dir + "/" + name + ".png", kSide * 4, kSide, 3, px)) return false;
    }
    return true;
}
