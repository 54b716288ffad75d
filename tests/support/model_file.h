/*
 * Writes ModelFile descriptions out as the little-endian bytes the model tests read back: a
 * 64-byte header, 16-byte vertex records, 16-bit indices, 0xEE filler up to a 16-byte boundary,
 * then 16-byte collider and bone-point records. oneTriangle is a minimal mesh for tests to alter.
 * CountingAllocator wraps the page allocator, counting outstanding blocks and bytes and failing
 * allocations on demand.
 */
#pragma once
// Builds small model files byte by byte, and a counting allocator for the model tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/alloc.h"
#include "tests/support/log_capture.h"

struct FileVertex {
    uint16_t pos[3];
    uint16_t nor[3];
    uint8_t rgb[3];
    uint8_t bone;
};

struct FileCollider {
    uint8_t kind;
    uint16_t radius_code;
    uint16_t a[3];
    uint16_t b[3];
};

struct ModelFile {
    std::string name = "box";
    uint32_t scale_code = 1000;
    std::vector<FileVertex> vertices;
    std::vector<uint16_t> indices;  // three per triangle
    std::vector<FileCollider> colliders;
    std::vector<std::array<uint16_t, 3>> bone_points;
    bool pad = true;  // fill up to the collider section even when it is empty

    static void u16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(64, 0);
        // At most 32 name bytes are copied, with no terminator when the name is exactly 32 long,
        // and bytes 44 to 63 stay zero. scale_code 1000 is 0x3E8, so bytes 32 and 33 become 0xE8
        // and 0x03.
        std::memcpy(out.data(), name.data(), name.size() < 32 ? name.size() : 32);
        for (int i = 0; i < 4; ++i) out[32 + i] = uint8_t(scale_code >> (8 * i));
        out[36] = uint8_t(vertices.size()), out[37] = uint8_t(vertices.size() >> 8);
        // Every count is cut to its low 16 bits. The triangle count is the index count divided by
        // three and rounded down, yet every index is still written below.
        size_t nt = indices.size() / 3;
        out[38] = uint8_t(nt), out[39] = uint8_t(nt >> 8);
        out[40] = uint8_t(colliders.size()), out[41] = uint8_t(colliders.size() >> 8);
        out[42] = uint8_t(bone_points.size()), out[43] = uint8_t(bone_points.size() >> 8);
        for (const FileVertex& v : vertices) {
            for (uint16_t q : v.pos) u16(out, q);
            for (uint16_t q : v.nor) u16(out, q);
            for (uint8_t c : v.rgb) out.push_back(c);
            out.push_back(v.bone);
        }
        for (uint16_t i : indices) u16(out, i);
        // The header and each vertex record are multiples of 16 bytes, so only the indices can
        // leave the file off a boundary. oneTriangle comes to 64 + 48 + 6 = 118 bytes, and ten
        // 0xEE bytes bring it to 128.
        if (pad || !colliders.empty() || !bone_points.empty())
            while (out.size() % 16) out.push_back(0xEE);
        for (const FileCollider& c : colliders) {
            out.push_back(c.kind);
            u16(out, c.radius_code);
            for (uint16_t q : c.a) u16(out, q);
            for (uint16_t q : c.b) u16(out, q);
            out.push_back(0);
        }
        for (const auto& p : bone_points) {
            for (uint16_t q : p) u16(out, q);
            out.resize(out.size() + 10, 0);
        }
        return out;
    }
};

// A unit-ish tetrahedron-free fixture: one triangle of three distinct vertices.
inline ModelFile oneTriangle() {
    ModelFile f;
    f.vertices = {{{0, 32767, 32767}, {32767, 65535, 32767}, {255, 0, 0}, 0},
                  {{65535, 32767, 32767}, {32767, 65535, 32767}, {0, 255, 0}, 1},
                  {{32767, 65535, 32767}, {32767, 65535, 32767}, {0, 0, 255}, 2}};
    f.indices = {0, 1, 2};
    return f;
}

// Counts what is outstanding in the page allocator beneath it.
struct CountingAllocator {
    Allocator parent = pageAllocator();
    int64_t blocks = 0;
    int64_t bytes = 0;
    // At -1 no allocation ever fails. At 2, two allocations succeed, and the third and every later
    // one return null.
    int64_t fail_after = -1;  // allocations left before every further one fails

    static void* allocFn(void* ctx, size_t len, size_t align) {
        auto* self = static_cast<CountingAllocator*>(ctx);
        if (self->fail_after == 0) return nullptr;
        if (self->fail_after > 0) --self->fail_after;
        void* p = self->parent.alloc(len, align);
        // Only allocations that succeed are counted.
        if (p) ++self->blocks, self->bytes += int64_t(len);
        return p;
    }
    static bool resizeFn(void*, void*, size_t, size_t) { return false; }
    static void freeFn(void* ctx, void* p, size_t len) {
        auto* self = static_cast<CountingAllocator*>(ctx);
        // Subtracts whatever length the caller passes, so blocks and bytes return to zero only
        // when every free matches its allocation.
        --self->blocks, self->bytes -= int64_t(len);
        self->parent.free(p, len);
    }
    Allocator allocator() {
        // The returned Allocator points at this object, which must stay alive and must not move
        // while the allocator is in use.
        static const AllocatorVTable table{allocFn, resizeFn, freeFn};
        return {this, &table};
    }
};
