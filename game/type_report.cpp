/*
 * Logs a fixed report of the size, alignment and layout kind of the records the state image
 * stores, through gameLog at the info level. The kEntries table is built at compile time from
 * sizeof and alignof, and each entry is asserted against its expected numbers, so a layout change
 * stops the build before the report can differ. typeReport walks the table in order, and
 * printEntry writes one block of lines per entry.
 */
#include "game/type_report.h"

#include <cstdint>
#include <iterator>

#include "game/log.h"
#include "game/state.h"

namespace {

// The ten per-actor arrays in the order the state image stores them.
struct SimData {
    game::Meta meta[kActorCapacity];
    Vec3 pos[kActorCapacity];
    Quat rot[kActorCapacity];
    Quat look[kActorCapacity];
    uint64_t actor_model[kActorCapacity];
    Vec3 vel[kActorCapacity];
    Vec3 ang_vel[kActorCapacity];
    game::Res res[kActorCapacity];
    game::Agent agents[kAgentCapacity];
    Inventory inv[kActorCapacity];
};

// Plain entries print only name, size and alignment. Extern adds the struct kind, the extern
// layout and the field count. Packed also names its backing integer.
enum class Shape : uint8_t { Plain, Extern, Packed };

struct Entry {
    const char* name;
    uint64_t size;
    uint64_t align;
    Shape shape;
    const char* backing;
    // The field count as written in the table; nothing derives it from the type.
    uint64_t fields;
};

template <class T>
constexpr Entry plain(const char* name) {
    return {name, sizeof(T), alignof(T), Shape::Plain, nullptr, 0};
}
template <class T>
constexpr Entry externRecord(const char* name, uint64_t fields) {
    return {name, sizeof(T), alignof(T), Shape::Extern, nullptr, fields};
}
template <class T, class Backing>
constexpr Entry packedRecord(const char* name, const char* backing, uint64_t fields) {
    // A packed record must be exactly as wide as its backing integer; for example, game::Meta and
    // uint16_t are both 2 bytes.
    static_assert(sizeof(T) == sizeof(Backing));
    return {name, sizeof(T), alignof(T), Shape::Packed, backing, fields};
}

// Entries are printed in this order. Height and shadow are both Texture<4096, float>, so two
// entries carry the same name and numbers.
constexpr Entry kEntries[] = {
    externRecord<SimData>("game.create.simdata", 10),
    plain<game::Activity>("game.create.activity"),
    packedRecord<game::Meta, uint16_t>("game.Meta", "u16", 2),
    plain<Vec3>("[3]f32"),
    externRecord<Quat>("math.quat.Quat", 4),
    externRecord<game::Res>("game.Res", 7),
    externRecord<game::Agent>("game.Agent", 13),
    externRecord<Inventory>("Inventory.Inventory", 3),
    packedRecord<game::ActorRef, uint32_t>("game.ActorRef", "u32", 2),
    externRecord<mesh::PackPos>("mesh.PackPos", 1),
    externRecord<mesh::PackedNor>("mesh.PackedNor", 1),
    plain<mesh::MeshType>("mesh.MeshType"),
    externRecord<math::collider::Collider>("math.collider.Collider", 2),
    externRecord<model::Model>("model.Model", 17),
    externRecord<window::Event>("window.Event", 5),
    externRecord<window::WindowBuffer>("window.WindowBuffer", 2),
    externRecord<map::Map>("map.Map", 8),
    externRecord<decltype(map::Map::height)>("map.Texture(4096,f32)", 1),
    externRecord<decltype(map::Map::normal)>("map.Texture(4096,[2]u8)", 1),
    externRecord<decltype(map::Map::color)>("map.Texture(4096,u16)", 1),
    externRecord<decltype(map::Map::shadow)>("map.Texture(4096,f32)", 1),
    externRecord<decltype(map::Map::grass)>("map.Texture(4096,u8)", 1),
    externRecord<decltype(map::Map::fbm)>("map.Texture(64,f32)", 1),
    externRecord<decltype(map::Map::ao)>("map.Texture(512,f32)", 1),
    externRecord<decltype(map::Map::chunks)>("map.Texture(128,map.ChunkMeta)", 1),
};
static_assert(std::size(kEntries) == 25);

// Looks an entry up by position, so reordering kEntries means renumbering the asserts below.
constexpr bool sized(size_t i, uint64_t size, uint64_t align) {
    return kEntries[i].size == size && kEntries[i].align == align;
}
static_assert(sized(0, 16646144, 8));
static_assert(sized(1, 24, 4));
static_assert(sized(2, 2, 2));
static_assert(sized(3, 12, 4));
static_assert(sized(4, 16, 4));
static_assert(sized(5, 20, 4));
static_assert(sized(6, 72, 4));
static_assert(sized(7, 20, 2));
static_assert(sized(8, 4, 4));
static_assert(sized(9, 12, 4));
static_assert(sized(10, 12, 4));
static_assert(sized(11, 1, 1));
static_assert(sized(12, 44, 4));
static_assert(sized(13, 464, 8));
static_assert(sized(14, 12, 4));
static_assert(sized(15, 12296, 8));
static_assert(sized(16, 219496448, 4));
static_assert(sized(17, 67108864, 4));
// A 4096 x 4096 texture has 16777216 texels, so f32 gives 67108864 bytes, [2]u8 and u16 give
// 33554432 and u8 gives 16777216. The byte-pair normal has alignment 1.
static_assert(sized(18, 33554432, 1));
static_assert(sized(19, 33554432, 2));
static_assert(sized(20, 67108864, 4));
static_assert(sized(21, 16777216, 1));
static_assert(sized(22, 16384, 4));
static_assert(sized(23, 1048576, 4));
static_assert(sized(24, 327680, 4));

void printEntry(const Entry& e) {
    // Each call becomes its own log line with its own level and delta prefix; the parts here
    // already end in a newline.
    gameLog.info("| ====================================\n");
    gameLog.info("| Type: ", e.name, "\n");
    gameLog.info("| Size: ", e.size, "\n");
    gameLog.info("| Alignment: ", e.align, "\n");
    if (e.shape == Shape::Plain) return;
    gameLog.info("| Kind: Struct\n");
    if (e.shape == Shape::Packed) {
        gameLog.info("| Layout: packed\n");
        gameLog.info("| Packed backing integer: ", e.backing, "\n");
    } else {
        gameLog.info("| Layout: extern\n");
    }
    gameLog.info("| Field count: ", e.fields, "\n");
}

}  // namespace

void typeReport() {
    for (const Entry& e : kEntries) printEntry(e);
}
