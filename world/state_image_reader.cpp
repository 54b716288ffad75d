#include "world/state_image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "assets/state_image.h"
#include "game/kinds.h"
#include "game/state.h"

namespace image {
namespace {

// Element `index` of a region, copied out of the image (the buffer holds no typed objects).
template <class T>
T element(const uint8_t* image, RegionId region, uint64_t index = 0) {
    T value;
    std::memcpy(&value, image + kRegions[region].file_offset + index * sizeof(T), sizeof(T));
    return value;
}

struct Counts {
    uint64_t vertices;
    uint64_t meshes;
    uint64_t colliders;
    uint64_t models;
};

Counts countsOf(const uint8_t* image) {
    return {element<uint64_t>(image, VertexCount), element<uint64_t>(image, MeshCount),
            element<uint64_t>(image, ColliderCount), element<uint64_t>(image, ModelCount)};
}

bool countsFit(const Counts& c) {
    return c.vertices <= kVertexCapacity && c.meshes <= kMeshCapacity && c.colliders <= kColliderCapacity &&
           c.models <= kModelCapacity;
}

bool meshesInsideVertices(const uint8_t* image, const Counts& c) {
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

bool modelsInsideTables(const uint8_t* image, const Counts& c) {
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

bool actorInRange(const uint8_t* image, uint64_t slot, const Counts& c) {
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
bool actorsInRange(const uint8_t* image, const Counts& c) {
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

// Fills the buffer from the file; a file that ends before the buffer is full is refused.
Status readImage(int fd, uint8_t* buffer) {
    uint64_t got = 0;
    while (got < kImageBytes) {
        const ssize_t n = ::read(fd, buffer + got, kImageBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFromErrno(errno));
        }
        if (n == 0) return std::unexpected(Error::InvalidFile);
        got += static_cast<uint64_t>(n);
    }
    return {};
}

}  // namespace

Status checkImage(const uint8_t* image) {
    const Counts c = countsOf(image);
    const bool valid =
        countsFit(c) && meshesInsideVertices(image, c) && modelsInsideTables(image, c) && actorsInRange(image, c);
    return valid ? Status{} : std::unexpected(Error::InvalidFile);
}

void restoreImage(const uint8_t* image, State& s) {
    auto* state = reinterpret_cast<uint8_t*>(&s);
    for (const Region& r : kRegions) std::memcpy(state + r.state_offset, image + r.file_offset, r.bytes);
}

Status loadBakedAssets(State& s, Allocator allocator) {
    const Result<int> fd = openImage();
    if (!fd) return std::unexpected(fd.error());
    auto* buffer = static_cast<uint8_t*>(allocator.alloc(kImageBytes, 16));
    if (buffer == nullptr) {
        ::close(*fd);
        return std::unexpected(Error::OutOfMemory);
    }
    adviseHugePages(buffer, kImageBytes);
    Status result = readImage(*fd, buffer);
    if (result) result = checkImage(buffer);
    if (result) restoreImage(buffer, s);
    allocator.free(buffer, kImageBytes);
    ::close(*fd);
    return result;
}

}  // namespace image
