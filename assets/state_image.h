#pragma once
// The state image "baked.bin": a raw copy of 25 regions of the State at fixed offsets, in the
// fields' own little-endian layouts, with no header. Written here; read back at start-up by
// world/state_image_reader.
#include <cstddef>
#include <cstdint>

#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"

namespace image {

inline constexpr uint64_t kImageBytes = 262542272;
inline constexpr const char* kImagePath = "baked.bin";
// The image is written here first and renamed over kImagePath only once it is complete.
inline constexpr const char* kImageTempPath = "baked.bin.tmp";

struct Region {
    uint64_t file_offset;
    uint64_t state_offset;
    uint64_t bytes;
};

// Indices into kRegions, in file order.
enum RegionId : uint8_t {
    VertexPos,
    VertexNor,
    VertexColor,
    VertexCount,
    MeshFirst,
    MeshLen,
    MeshType,
    MeshCount,
    Colliders,
    ColliderCount,
    Models,
    ModelCount,
    Map,
    Font,
    BookImage,
    Meta,
    Pos,
    Rot,
    Look,
    ActorModel,
    Vel,
    AngVel,
    Res,
    Agents,
    Inv,
    kRegionCount,
};

#define QM_IMAGE_REGION(offset, field) \
    Region { offset, offsetof(State, field), sizeof(State::field) }
inline constexpr Region kRegions[kRegionCount] = {
    QM_IMAGE_REGION(0x0, vertex_pos),         QM_IMAGE_REGION(0xB71B00, vertex_nor),
    QM_IMAGE_REGION(0x16E3600, vertex_color), QM_IMAGE_REGION(0x18CBA80, vertex_count),
    QM_IMAGE_REGION(0x18CBA90, mesh_first),   QM_IMAGE_REGION(0x18CCA30, mesh_len),
    QM_IMAGE_REGION(0x18CD9D0, mesh_type),    QM_IMAGE_REGION(0x18CDBD0, mesh_count),
    QM_IMAGE_REGION(0x18CDBE0, colliders),    QM_IMAGE_REGION(0x18CF1E0, collider_count),
    QM_IMAGE_REGION(0x18CF1F0, models),       QM_IMAGE_REGION(0x18D4C90, model_count),
    QM_IMAGE_REGION(0x18D4CA0, map),          QM_IMAGE_REGION(0xEA28CA0, font),
    QM_IMAGE_REGION(0xEA48CA0, book_image),   QM_IMAGE_REGION(0xEA813C0, meta),
    QM_IMAGE_REGION(0xEAC13C0, pos),          QM_IMAGE_REGION(0xEC413C0, rot),
    QM_IMAGE_REGION(0xEE413C0, look),         QM_IMAGE_REGION(0xF0413C0, actor_model),
    QM_IMAGE_REGION(0xF1413C0, vel),          QM_IMAGE_REGION(0xF2C13C0, ang_vel),
    QM_IMAGE_REGION(0xF4413C0, res),          QM_IMAGE_REGION(0xF6C13C0, agents),
    QM_IMAGE_REGION(0xF7E13C0, inv),
};
#undef QM_IMAGE_REGION

// Regions follow each other in file order; between two of them lies at most a gap of
// alignment (under 16 bytes), the actor arrays lie back to back, and the last one ends the file.
consteval bool layoutHolds() {
    for (int i = 0; i + 1 < kRegionCount; ++i) {
        const uint64_t end = kRegions[i].file_offset + kRegions[i].bytes;
        const uint64_t next = kRegions[i + 1].file_offset;
        if (next < end || next - end >= 16) return false;
        if (i >= Meta && next != end) return false;
    }
    const Region& last = kRegions[kRegionCount - 1];
    return last.file_offset + last.bytes == kImageBytes;
}
static_assert(layoutHolds());
static_assert(kRegions[Map].bytes == 219496448 && kRegions[Models].bytes == 50 * 464);
static_assert(kRegions[Colliders].bytes == 128 * 44 && kRegions[Agents].bytes == 16384 * 72);
static_assert(kRegions[Res].bytes == kActorCapacity * 20 && kRegions[Inv].bytes == kActorCapacity * 20);
static_assert(kRegions[Font].bytes == 131072 && kRegions[BookImage].bytes == 231200);

// The 25 regions of `s` at their offsets in `out` (kImageBytes long), the gaps zero.
void composeImage(const State& s, uint8_t* out);

// Writes the image of `s` to "baked.bin" in the working directory, through "baked.bin.tmp",
// so a failed save leaves an earlier image as it was. An existing "baked.bin" that the process
// could not open for writing refuses the save first (its platform error, nothing written). The
// temporary is always a new file: whatever holds its name is removed first (a directory there
// fails the save), and it takes the permission bits of the image it replaces. It is synced
// before the rename and the folder after it; a failed folder sync returns its error with the
// new image in place. The buffer comes from `allocator`.
Status saveBakedAssets(const State& s, Allocator allocator);

}  // namespace image
