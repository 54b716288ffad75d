/*
 * Builds model meshes from primitives (a lathed profile, ellipsoid, box, rod, subdivided blob and
 * tube), each appending vertices and index triples to a Mesh. All primitives go through vertex and
 * triangle: vertex normalizes normals, and triangle drops degenerate faces and flips winding to
 * agree with the vertex normals, so callers need not order corners. Trigonometry uses dm so the
 * geometry is identical on every machine. encodeModel then packs a finished mesh into a
 * little-endian binary: a 64-byte header, 16-byte vertices, 6-byte triangles, and 16-aligned
 * collider and bone sections, with positions quantized against a scale derived from the mesh
 * extent.
 */
#include "mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "dmath.h"
#include "noise.h"

// Builds an orthonormal frame whose y axis points along dir. The helper axis switches to x when
// dir is nearly vertical, so the cross product never collapses to zero.
Frame frameAlong(V3 origin, V3 dir) {
    Frame f;
    f.o = origin;
    f.y = normalize(dir);
    V3 helper = std::fabs(f.y.y) < 0.9 ? V3{0, 1, 0} : V3{1, 0, 0};
    f.x = normalize(cross(helper, f.y));
    f.z = cross(f.x, f.y);
    return f;
}

// Returns the new vertex's index. Indices are 32-bit here but must fit 16 bits when encoded.
uint32_t Mesh::vertex(V3 p, V3 n, Rgb5 c, uint8_t bone) {
    vertices.push_back({p, normalize(n), c, bone});
    return (uint32_t)vertices.size() - 1;
}

void Mesh::triangle(uint32_t a, uint32_t b, uint32_t c) {
    const MeshVertex &va = vertices[a], &vb = vertices[b], &vc = vertices[c];
    V3 face = cross(vb.p - va.p, vc.p - va.p);
    // Zero-area faces are dropped, so the triangle count can be lower than the number of calls.
    if (length(face) < 1e-12) return;  // degenerate: nothing to draw
    // Swapping two corners reverses the face normal so it points the same way as the summed vertex
    // normals.
    if (dot(face, va.n + vb.n + vc.n) < 0) std::swap(b, c);
    indices.insert(indices.end(), {a, b, c});
}

namespace {

// Outward normal of a profile in the (r, y) plane for a tangent (dr, dy) going upward.
void profileNormal(double dr, double dy, double& nr, double& ny) {
    // This rotates the tangent a quarter turn: a tangent straight up, (0, 1), gives the outward
    // normal (1, 0).
    double l = std::sqrt(dr * dr + dy * dy);
    nr = dy / l;
    ny = -dr / l;
}

}  // namespace

// Sweeps profile P, as (r, y) pairs, around the frame's y axis in the given number of sectors,
// with sx and sz stretching x and z. Every band and sector gets its own four vertices, so each
// band keeps its own colour and its own normals where it meets its neighbours.
void Mesh::lathe(const Frame& f, const std::vector<ProfilePoint>& P, int segments,
                 const std::function<Rgb5(int, double)>& band_colour, uint8_t bone, double sx, double sz,
                 Rgb5 cap_colour, bool own_cap_colour) {
    int m = (int)P.size();
    std::vector<double> cs(segments + 1), sn(segments + 1);
    for (int j = 0; j <= segments; ++j) {
        double a = 2.0 * dm::kPi * j / segments;
        // The last column is set to exactly cos 1 and sin 0, so the seam lands on the same points
        // as column 0.
        cs[j] = j == segments ? 1.0 : dm::cos(a);
        sn[j] = j == segments ? 0.0 : dm::sin(a);
    }
    auto place = [&](double r, double y, double nr, double ny, int j, Rgb5 c) {
        V3 p{r * cs[j] * sx, y, r * sn[j] * sz};
        // Normals are divided, not multiplied, by the stretch factors; this keeps them
        // perpendicular to a surface stretched unevenly in x and z.
        V3 n{nr * cs[j] / sx, ny, nr * sn[j] / sz};
        return vertex(f.apply(p), f.turn(normalize(n)), c, bone);
    };
    // normal at point i as seen from the band going up (up = true) or down from it
    auto normalAt = [&](int i, bool from_band_above, double& nr, double& ny) {
        // A closed pole, where r = 0 at an end and the point is not hard, gets a straight down or
        // up normal. A hard point or an end uses only the segment on the band's own side, which
        // gives a crease. A smooth interior point uses the chord from i - 1 to i + 1.
        bool end = i == 0 || i == m - 1;
        if (P[i].r == 0.0 && end && !P[i].hard) {
            nr = 0;
            ny = i == 0 ? -1 : 1;
            return;
        }
        int lo, hi;
        if (P[i].hard || end) {
            lo = from_band_above ? i : i - 1;
            hi = lo + 1;
        } else {
            lo = i - 1;
            hi = i + 1;
        }
        profileNormal(P[hi].r - P[lo].r, P[hi].y - P[lo].y, nr, ny);
    };
    for (int i = 0; i + 1 < m; ++i) {
        double nr0, ny0, nr1, ny1;
        normalAt(i, true, nr0, ny0);
        normalAt(i + 1, false, nr1, ny1);
        for (int j = 0; j < segments; ++j) {
            // Colour is sampled at the middle angle of each sector.
            Rgb5 c = band_colour(i, 2.0 * dm::kPi * (j + 0.5) / segments);
            uint32_t a0 = place(P[i].r, P[i].y, nr0, ny0, j, c);
            uint32_t a1 = place(P[i].r, P[i].y, nr0, ny0, j + 1, c);
            uint32_t b0 = place(P[i + 1].r, P[i + 1].y, nr1, ny1, j, c);
            uint32_t b1 = place(P[i + 1].r, P[i + 1].y, nr1, ny1, j + 1, c);
            // Where a ring has r = 0 its triangle would collapse to a line, so only the other
            // triangle is emitted and the band becomes a cone fan.
            if (P[i].r > 0) triangle(a0, a1, b1);
            if (P[i + 1].r > 0) triangle(a0, b1, b0);
        }
    }
    // flat caps on open ends
    for (int end = 0; end < 2; ++end) {
        const ProfilePoint& q = end == 0 ? P[0] : P[m - 1];
        // An end that closes to r = 0 needs no cap.
        if (q.r == 0.0) continue;
        double ny = end == 0 ? -1.0 : 1.0;
        // Without an own cap colour, the bottom takes band 0's colour and the top takes band m -
        // 2's colour, the last band.
        Rgb5 c = own_cap_colour ? cap_colour : band_colour(end == 0 ? 0 : m - 2, 0.0);
        uint32_t centre = vertex(f.apply({0, q.y, 0}), f.turn({0, ny, 0}), c, bone);
        for (int j = 0; j < segments; ++j) {
            // Cap rim vertices are separate from the side vertices, carrying the flat axial normal
            // so the cap shades flat.
            uint32_t a = place(q.r, q.y, 0, ny, j, c);
            uint32_t b = place(q.r, q.y, 0, ny, j + 1, c);
            triangle(centre, a, b);
        }
    }
}

// Places rings + 1 profile points from the south pole to the north pole. The poles are forced to r
// = 0 and y = +-radii.y exactly; rings = 2 gives (0, -ry), (1, 0), (0, ry). The profile uses unit
// radius across, and lathe stretches it by radii.x and radii.z.
void Mesh::ellipsoid(const Frame& f, V3 radii, int segments, int rings, Rgb5 colour, uint8_t bone) {
    std::vector<ProfilePoint> prof;
    for (int i = 0; i <= rings; ++i) {
        double phi = -dm::kPi / 2 + dm::kPi * i / rings;
        double r = (i == 0 || i == rings) ? 0.0 : dm::cos(phi);
        double y = (i == 0) ? -radii.y : (i == rings ? radii.y : radii.y * dm::sin(phi));
        prof.push_back({r, y});
    }
    // a unit circle across, stretched by the lathe's sx and sz; the height is in the profile
    lathe(
        f, prof, segments, [&](int, double) { return colour; }, bone, radii.x, radii.z);
}

void Mesh::box(const Frame& f, V3 h, Rgb5 colour, uint8_t bone) {
    const V3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a)
        for (int s = -1; s <= 1; s += 2) {
            // Face normal n is one axis times the sign, and u and v are the other two axes in
            // cyclic order. Each face has its own four vertices, so the normals stay flat.
            V3 n = axes[a] * s, u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
            // c is the face centre; h holds the half extents along each axis.
            V3 c = mulEach(n, h);
            V3 hu = mulEach(u, h), hv = mulEach(v, h);
            uint32_t i0 = vertex(f.apply(c - hu - hv), f.turn(n), colour, bone);
            uint32_t i1 = vertex(f.apply(c + hu - hv), f.turn(n), colour, bone);
            uint32_t i2 = vertex(f.apply(c + hu + hv), f.turn(n), colour, bone);
            uint32_t i3 = vertex(f.apply(c - hu + hv), f.turn(n), colour, bone);
            triangle(i0, i1, i2);
            triangle(i0, i2, i3);
        }
}

void Mesh::rod(V3 a, V3 b, double r, double r_end, int segments, Rgb5 colour, uint8_t bone) {
    double len = length(b - a);
    // Two hard profile points give a cylinder, or a frustum when r differs from r_end, running
    // from a to b. Lathe caps an end only where its radius is nonzero.
    lathe(
        frameAlong(a, b - a), {{r, 0, true}, {r_end, len, true}}, segments, [&](int, double) { return colour; },
        bone);
}

void Mesh::blob(V3 centre, V3 radii, double lumpiness, uint32_t seed, const std::function<Rgb5(V3)>& colour,
                uint8_t bone) {
    // icosahedron, subdivided once: 42 points, 80 faces
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<V3> pts = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<int> faces = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                              4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                              6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    for (V3& p : pts) p = normalize(p);
    // Shared edges are split once through this map, so the 30 edge midpoints join the 12 corners
    // to make 42 points; each face splits into four.
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
        auto key = std::minmax(a, b);
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        pts.push_back(normalize(pts[a] + pts[b]));
        return mid[key] = (int)pts.size() - 1;
    };
    std::vector<int> fine;
    for (size_t i = 0; i < faces.size(); i += 3) {
        int a = faces[i], b = faces[i + 1], c = faces[i + 2];
        int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        fine.insert(fine.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    Rng rng(seed);
    std::vector<V3> local(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        local[i] = mulEach(pts[i] * (1.0 + lumpiness * (rng.unit() - 0.5)), radii);
    std::vector<V3> normals(pts.size());
    for (size_t i = 0; i < fine.size(); i += 3) {
        V3 a = local[fine[i]], b = local[fine[i + 1]], c = local[fine[i + 2]];
        V3 n = cross(b - a, c - a);
        // Face normals are flipped outward by comparing them with the direction to the face
        // centroid. They are summed unnormalized, so larger faces weigh more, and vertex()
        // normalizes the result.
        if (dot(n, a + b + c) < 0) n = -n;
        for (int k = 0; k < 3; ++k) normals[fine[i + k]] = normals[fine[i + k]] + n;
    }
    uint32_t base = (uint32_t)vertices.size();
    for (size_t i = 0; i < pts.size(); ++i) vertex(centre + local[i], normals[i], colour(local[i]), bone);
    for (size_t i = 0; i < fine.size(); i += 3) triangle(base + fine[i], base + fine[i + 1], base + fine[i + 2]);
}

void Mesh::tube(const std::vector<V3>& path, const std::vector<double>& radius, int segments, Rgb5 colour,
                uint8_t bone) {
    int n = (int)path.size();
    std::vector<V3> tangent(n), side(n), up(n);
    // The tangent is the chord between the neighbouring path points, falling back to one side at
    // the two ends because the indices are clamped.
    for (int i = 0; i < n; ++i) tangent[i] = normalize(path[std::min(i + 1, n - 1)] - path[std::max(i - 1, 0)]);
    V3 helper = std::fabs(tangent[0].y) < 0.9 ? V3{0, 1, 0} : V3{1, 0, 0};
    side[0] = normalize(cross(helper, tangent[0]));
    for (int i = 1; i < n; ++i)  // parallel transport keeps the rings from twisting
        side[i] = normalize(side[i - 1] - tangent[i] * dot(side[i - 1], tangent[i]));
    for (int i = 0; i < n; ++i) up[i] = cross(tangent[i], side[i]);
    auto ringPoint = [&](int i, int j, V3& p, V3& nrm) {
        double a = 2.0 * dm::kPi * j / segments;
        nrm = side[i] * dm::cos(a) + up[i] * dm::sin(a);
        p = path[i] + nrm * radius[i];
    };
    // Ring i, sector j is stored at base + i * segments + j. There is no duplicated seam column;
    // the % segments on j1 wraps the last sector to the first.
    uint32_t base = (uint32_t)vertices.size();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < segments; ++j) {
            V3 p, nrm;
            ringPoint(i, j, p, nrm);
            vertex(p, nrm, colour, bone);
        }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j < segments; ++j) {
            int j1 = (j + 1) % segments;
            uint32_t a0 = base + i * segments + j, a1 = base + i * segments + j1;
            uint32_t b0 = base + (i + 1) * segments + j, b1 = base + (i + 1) * segments + j1;
            triangle(a0, a1, b1);
            triangle(a0, b1, b0);
        }
    for (int end = 0; end < 2; ++end) {
        int i = end == 0 ? 0 : n - 1;
        // Each cap gets its own rim vertices with the axial normal, so the rounded shading of the
        // side is not disturbed.
        V3 nrm = end == 0 ? -tangent[0] : tangent[n - 1];
        uint32_t centre = vertex(path[i], nrm, colour, bone);
        uint32_t first = (uint32_t)vertices.size();
        for (int j = 0; j < segments; ++j) {
            V3 p, rn;
            ringPoint(i, j, p, rn);
            vertex(p, nrm, colour, bone);
        }
        for (int j = 0; j < segments; ++j) triangle(centre, first + j, first + (j + 1) % segments);
    }
}

// Returns the smallest byte c for which floor(31 * sqrt(c / 255)) reaches level; level 1, for
// example, gives c = 1. Levels 0 or below give 0, and levels above 31 fall through to 255.
uint8_t modelColourByte(int level) {
    for (int c = 0; c < 256; ++c) {
        float v = (float)c / 255.0f;
        if ((int)std::floor(31.0f * std::sqrt(v)) >= level) return (uint8_t)c;
    }
    return 255;
}

namespace {

// Writes the low 16 bits, low byte first.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// Maps p * scale from [-1, 1] onto 0..65535. -1 gives 0.5, which rounds to 0 under nearbyint; 0
// gives 32767.5, which rounds to 32768; values beyond the range are clamped.
uint16_t quantPos(double p, double scale) {
    double q = std::nearbyint((p * scale + 1.0) * 32767.5);
    return (uint16_t)std::clamp(q, 0.0, 65535.0);
}

// Normals map -1, 0 and 1 to 0, 32767 and 65534.
uint16_t quantNor(double n) { return (uint16_t)std::clamp(std::nearbyint((n + 1.0) * 32767.0), 0.0, 65535.0); }

}  // namespace

bool encodeModel(const Mesh& m, std::vector<uint8_t>& out) {
    size_t nv = m.vertices.size(), nt = m.triangleCount();
    // Counts are stored in 16 bits. The 31-character name limit leaves at least one zero byte in
    // the 32-byte name field.
    if (nv > 65535 || nt > 65535 || m.capsules.size() > 8 || m.bone_points.size() > 16 || m.name.size() > 31) {
        std::fprintf(stderr, "quillmoor-assets: model %s does not fit the file format\n", m.name.c_str());
        return false;
    }
    // The 1e-6 floor keeps an empty or point-sized mesh from dividing by zero below.
    double extent = 1e-6;
    auto grow = [&](V3 p) { extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); };
    for (const MeshVertex& v : m.vertices) grow(v.p);
    for (const Capsule& c : m.capsules) grow(c.a), grow(c.b);
    for (V3 p : m.bone_points) grow(p);
    // code is stored in the header and scale = code / 1000, so the largest coordinate times scale
    // stays at or under 1 / 1.02. For extent 2, 1000 / 2.04 = 490.2 gives code 490, scale 0.49 and
    // 2 * 0.49 = 0.98; code is never below 1.
    uint32_t code = (uint32_t)std::max(1.0, std::floor(1000.0 / (extent * 1.02)));
    double scale = code / 1000.0;

    // The header is 64 bytes, then 16 per vertex and 6 per triangle, with the collider section
    // rounded up to a multiple of 16. For 3 vertices and 1 triangle, 64 + 48 + 6 = 118 rounds to
    // 128.
    size_t tri_end = 64 + 16 * nv + 6 * nt;
    size_t colliders_at = (tri_end + 15) / 16 * 16;
    size_t bones_at = colliders_at + 16 * m.capsules.size();
    out.assign(bones_at + 16 * m.bone_points.size(), 0);
    std::memcpy(out.data(), m.name.data(), m.name.size());
    // code is stored as four little-endian bytes at offset 32, followed by the four counts at 36,
    // 38, 40 and 42.
    for (int i = 0; i < 4; ++i) out[32 + i] = (uint8_t)(code >> (8 * i));
    put16(out, 36, (uint32_t)nv);
    put16(out, 38, (uint32_t)nt);
    put16(out, 40, (uint32_t)m.capsules.size());
    put16(out, 42, (uint32_t)m.bone_points.size());
    for (size_t i = 0; i < nv; ++i) {
        const MeshVertex& v = m.vertices[i];
        size_t at = 64 + 16 * i;
        put16(out, at, quantPos(v.p.x, scale));
        put16(out, at + 2, quantPos(v.p.y, scale));
        put16(out, at + 4, quantPos(v.p.z, scale));
        put16(out, at + 6, quantNor(v.n.x));
        put16(out, at + 8, quantNor(v.n.y));
        put16(out, at + 10, quantNor(v.n.z));
        out[at + 12] = modelColourByte(v.c.r);
        out[at + 13] = modelColourByte(v.c.g);
        out[at + 14] = modelColourByte(v.c.b);
        out[at + 15] = v.bone;
    }
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) put16(out, 64 + 16 * nv + 6 * t + 2 * k, m.indices[3 * t + k]);
    for (size_t c = 0; c < m.capsules.size(); ++c) {
        const Capsule& cap = m.capsules[c];
        size_t at = colliders_at + 16 * c;
        out[at] = 0;
        // The capsule radius is stored in thousandths, clamped to 1..65535, and is not multiplied
        // by scale, unlike the two end points that follow at offsets 3 and 9.
        uint32_t rc = (uint32_t)std::clamp(std::nearbyint(cap.radius * 1000.0), 1.0, 65535.0);
        out[at + 1] = (uint8_t)rc;
        out[at + 2] = (uint8_t)(rc >> 8);
        const V3 ends[2] = {cap.a, cap.b};
        for (int e = 0; e < 2; ++e) {
            put16(out, at + 3 + 6 * e, quantPos(ends[e].x, scale));
            put16(out, at + 5 + 6 * e, quantPos(ends[e].y, scale));
            put16(out, at + 7 + 6 * e, quantPos(ends[e].z, scale));
        }
    }
    for (size_t b = 0; b < m.bone_points.size(); ++b) {
        size_t at = bones_at + 16 * b;
        // Each bone record uses its first 6 bytes for a quantized point; the other 10 stay zero.
        put16(out, at, quantPos(m.bone_points[b].x, scale));
        put16(out, at + 2, quantPos(m.bone_points[b].y, scale));
        put16(out, at + 4, quantPos(m.bone_points[b].z, scale));
    }
    return true;
}
