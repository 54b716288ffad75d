/*
 * Tests of the reader for the baked-asset image, which fills regions of the State from a file in
 * the working directory. Each check builds a sparse image with ImageFile, starting from a small
 * valid base image and changing a few records. It then loads the image into a State whose every
 * byte is marked. A refused image must leave the marked State's hash unchanged. The damaged-image
 * cases run both the buffered reader and the staged reader from the same marked bytes and require
 * identical results. Other tests cover bytes between regions, failed allocation, a concurrent
 * writer, files of the wrong type, and a save-load-save round trip.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "assets/state_image.h"
#include "game/kinds.h"
#include "game/state.h"
#include "tests/support/no_memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_state.h"
#include "world/state_image_reader.h"

namespace {

using image::kImageBytes;
using image::kRegions;
using image::RegionId;

// A hash of every byte of the State, to show that a refused image changed nothing.
uint64_t stateHash(const State& s) {
    // Reads the State as 64-bit words and folds them in with the offset basis and prime of 64-bit
    // FNV-1a, taking whole words rather than single bytes.
    const auto* words = reinterpret_cast<const uint64_t*>(&s);
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < sizeof(State) / 8; ++i) h = (h ^ words[i]) * 1099511628211ull;
    return h;
}

// The test State, zero-filled; images copy most of it, so it is given huge pages.
State& zeroState() {
    // Every test starts here, so all of them work on the State that resetTestState hands back,
    // freshly zeroed.
    State& s = resetTestState();
    adviseHugePages(&s, sizeof(State));
    return s;
}

// The test State with every byte 0x5A: an image that reached it would change the hash.
State& markedState() {
    State& s = zeroState();
    std::memset(static_cast<void*>(&s), 0x5A, sizeof(State));
    return s;
}

// "baked.bin" in the working directory, written sparsely: unwritten bytes read as zero.
struct ImageFile {
    int fd;

    // O_TRUNC followed by ftruncate gives a hole of the full image size, so each region reads as
    // zero until put writes it.
    explicit ImageFile(uint64_t size) : fd(open(image::kImagePath, O_RDWR | O_CREAT | O_TRUNC, 0644)) {
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    }
    ~ImageFile() { close(fd); }

    template <class T>
    T get(RegionId r, uint64_t index = 0) const {
        T v;
        EXPECT_EQ(pread(fd, &v, sizeof v, static_cast<off_t>(kRegions[r].file_offset + index * sizeof(T))),
                  static_cast<ssize_t>(sizeof v));
        return v;
    }
    template <class T>
    void put(RegionId r, uint64_t index, const T& v) const {
        EXPECT_EQ(pwrite(fd, &v, sizeof v, static_cast<off_t>(kRegions[r].file_offset + index * sizeof(T))),
                  static_cast<ssize_t>(sizeof v));
    }
    template <class T>
    void edit(RegionId r, uint64_t index, const std::function<void(T&)>& change) const {
        T v = get<T>(r, index);
        change(v);
        put(r, index, v);
    }
};

// The case that places a Man at kTreeSlot is refused, so slots from 16384 up may not hold agents,
// while slot 0 may.
constexpr uint64_t kManSlot = 0;       // an agent slot
constexpr uint64_t kTreeSlot = 16384;  // the first slot of the other kinds
// Position of the arrow stack inside the Tree's inventory; the hand and wear cases name this
// position.
constexpr uint8_t kArrowStack = 2;

// A small image that passes: one empty mesh, one model on it, a Man and a Tree in use, the Tree
// holding Arrows in its hand.
void writeBaseImage(const ImageFile& f) {
    // A count of one with zeroed records is enough to pass: the model's level indices of 0 name
    // mesh 0, and that mesh's first and length of 0 stay inside an empty vertex table.
    f.put<uint64_t>(image::MeshCount, 0, 1);
    f.put<uint64_t>(image::ModelCount, 0, 1);
    const Inventory empty = Inventory::empty();
    f.put(image::Meta, kManSlot, game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, Kind::Man));
    f.put(image::Meta, kTreeSlot, game::Meta::make(game::Meta::kInUse, Kind::Tree));
    for (uint64_t slot : {kManSlot, kTreeSlot}) {
        f.put(image::Inv, slot, empty);
        game::Res res{};
        // Both used slots get an owner of none, because an owner at or above kActorCapacity is
        // refused.
        res.owner = game::ActorRef::none();
        f.put(image::Res, slot, res);
    }
    Inventory armed = empty;
    armed.slots[kArrowStack] = {Kind::Arrow, 12};
    // The hand must name a stack that holds items; the cases that point it at empty position 3 or
    // at position 9 are refused.
    armed.setHand(kArrowStack);
    f.put(image::Inv, kTreeSlot, armed);
}

using Edit = std::function<void(ImageFile&)>;

template <class T>
Edit put(RegionId r, uint64_t index, T v) {
    // Captures by value, so the Edit still holds the region, index and record after the factory
    // returns, when the cases run.
    return [=](ImageFile& f) { f.put(r, index, v); };
}
Edit editModel(const std::function<void(model::Model&)>& change) {
    return [=](ImageFile& f) { f.edit<model::Model>(image::Models, 0, change); };
}
Edit editTreeInventory(const std::function<void(Inventory&)>& change) {
    return [=](ImageFile& f) { f.edit<Inventory>(image::Inv, kTreeSlot, change); };
}
Edit editManAgent(const std::function<void(game::Agent&)>& change) {
    return [=](ImageFile& f) { f.edit<game::Agent>(image::Agents, kManSlot, change); };
}
Edit setOwner(uint32_t word) {
    return [=](ImageFile& f) {
        f.edit<game::Res>(image::Res, kTreeSlot, [=](game::Res& r) { r.owner = game::ActorRef{word}; });
    };
}
// Growing the file by one byte is accepted and shrinking it by one byte is refused, so the reader
// needs at least kImageBytes.
Edit resize(uint64_t size) {
    return [=](ImageFile& f) { EXPECT_EQ(ftruncate(f.fd, static_cast<off_t>(size)), 0); };
}

struct ReadCase {
    const char* name;
    Edit edit;
    // The expected outcome for both readers.
    bool accepted;
};

TEST(StateImageReader, RefusesDamagedImagesAndLeavesTheStateUnchanged) {
    const ReadCase cases[] = {
        {"the base image", [](ImageFile&) {}, true},
        {"one byte long", resize(kImageBytes + 1), true},
        {"one byte short", resize(kImageBytes - 1), false},
        {"empty file", resize(0), false},
        {"all zero: no model and no actor",
         [](ImageFile& f) {
             // Cutting the file to nothing and regrowing it turns the whole base image back into
             // zero holes.
             resize(0)(f);
             resize(kImageBytes)(f);
         },
         false},
        {"vertex count above capacity", put<uint64_t>(image::VertexCount, 0, kVertexCapacity + 1), false},
        {"mesh count above capacity", put<uint64_t>(image::MeshCount, 0, kMeshCapacity + 1), false},
        {"collider count above capacity", put<uint64_t>(image::ColliderCount, 0, kColliderCapacity + 1), false},
        {"model count above capacity", put<uint64_t>(image::ModelCount, 0, kModelCapacity + 1), false},
        {"mesh beyond the vertex table", put<uint64_t>(image::MeshLen, 0, 1), false},
        {"mesh starting beyond the vertex table", put<uint64_t>(image::MeshFirst, 0, ~uint64_t{0}), false},
        {"level index beyond the meshes", editModel([](model::Model& m) { m.lods[7] = 1; }), false},
        {"collider index beyond the table", editModel([](model::Model& m) { m.collider_count = 1; }), false},
        {"more colliders than a model holds", editModel([](model::Model& m) { m.collider_count = 9; }), false},
        {"more bones than a model holds", editModel([](model::Model& m) { m.bone_count = 17; }), false},
        {"kind beyond the table", put(image::Meta, kTreeSlot, game::Meta::make(1, kKindCount)), false},
        {"a man in a non-agent slot", put(image::Meta, kTreeSlot, game::Meta::make(1, Kind::Man)), false},
        {"model index beyond the table", put<uint64_t>(image::ActorModel, kTreeSlot, 1), false},
        {"owner out of range", setOwner(kActorCapacity), false},
        {"owner none", setOwner(0x00FFFFFF), true},
        {"owner with a top byte", setOwner(0x2A000005), true},
        {"stack of a kind beyond the table", editTreeInventory([](Inventory& inv) {
             inv.slots[0] = {kKindCount, 1};
         }),
         false},
        {"stack of a kind with no items", editTreeInventory([](Inventory& inv) {
             inv.slots[0] = {Kind::Wood, 0};
         }),
         false},
        {"hand names an empty stack", editTreeInventory([](Inventory& inv) { inv.setHand(3); }), false},
        {"hand names a position beyond the stacks", editTreeInventory([](Inventory& inv) { inv.setHand(9); }),
         false},
        {"wear names the arrows", editTreeInventory([](Inventory& inv) { inv.setWear(kArrowStack); }), false},
        {"agent action beyond the table",
         editManAgent([](game::Agent& a) { a.activity.tag = static_cast<game::Action>(9); }), false},
        {"talk partner out of range", editManAgent([](game::Agent& a) {
             a.activity.tag = game::Action::Talk;
             // The talk partner is checked as an actor reference: kActorCapacity + 5 is refused,
             // while a reference to the Tree's slot passes.
             a.activity.data.talk = game::ActorRef{kActorCapacity + 5};
         }),
         false},
        {"talk partner in range", editManAgent([](game::Agent& a) {
             a.activity.tag = game::Action::Talk;
             a.activity.data.talk = game::ActorRef::to(kTreeSlot);
         }),
         true},
        {"a slot not in use is not looked at",
         [](ImageFile& f) {
             // This slot is not marked in use, so its nonsense kind, model index and inventory
             // must all be skipped by the reader.
             f.put(image::Meta, kBakeActorSlot, game::Meta::make(0, 200));
             f.put<uint64_t>(image::ActorModel, kBakeActorSlot, 1000);
             f.put(image::Inv, kBakeActorSlot, Inventory{});
         },
         true},
    };
    // Runs in a fresh directory, so the relative kImagePath names only this test's file.
    InTempDir dir;
    // One arena for all plain reads: their buffer's memory is taken once.
    Arena arena = Arena::over(hugePageAllocator());
    // The marked bytes make any write by the reader change the hash, even a write of zero.
    State* s = &markedState();
    const uint64_t marked = stateHash(*s);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ImageFile f(kImageBytes);
            writeBaseImage(f);
            c.edit(f);
        }
        const Status plain = image::loadBakedAssetsBuffered(*s, arena.allocator());
        // Resetting the arena lets the next case reuse the same memory for the plain reader's
        // buffer.
        arena.reset();
        const uint64_t plain_hash = stateHash(*s);
        if (plain) {
            EXPECT_EQ(s->model_count, 1u);
            EXPECT_EQ(s->meta[kManSlot].kind(), Kind::Man);
            // vertex_bone is not part of the image, so a load must leave its marked byte in place.
            EXPECT_EQ(s->vertex_bone[0], 0x5A);  // not in the image
            s = &markedState();
        }
        const Status staged = image::loadBakedAssets(*s, pageAllocator());
        // When both readers refuse, this shows the staged reader also left the State marked. When
        // both accept, it shows they wrote the same bytes.
        EXPECT_EQ(stateHash(*s), plain_hash) << "the staged reader's State differs from the plain reader's";
        if (c.accepted) {
            ASSERT_TRUE(plain) << errorName(plain.error());
            ASSERT_TRUE(staged) << errorName(staged.error());
            // Re-marks the State so the next case starts from marked bytes; a refused case leaves
            // them marked already.
            s = &markedState();
        } else {
            ASSERT_FALSE(plain);
            ASSERT_FALSE(staged);
            EXPECT_EQ(plain.error(), Error::InvalidFile) << errorName(plain.error());
            EXPECT_EQ(staged.error(), Error::InvalidFile) << errorName(staged.error());
            // The plain reader's refusal left every byte as it was before the read.
            EXPECT_EQ(plain_hash, marked);
        }
    }
    // Releases the arena's memory and zeroes the State for later tests.
    arena.release();
    resetTestState();
}

// The gaps between regions carry nothing: an image with bytes in them loads as one without.
TEST(StateImageReader, BytesInTheGapsAreNotRead) {
    InTempDir dir;
    State& s = markedState();
    {
        ImageFile f(kImageBytes);
        writeBaseImage(f);
    }
    ASSERT_TRUE(image::loadBakedAssets(s, pageAllocator()));
    const uint64_t with_zero_gaps = stateHash(s);
    {
        ImageFile f(kImageBytes);
        writeBaseImage(f);
        // Writes 0xFF from the end of each region up to the start of the next, assuming the
        // regions are listed in file order.
        for (int r = 0; r + 1 < image::kRegionCount; ++r) {
            const uint64_t end = kRegions[r].file_offset + kRegions[r].bytes;
            const std::vector<uint8_t> ones(kRegions[r + 1].file_offset - end, 0xFF);
            EXPECT_EQ(pwrite(f.fd, ones.data(), ones.size(), static_cast<off_t>(end)), ssize_t(ones.size()));
        }
    }
    // Marks the State again so the second load starts from the same bytes as the first.
    markedState();
    ASSERT_TRUE(image::loadBakedAssets(s, pageAllocator()));
    EXPECT_EQ(stateHash(s), with_zero_gaps);
    resetTestState();
}

int openDescriptors() {
    int n = 0;
    // The iterator's own descriptor shows up in /proc/self/fd, but it does so in both counts, so
    // the comparison is not affected.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(StateImageReader, NoMemoryGivesOutOfMemoryWithTheFileClosedAndTheStateUnchanged) {
    InTempDir dir;
    {
        ImageFile f(kImageBytes);
        writeBaseImage(f);
    }
    State& s = markedState();
    const uint64_t before = stateHash(s);
    const int descriptors = openDescriptors();
    // Allocation always fails here, so the reader must report OutOfMemory after opening the file,
    // with the descriptor closed again and nothing written to the State.
    const Status r = image::loadBakedAssets(s, noMemoryAllocator());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::OutOfMemory);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(stateHash(s), before);
    resetTestState();
}

// Another process truncates the image and writes it back, and flips an in-use actor's model
// index between a valid and an invalid value, all the time the image is read. No read may crash
// or end with a State holding the invalid index; a refused read leaves the State as it was.
TEST(StateImageReader, ImageChangedWhileItIsReadNeverPutsAnUncheckedByteIntoTheState) {
    InTempDir dir;
    {
        ImageFile f(kImageBytes);
        writeBaseImage(f);
    }
    // The writer rebuilds the file from the Meta region onward, so the bytes from that offset to
    // the end are saved first.
    const uint64_t cut = kRegions[image::Meta].file_offset;
    std::vector<uint8_t> tail(kImageBytes - cut);
    {
        const int fd = open(image::kImagePath, O_RDONLY);
        ASSERT_EQ(pread(fd, tail.data(), tail.size(), static_cast<off_t>(cut)), ssize_t(tail.size()));
        close(fd);
    }
    // The child loops until the parent kills it. A failed write or truncate ends it through _exit,
    // which skips the exit handlers inherited from the test framework.
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(image::kImagePath, O_WRONLY);
        // The Tree's model index is one 8-byte word. The value 1 is invalid because the base image
        // holds only model 0.
        const off_t model_at = static_cast<off_t>(kRegions[image::ActorModel].file_offset + kTreeSlot * 8);
        for (uint64_t invalid = 1, valid = 0;;) {
            for (int flip = 0; flip < 100000; ++flip) {
                if (pwrite(fd, &invalid, 8, model_at) != 8 || pwrite(fd, &valid, 8, model_at) != 8) _exit(1);
            }
            if (ftruncate(fd, static_cast<off_t>(cut)) != 0) _exit(1);
            if (pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(cut)) != ssize_t(tail.size())) _exit(1);
        }
    }
    State* s = &markedState();
    const uint64_t marked = stateHash(*s);
    int refused = 0;
    for (int read = 0; read < 10; ++read) {
        const Status r = image::loadBakedAssets(*s, pageAllocator());
        if (r) {
            // An accepted read may only have seen the valid value 0, whatever the writer was doing
            // at the time.
            EXPECT_EQ(s->actor_model[kTreeSlot], 0u);
            s = &markedState();
        } else {
            ++refused;
            EXPECT_EQ(r.error(), Error::InvalidFile) << errorName(r.error());
            EXPECT_EQ(stateHash(*s), marked);
        }
    }
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    // A signal status shows the writer was still running when it was killed, and so never hit any
    // of its _exit(1) calls.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early";
    // The number of refused reads depends on timing, so it is recorded in the report rather than
    // asserted.
    RecordProperty("refused_reads", refused);
    resetTestState();
}

TEST(StateImageReader, MissingFileGivesFileNotFound) {
    InTempDir dir;
    const Status r = image::loadBakedAssets(zeroState(), pageAllocator());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::FileNotFound);
}

TEST(StateImageReader, FifoIsRefusedWithoutWaitingForAWriter) {
    InTempDir dir;
    // Opening a FIFO for reading without O_NONBLOCK blocks until a writer appears, so a reader
    // that opened it plainly would hang here.
    ASSERT_EQ(mkfifo(image::kImagePath, 0644), 0);
    alarm(30);  // a hang ends the test binary instead of the whole run
    const Status r = image::loadBakedAssets(zeroState(), pageAllocator());
    alarm(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidFile);
}

TEST(StateImageReader, DirectoryIsRefused) {
    InTempDir dir;
    ASSERT_EQ(mkdir(image::kImagePath, 0755), 0);
    const Status r = image::loadBakedAssets(zeroState(), pageAllocator());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidFile);
}

// A State that passes the reader's checks, with every region holding bytes of its own: region i
// filled with i + 1 where nothing is checked, small counts, valid records where they are used.
void fillValidState(State& s) {
    auto* bytes = reinterpret_cast<uint8_t*>(&s);
    for (int i = 0; i < image::kRegionCount; ++i)
        std::memset(bytes + kRegions[i].state_offset, i + 1, kRegions[i].bytes);
    s.vertex_count = 300;
    s.mesh_count = 3;
    for (uint64_t m = 0; m < 3; ++m) {
        // Three meshes of 100 vertices each cover 0 to 300 exactly, matching vertex_count.
        s.mesh_first[m] = 100 * m;
        s.mesh_len[m] = 100;
    }
    s.collider_count = 2;
    s.model_count = 2;
    for (uint64_t k = 0; k < 2; ++k) {
        model::Model& m = s.models[k];
        // Model k's level indices k + 1 stay below the mesh count of 3. Its collider k stays below
        // 2, and 16 bones is the most allowed, since 17 is refused.
        for (uint64_t& lod : m.lods) lod = k + 1;
        m.collider_count = 1;
        m.colliders[0] = k;
        m.bone_count = 16;
    }
    // Meta bytes 0x10: every slot has flags 0x10 and is not in use. Two slots are put in use.
    for (uint64_t slot : {uint64_t{7}, uint64_t{20000}}) {
        s.meta[slot] = game::Meta::make(game::Meta::kInUse, slot < kAgentCapacity ? Kind::Bee : Kind::Wood);
        // Model index 1 is valid because model_count is 2.
        s.actor_model[slot] = 1;
        s.res[slot].owner = game::ActorRef::none();
        s.inv[slot] = Inventory::empty();
    }
    // MoveLoc gives agent 7 an action inside the table, replacing the filled byte.
    s.agents[7].activity.tag = game::Action::MoveLoc;
}

TEST(StateImageReader, RoundTripRestoresTheRegionsAndSavesTheSameBytes) {
    InTempDir dir;
    State& s = zeroState();
    fillValidState(s);
    // Bytes from two regions, read before the save, to check after the load.
    const uint16_t book = s.book_image[4321];
    const float height = s.map.height.data[4096 * 100 + 7];
    ASSERT_TRUE(image::saveBakedAssets(s, pageAllocator()));
    // Keeps the first save under another name so that the second save can be compared with it.
    ASSERT_EQ(rename(image::kImagePath, "first.bin"), 0);

    resetTestState();
    // These fields lie outside the image, so the load must keep the values set here.
    s.vertex_bone[123] = 9;
    s.cursor_image[5] = 0x7FFF;
    s.actor_cursor = 20001;
    s.agent_cursor = 8;
    s.framebuffer[1000] = 0x1234;
    // A hard link gives the first save the name the reader opens, without copying it.
    ASSERT_EQ(link("first.bin", image::kImagePath), 0);
    ASSERT_TRUE(image::loadBakedAssets(s, pageAllocator()));
    EXPECT_EQ(s.vertex_count, 300u);
    EXPECT_EQ(s.models[1].colliders[0], 1u);
    EXPECT_EQ(s.meta[20000].kind(), Kind::Wood);
    EXPECT_EQ(s.agents[7].activity.tag, game::Action::MoveLoc);
    EXPECT_EQ(s.book_image[4321], book);
    // The float holds filled bytes, so its bit pattern is compared rather than its value.
    EXPECT_EQ(std::memcmp(&s.map.height.data[4096 * 100 + 7], &height, sizeof height), 0);
    EXPECT_EQ(s.vertex_bone[123], 9);
    EXPECT_EQ(s.cursor_image[5], 0x7FFF);
    EXPECT_EQ(s.actor_cursor, 20001u);
    EXPECT_EQ(s.agent_cursor, 8u);
    EXPECT_EQ(s.framebuffer[1000], 0x1234);

    ASSERT_TRUE(image::saveBakedAssets(s, pageAllocator()));
    // The two files are compared in 8 MiB chunks.
    std::vector<uint8_t> a(uint64_t{8} << 20), b(a.size());
    const int fa = open("first.bin", O_RDONLY), fb = open(image::kImagePath, O_RDONLY);
    bool same = true;
    for (uint64_t at = 0; same && at < kImageBytes; at += a.size()) {
        const ssize_t na = pread(fa, a.data(), a.size(), static_cast<off_t>(at));
        const ssize_t nb = pread(fb, b.data(), b.size(), static_cast<off_t>(at));
        // A short or failed read on either file ends the loop as a difference, so an empty or
        // missing second file can never count as the same.
        same = na == nb && na > 0 && std::memcmp(a.data(), b.data(), static_cast<size_t>(na)) == 0;
    }
    close(fa);
    close(fb);
    EXPECT_TRUE(same) << "the second save differs from the first";
    resetTestState();
}

}  // namespace
