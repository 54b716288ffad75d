// A model under construction: closed primitives with outward winding and normals, capsule
// colliders and bone points, and the encoder of the model file format.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vec.h"

struct Rgb5 {
    uint8_t r, g, b;  // wanted 5-bit levels, 0..31
};

struct MeshVertex {
    V3 p, n;
    Rgb5 c;
    uint8_t bone;
};

struct Capsule {
    V3 a, b;
    double radius;
};

// An orthonormal placement: local x, y, z axes and origin.
struct Frame {
    V3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    V3 apply(V3 p) const { return o + x * p.x + y * p.y + z * p.z; }
    V3 turn(V3 v) const { return x * v.x + y * v.y + z * v.z; }
};
// A frame at `origin` whose y axis points along `dir`.
Frame frameAlong(V3 origin, V3 dir);

// A point of a lathe profile: distance from the axis and height along it. A hard point starts
// a crease (normals are not smoothed across it).
struct ProfilePoint {
    double r, y;
    bool hard = false;
};

struct Mesh {
    std::string name;
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<Capsule> capsules;
    std::vector<V3> bone_points;

    // Adds a triangle, turning it so its winding agrees with its vertex normals.
    void triangle(uint32_t a, uint32_t b, uint32_t c);
    uint32_t vertex(V3 p, V3 n, Rgb5 c, uint8_t bone);

    // Surface of revolution about the frame's y axis, with the cross-section stretched by
    // (sx, sz). Profile points go from the bottom up; an end with r = 0 closes in a point,
    // any other end gets a flat cap. band_colour(i) colours the band from point i to i + 1.
    void lathe(const Frame& f, const std::vector<ProfilePoint>& profile, int segments,
               const std::function<Rgb5(int band, double angle)>& band_colour, uint8_t bone, double sx = 1.0,
               double sz = 1.0, Rgb5 cap_colour = {0, 0, 0}, bool own_cap_colour = false);
    // Ellipsoid with radii (rx, ry, rz) in the frame.
    void ellipsoid(const Frame& f, V3 radii, int segments, int rings, Rgb5 colour, uint8_t bone);
    // A box of half extents h in the frame, flat shaded.
    void box(const Frame& f, V3 h, Rgb5 colour, uint8_t bone);
    // A round rod from a to b (flat caps) with radius r at a and r_end at b.
    void rod(V3 a, V3 b, double r, double r_end, int segments, Rgb5 colour, uint8_t bone);
    // A lumpy blob: a subdivided icosahedron pushed in and out by noise.
    void blob(V3 centre, V3 radii, double lumpiness, uint32_t seed, const std::function<Rgb5(V3 local)>& colour,
              uint8_t bone);
    // A tube along a polyline with per-point radius, flat caps at both ends.
    void tube(const std::vector<V3>& path, const std::vector<double>& radius, int segments, Rgb5 colour,
              uint8_t bone);

    size_t triangleCount() const { return indices.size() / 3; }
};

// The smallest byte that the model importer turns into 5-bit level k.
uint8_t modelColourByte(int level);

// Encodes the model file; fails (and prints why) when a count does not fit the format.
bool encodeModel(const Mesh& m, std::vector<uint8_t>& out);
