#include "world/state_image_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "assets/state_image.h"
#include "game/kinds.h"
#include "game/state.h"

namespace image {
namespace {

// Element `index` of a region, copied out of where the region lies while it is checked (the
// bytes hold no typed objects).
template <class T>
T element(const RegionView& image, RegionId region, uint64_t index = 0) {
    T value;
    std::memcpy(&value, image.at[region] + index * sizeof(T), sizeof(T));
    return value;
}

struct Counts {
    uint64_t vertices;
    uint64_t meshes;
    uint64_t colliders;
    uint64_t models;
};

Counts countsOf(const RegionView& image) {
    return {element<uint64_t>(image, VertexCount), element<uint64_t>(image, MeshCount),
            element<uint64_t>(image, ColliderCount), element<uint64_t>(image, ModelCount)};
}

// Every image the game writes holds the models of start-up. One without any (an all-zero file)
// would pass every other check and start a world whose actors all lack their model.
bool countsFit(const Counts& c) {
    return c.vertices <= kVertexCapacity && c.meshes <= kMeshCapacity && c.colliders <= kColliderCapacity &&
           c.models > 0 && c.models <= kModelCapacity;
}

bool meshesInsideVertices(const RegionView& image, const Counts& c) {
    for (uint64_t m = 0; m < c.meshes; ++m) {
        const uint64_t first = element<uint64_t>(image, MeshFirst, m);
        const uint64_t len = element<uint64_t>(image, MeshLen, m);
        if (first > c.vertices || len > c.vertices - first) return false;
    }
    return true;
}

bool modelInsideTables(const model::Model& m, const Counts& c) {
    for (uint64_t mesh : m.lods) {
        if (mesh >= c.meshes) return false;
    }
    if (m.collider_count > std::size(m.colliders) || m.bone_count > std::size(m.bones)) return false;
    for (uint64_t i = 0; i < m.collider_count; ++i) {
        if (m.colliders[i] >= c.colliders) return false;
    }
    return true;
}

bool modelsInsideTables(const RegionView& image, const Counts& c) {
    for (uint64_t k = 0; k < c.models; ++k) {
        if (!modelInsideTables(element<model::Model>(image, Models, k), c)) return false;
    }
    return true;
}

bool refInRange(game::ActorRef ref) { return ref.isNone() || ref.index() < kActorCapacity; }

// An equipment position names nothing (0xF) or a stack holding items of a kind for it.
bool positionHolds(const Inventory& inv, uint8_t position, uint8_t KindInfo::*flag) {
    if (position == Inventory::kNoSlot) return true;
    if (position >= Inventory::kSlotCount) return false;
    const Inventory::Stack& stack = inv.slots[position];
    return stack.kind != Inventory::kEmpty && kinds[stack.kind].*flag != 0;
}

bool inventoryHolds(const Inventory& inv) {
    for (const Inventory::Stack& stack : inv.slots) {
        if (stack.kind != Inventory::kEmpty && (stack.kind >= kKindCount || stack.count == 0)) return false;
    }
    return positionHolds(inv, inv.hand(), &KindInfo::hand_item) &&
           positionHolds(inv, inv.light(), &KindInfo::light_item) &&
           positionHolds(inv, inv.wear(), &KindInfo::wear_item);
}

bool agentInRange(const game::Agent& agent) {
    if (static_cast<uint8_t>(agent.activity.tag) > static_cast<uint8_t>(game::Action::Inanimate)) return false;
    return agent.activity.tag != game::Action::Talk || refInRange(agent.activity.data.talk);
}

bool actorInRange(const RegionView& image, uint64_t slot, const Counts& c) {
    const uint8_t kind = element<game::Meta>(image, Meta, slot).kind();
    if (kind >= kKindCount) return false;
    if (kinds[kind].is_agent && slot >= kAgentCapacity) return false;
    if (element<uint64_t>(image, ActorModel, slot) >= c.models) return false;
    if (!refInRange(element<game::Res>(image, Res, slot).owner)) return false;
    if (!inventoryHolds(element<Inventory>(image, Inv, slot))) return false;
    return slot >= kAgentCapacity || agentInRange(element<game::Agent>(image, Agents, slot));
}

// Slots not in use are skipped: an image saved at start-up holds the bake's scratch actor,
// not in use, in the last slot.
bool actorsInRange(const RegionView& image, const Counts& c) {
    for (uint64_t slot = 0; slot < kActorCapacity; ++slot) {
        if (element<game::Meta>(image, Meta, slot).inUse() && !actorInRange(image, slot, c)) return false;
    }
    return true;
}

// Read-only and without blocking, so a FIFO in the image's place cannot hold up start-up;
// anything but a regular file is refused.
Result<int> openImage() {
    int fd;
    do {
        fd = ::open(kImagePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errorFromErrno(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(Error::InvalidFile);
    }
    return fd;
}

// Fills `len` bytes at `out` from the file at `offset`; a file that ends before is refused.
Status readAt(int fd, uint8_t* out, uint64_t len, uint64_t offset) {
    uint64_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFromErrno(errno));
        }
        if (n == 0) return std::unexpected(Error::InvalidFile);
        got += static_cast<uint64_t>(n);
    }
    return {};
}

RegionView fileLayout(const uint8_t* image) {
    RegionView v;
    for (int r = 0; r < kRegionCount; ++r) v.at[r] = image + kRegions[r].file_offset;
    return v;
}

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr uintptr_t kPageMask = kPageSize - 1;

// Private pages laid out like the State: each region is read to its own State offset here, so
// that once checked, its whole pages can be moved into the State as they are instead of being
// copied. The block is placed at the State's offset within a huge page, so huge pages move
// whole. Only the regions' pages are ever touched.
struct Staging {
    Allocator pages;
    uint8_t* block;
    uint64_t block_len;
    uint8_t* state_like;  // State offset 0

    static constexpr uint64_t kBlockLen = sizeof(State) + kHugePage;

    static Staging take(Allocator pages, const State& s) {
        auto* block = static_cast<uint8_t*>(pages.alloc(kBlockLen, kPageSize));
        if (block == nullptr) return {pages, nullptr, 0, nullptr};
        const auto skew = (reinterpret_cast<uintptr_t>(&s) - reinterpret_cast<uintptr_t>(block)) & (kHugePage - 1);
        adviseHugePages(block, kBlockLen);
        return {pages, block, kBlockLen, block + skew};
    }
    void giveBack() { pages.free(block, block_len); }

    uint8_t* region(RegionId r) const { return state_like + kRegions[r].state_offset; }
    RegionView view() const {
        RegionView v;
        for (int r = 0; r < kRegionCount; ++r) v.at[r] = region(static_cast<RegionId>(r));
        return v;
    }
};

Status readRegions(int fd, const Staging& staging) {
    for (int r = 0; r < kRegionCount; ++r) {
        const Region& region = kRegions[r];
        if (const Status got =
                readAt(fd, staging.region(static_cast<RegionId>(r)), region.bytes, region.file_offset);
            !got)
            return got;
    }
    return {};
}

// The whole pages of [from, to) trade places with the State's: the State's old pages there go,
// the staged ones take their addresses. Should the kernel refuse, the pages are copied instead;
// the range is mapped afresh first, since a refused move may already have dropped it.
void movePages(uint8_t* from, uint8_t* to, uint64_t len) {
    if (mremap(from, len, len, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) return;
    mmap(to, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    std::memcpy(to, from, len);
}

// The whole pages inside region `r` of the State at `base`, as State offsets [first, last);
// both are the region's end when it holds no whole page.
struct WholePages {
    uint64_t first;
    uint64_t last;
};

WholePages wholePagesOf(const Region& r, uintptr_t base) {
    const uint64_t end = r.state_offset + r.bytes;
    const uint64_t first = ((base + r.state_offset + kPageMask) & ~kPageMask) - base;
    const uint64_t last = ((base + end) & ~kPageMask) - base;
    return last > first ? WholePages{first, last} : WholePages{end, end};
}

// Every staged region into the State: its whole pages moved, then the bytes it shares with
// pages of other fields copied. The copies come last, so the pages they touch lie beside the
// moved ones and no longer take a fresh huge page each.
void moveRegionsInto(const Staging& staging, State& s) {
    auto* state = reinterpret_cast<uint8_t*>(&s);
    const auto base = reinterpret_cast<uintptr_t>(state);
    for (const Region& r : kRegions) {
        const WholePages pages = wholePagesOf(r, base);
        if (pages.last > pages.first)
            movePages(staging.state_like + pages.first, state + pages.first, pages.last - pages.first);
    }
    const auto copy = [&](uint64_t from, uint64_t to) {
        std::memcpy(state + from, staging.state_like + from, to - from);
    };
    for (const Region& r : kRegions) {
        const WholePages pages = wholePagesOf(r, base);
        copy(r.state_offset, pages.first);
        copy(pages.last, r.state_offset + r.bytes);
    }
}

Status checkRegions(const RegionView& image) {
    const Counts c = countsOf(image);
    const bool valid =
        countsFit(c) && meshesInsideVertices(image, c) && modelsInsideTables(image, c) && actorsInRange(image, c);
    return valid ? Status{} : std::unexpected(Error::InvalidFile);
}

}  // namespace

Status checkImage(const uint8_t* image) { return checkRegions(fileLayout(image)); }

void restoreImage(const uint8_t* image, State& s) {
    auto* state = reinterpret_cast<uint8_t*>(&s);
    for (const Region& r : kRegions) std::memcpy(state + r.state_offset, image + r.file_offset, r.bytes);
}

Status loadBakedAssetsBuffered(State& s, Allocator allocator) {
    const Result<int> fd = openImage();
    if (!fd) return std::unexpected(fd.error());
    auto* buffer = static_cast<uint8_t*>(allocator.alloc(kImageBytes, 16));
    if (buffer == nullptr) {
        ::close(*fd);
        return std::unexpected(Error::OutOfMemory);
    }
    adviseHugePages(buffer, kImageBytes);
    Status result = readAt(*fd, buffer, kImageBytes, 0);
    if (result) result = checkImage(buffer);
    if (result) restoreImage(buffer, s);
    allocator.free(buffer, kImageBytes);
    ::close(*fd);
    return result;
}

Status loadBakedAssets(State& s, Allocator pages) {
    const Result<int> fd = openImage();
    if (!fd) return std::unexpected(fd.error());
    Staging staging = Staging::take(pages, s);
    if (staging.block == nullptr) {
        ::close(*fd);
        return std::unexpected(Error::OutOfMemory);
    }
    Status result = readRegions(*fd, staging);
    if (result) result = checkRegions(staging.view());
    if (result) moveRegionsInto(staging, s);
    staging.giveBack();
    ::close(*fd);
    return result;
}

}  // namespace image
