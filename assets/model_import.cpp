/*
 * Decodes a little-endian model file held in memory into a RawModel of flat per-corner arrays,
 * colliders and bone points, all taken from the caller's allocator. parseModel reads the 64-byte
 * header, then drives a Parser through vertices, triangles, colliders and bone points in that
 * order, because the triangles look up vertices decoded before them. The vertices are kept only in
 * a temporary table, and each triangle copies its three out as corners. A failure leaves nothing
 * allocated, and a RawModel that is returned belongs to the caller, who gives it back through
 * freeRawModel.
 */
#include "assets/model_import.h"

#include <cmath>

#include "assets/fetch.h"
#include "game/log.h"

namespace {

struct Vertex {
    Vec3 pos;
    Vec3 nor;
    uint16_t color;
    uint8_t bone;
};

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Maps the 16-bit range onto [-1, 1] and divides by the scale: q = 0 gives -1/scale and q = 65535
// gives 1/scale, so with a scale of 2 the coordinates span -0.5 to 0.5.
float decodePosition(uint16_t q, float scale) {
    float qf = float(q);
    return ((qf + qf) / 65535.0f - 1.0f) / scale;
}

Vec3 decodePoint(const uint8_t* p, float scale) {
    return {decodePosition(readU16(p), scale), decodePosition(readU16(p + 2), scale),
            decodePosition(readU16(p + 4), scale)};
}

float decodeNormal(uint16_t q) { return float(q) / 32767.0f - 1.0f; }

// Takes the square root of the byte's fraction and scales it to 5 bits: 255 gives 31, and 64 gives
// floor(31 × 0.501) = 15.
uint16_t decodeChannel(uint8_t c) { return uint16_t(std::floor(31.0f * std::sqrt(float(c) / 255.0f))); }

Vertex decodeVertex(const uint8_t* p, float scale) {
    Vertex v;
    v.pos = decodePoint(p, scale);
    v.nor = {decodeNormal(readU16(p + 6)), decodeNormal(readU16(p + 8)), decodeNormal(readU16(p + 10))};
    // The record holds the position at bytes 0–5, the normal at 6–11, the colour at 12–14 and the
    // bone at 15. Byte 12 fills the lowest 5 bits, and the largest sum, 31 + 32·31 + 1024·31 =
    // 32767, leaves the top bit zero.
    v.color = uint16_t(decodeChannel(p[12]) + 32 * decodeChannel(p[13]) + 1024 * decodeChannel(p[14]));
    v.bone = p[15];
    return v;
}

// Byte 0 is the type, bytes 1–2 the radius in thousandths (1500 gives 1.5), and bytes 3–8 and 9–14
// the end points, decoded like vertex positions.
math::collider::Collider decodeCapsule(const uint8_t* p, float scale) {
    math::collider::Collider c{};
    c.tag = 0;
    c.shape.capsule.a = decodePoint(p + 3, scale);
    c.shape.capsule.b = decodePoint(p + 9, scale);
    c.shape.capsule.radius = float(readU16(p + 1)) / 1000.0f;
    return c;
}

bool recordFits(uint64_t offset, uint64_t size, uint64_t len) { return offset + size <= len; }

// Records of `size` bytes from `offset` that lie wholly inside the file.
uint64_t recordsThatFit(uint64_t offset, uint64_t size, uint64_t len, uint64_t count) {
    // The result only sizes a reservation. With offset 64, size 16 and a 100-byte file, (100 − 64)
    // / 16 = 2 records fit even if the header claims 5, so a claimed count cannot reserve more
    // than the file holds.
    if (offset >= len) return 0;
    uint64_t fit = (len - offset) / size;
    return fit < count ? fit : count;
}

struct Parser {
    const uint8_t* bytes;
    uint64_t len;
    Allocator a;
    RawModel raw{};
    Growable<Vertex> vertices;

    Error fail(Error e) {
        freeRawModel(raw, a);
        vertices.release(a);
        return e;
    }

    // Decodes `count` records of `size` bytes from `start` into `out`; each must lie wholly
    // inside the file, and `decode` may refuse one with an error.
    template <class T, class Decode>
    Status readRecords(uint64_t start, uint64_t count, uint64_t size, Growable<T>& out, Decode decode) {
        // Only the records that fit are reserved. The loop still checks each record and returns
        // InvalidFile at the first one that runs past the end.
        if (!out.reserve(a, recordsThatFit(start, size, len, count))) return std::unexpected(Error::OutOfMemory);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t at = start + size * i;
            if (!recordFits(at, size, len)) return std::unexpected(Error::InvalidFile);
            Result<T> item = decode(bytes + at);
            if (!item) return std::unexpected(item.error());
            if (!out.push(a, *item)) return std::unexpected(Error::OutOfMemory);
        }
        return {};
    }

    Status readVertices(uint64_t nv, float scale) {
        return readRecords(kModelHeaderSize, nv, kModelVertexSize, vertices,
                           [scale](const uint8_t* p) -> Result<Vertex> {
                               Vertex v = decodeVertex(p, scale);
                               // A skeleton has 16 bones; a larger index would address bones that do not exist.
                               if (v.bone > kMaxVertexBone) return std::unexpected(Error::InvalidFile);
                               return v;
                           });
    }

    bool reserveCorners(size_t n) {
        return raw.positions.reserve(a, n) && raw.normals.reserve(a, n) && raw.colors.reserve(a, n) &&
               raw.bones.reserve(a, n);
    }

    bool pushCorner(const Vertex& v) {
        return raw.positions.push(a, v.pos) && raw.normals.push(a, v.nor) && raw.colors.push(a, v.color) &&
               raw.bones.push(a, v.bone);
    }

    Status readTriangles(uint64_t nv, uint64_t nt) {
        // Triangle records follow the vertex records directly, and each holds three 16-bit vertex
        // indices. Every index becomes its own corner, so a vertex shared by several triangles is
        // copied once for each use.
        uint64_t start = kModelHeaderSize + kModelVertexSize * nv;
        if (!reserveCorners(3 * recordsThatFit(start, kModelTriangleSize, len, nt)))
            return std::unexpected(Error::OutOfMemory);
        for (uint64_t t = 0; t < nt; ++t) {
            uint64_t at = start + kModelTriangleSize * t;
            if (!recordFits(at, kModelTriangleSize, len)) return std::unexpected(Error::InvalidFile);
            uint16_t corner[3] = {readU16(bytes + at), readU16(bytes + at + 2), readU16(bytes + at + 4)};
            // All three indices are checked before any corner is pushed, so a bad index adds no
            // partial triangle.
            for (uint16_t index : corner)
                if (index >= nv) return std::unexpected(Error::InvalidVertexIndex);
            for (uint16_t index : corner)
                if (!pushCorner(vertices[index])) return std::unexpected(Error::OutOfMemory);
        }
        return {};
    }

    Status readColliders(uint64_t start, uint64_t nc, float scale) {
        return readRecords(start, nc, kModelColliderSize, raw.colliders,
                           [scale](const uint8_t* p) -> Result<math::collider::Collider> {
                               if (p[0] != 0) return std::unexpected(Error::UnsupportedColliderType);
                               return decodeCapsule(p, scale);
                           });
    }

    Status readBonePoints(uint64_t start, uint64_t nb, float scale) {
        return readRecords(start, nb, kModelBonePointSize, raw.bone_points,
                           [scale](const uint8_t* p) -> Result<Vec3> { return decodePoint(p, scale); });
    }
};

// Copies at most 31 bytes and stops at the first zero byte, so the name always ends in a zero
// byte.
void copyName(const uint8_t* header, char (&name)[32]) {
    std::memset(name, 0, sizeof name);
    for (size_t i = 0; i < 31 && header[i] != 0; ++i) name[i] = char(header[i]);
}

}  // namespace

std::string_view nameView(const char (&name)[32]) { return {name, strnlen(name, sizeof name)}; }

Result<RawModel> parseModel(const uint8_t* bytes, size_t len, Allocator a) {
    // The header holds the name at bytes 0–31 and the scale in thousandths at 32–35. The vertex,
    // triangle, collider and bone-point counts follow as 16-bit values at 36, 38, 40 and 42.
    if (len < kModelHeaderSize) return std::unexpected(Error::InvalidFile);
    Parser p{bytes, len, a, {}, {}};
    copyName(bytes, p.raw.name);
    p.raw.mesh_type = mesh::MeshType::Triangles;
    uint32_t scale_code = readU32(bytes + 32);
    uint64_t nv = readU16(bytes + 36), nt = readU16(bytes + 38);
    uint64_t nc = readU16(bytes + 40), nb = readU16(bytes + 42);
    // A zero scale would decode every coordinate to an infinity.
    if (scale_code == 0) return std::unexpected(Error::InvalidFile);
    float scale = float(scale_code) / 1000.0f;

    // Colliders start where the triangles end, rounded up to 16 bytes: nv = 10 and nt = 5 end at
    // 64 + 160 + 30 = 254, so colliders start at 256. Bone points follow the colliders directly,
    // and since no count exceeds 65535 these offsets cannot overflow.
    uint64_t triangles_end = kModelHeaderSize + kModelVertexSize * nv + kModelTriangleSize * nt;
    uint64_t colliders_start = (triangles_end + 15) / 16 * 16;
    uint64_t bones_start = colliders_start + kModelColliderSize * nc;
    if (Status s = p.readVertices(nv, scale); !s) return std::unexpected(p.fail(s.error()));
    if (Status s = p.readTriangles(nv, nt); !s) return std::unexpected(p.fail(s.error()));
    if (Status s = p.readColliders(colliders_start, nc, scale); !s) return std::unexpected(p.fail(s.error()));
    if (Status s = p.readBonePoints(bones_start, nb, scale); !s) return std::unexpected(p.fail(s.error()));
    p.vertices.release(a);

    uint64_t corners = p.raw.positions.len;
    gameLog.info("| imported bin ", nameView(p.raw.name), " as ", corners, " vertices ", nt, " tris  ", corners,
                 "bonindex\n");
    return p.raw;
}

Result<RawModel> importModel(std::string_view path, Allocator a) {
    auto file = fetch(path, a);
    if (!file) return std::unexpected(file.error());
    // parseModel copies everything it keeps out of the bytes, so the file is given back whether or
    // not the parse succeeded; an empty file has nothing to free.
    Result<RawModel> raw = parseModel(file->data(), file->size(), a);
    if (file->size()) a.free(file->data(), file->size());
    return raw;
}

void freeRawModel(RawModel& raw, Allocator a) {
    raw.bone_points.release(a);
    raw.colliders.release(a);
    raw.bones.release(a);
    raw.colors.release(a);
    raw.normals.release(a);
    raw.positions.release(a);
}
