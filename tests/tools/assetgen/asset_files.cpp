/*
 * Reads the generated asset files for the tests: whole files as bytes, images through stb_image
 * (built here without its HDR decoder), and the binary model format into a ModelFile. readPicture
 * and parseModel both start from the bytes readFile returns, so a missing file becomes an empty
 * vector and then a false result or an error text, not an exception. parseModel checks the whole
 * length against the header's counts before it reads any section, and reports the first problem it
 * meets as text.
 */
#include "tests/tools/assetgen/asset_files.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

// Reads to the end through stream iterators; a file that cannot be opened gives an empty vector,
// which readPicture treats as failure.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Asks for size and channels first so the samples can be sized before decoding. Each sample, 8- or
// 16-bit, lands in one uint16_t, so 8-bit values stay in 0..255 and are not widened.
bool readPicture(const std::string& path, Picture& out) {
    std::vector<uint8_t> bytes = readFile(path);
    if (bytes.empty()) return false;
    int w, h, k;
    if (!stbi_info_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &k)) return false;
    out.width = w;
    out.height = h;
    out.channels = k;
    out.sixteen_bit = stbi_is_16_bit_from_memory(bytes.data(), (int)bytes.size()) != 0;
    // One sample per channel per pixel: a 4096 square single-channel map gives 16777216.
    size_t n = (size_t)w * h * k;
    out.samples.resize(n);
    if (out.sixteen_bit) {
        // A wanted channel count of 0 keeps the file's own channels, so the layout matches n
        // above; the 16-bit buffer is copied at two bytes per sample.
        stbi_us* px = stbi_load_16_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &k, 0);
        if (!px) return false;
        std::memcpy(out.samples.data(), px, n * 2);
        stbi_image_free(px);
    } else {
        stbi_uc* px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &k, 0);
        if (!px) return false;
        for (size_t i = 0; i < n; ++i) out.samples[i] = px[i];
        stbi_image_free(px);
    }
    return true;
}

namespace {

// Little-endian; the caller must keep at + 1 inside b.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

// Maps a quantised coordinate onto -1..1, then divides by scale: q = 0 gives -1/scale and 65535
// gives 1/scale, so scale code 2000 (scale 2) gives -0.5..0.5.
float position(uint16_t q, float scale) { return ((float)(q + q) / 65535.0f - 1.0f) / scale; }

}  // namespace

// Layout as read here: a 64-byte header with a name of at most 31 bytes, a little-endian 32-bit
// scale code at 32 and four 16-bit counts at 36..42. Then come 16 bytes per vertex and 6 per
// triangle, padding up to a 16-byte boundary, and 16 bytes per capsule and per bone point. With 10
// vertices and 5 triangles, the triangles start at 224 and the colliders at 256.
std::string parseModel(const std::vector<uint8_t>& b, ModelFile& m) {
    if (b.size() < 64) return "shorter than its header";
    size_t name_len = 0;
    while (name_len < 31 && b[name_len] != 0) ++name_len;
    m.name.assign((const char*)b.data(), name_len);
    m.scale_code = b[32] | b[33] << 8 | b[34] << 16 | (uint32_t)b[35] << 24;
    // A code of 0 would make the scale 0, and every position would divide by it.
    if (m.scale_code == 0) return "scale code 0";
    float scale = (float)m.scale_code / 1000.0f;
    size_t nv = u16(b, 36), nt = u16(b, 38), nc = u16(b, 40), nb = u16(b, 42);
    size_t tri_at = 64 + 16 * nv, col_at = (tri_at + 6 * nt + 15) / 16 * 16;
    // This one check covers every section read below, so the loops index b with no further bounds
    // checks.
    if (b.size() < col_at + 16 * (nc + nb)) return "file ends early";
    for (size_t i = 0; i < nv; ++i) {
        size_t at = 64 + 16 * i;
        ModelVertex v;
        for (int k = 0; k < 3; ++k) {
            v.p[k] = position(u16(b, at + 2 * k), scale);
            // Normals are stored offset: 0 gives -1, 32767 gives 0 and 65534 gives 1.
            v.n[k] = (float)u16(b, at + 6 + 2 * k) / 32767.0f - 1.0f;
            // Colour becomes a five-bit level through a square root: 255 gives 31, and 64 gives
            // floor(31 * 0.501) = 15.
            v.c5[k] = (uint8_t)std::floor(31.0f * std::sqrt((float)b[at + 12 + k] / 255.0f));
        }
        v.bone = b[at + 15];
        m.vertices.push_back(v);
    }
    for (size_t t = 0; t < nt; ++t) {
        std::array<uint16_t, 3> tri;
        for (int k = 0; k < 3; ++k) {
            tri[k] = u16(b, tri_at + 6 * t + 2 * k);
            // Every index is checked against the vertex count, so callers can index vertices
            // through triangles freely.
            if (tri[k] >= nv) return "triangle index out of range";
        }
        m.triangles.push_back(tri);
    }
    for (size_t c = 0; c < nc; ++c) {
        size_t at = col_at + 16 * c;
        // Only collider type 0 is read. The radius is in thousandths and 16 bits wide, and both
        // ends use the vertices' quantisation.
        if (b[at] != 0) return "collider that is not a capsule";
        ModelCapsule cap;
        cap.radius = (float)u16(b, at + 1) / 1000.0f;
        for (int k = 0; k < 3; ++k) {
            cap.a[k] = position(u16(b, at + 3 + 2 * k), scale);
            cap.b[k] = position(u16(b, at + 9 + 2 * k), scale);
        }
        m.capsules.push_back(cap);
    }
    // Bone points follow the last capsule, 16 bytes apart, with three coordinates each.
    for (size_t i = 0; i < nb; ++i) {
        size_t at = col_at + 16 * nc + 16 * i;
        m.bone_points.push_back(
            {position(u16(b, at), scale), position(u16(b, at + 2), scale), position(u16(b, at + 4), scale)});
    }
    // An empty string means success; the callers compare against it.
    return "";
}
