#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assets/state_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_state.h"

namespace {

namespace fs = std::filesystem;
using image::kImageBytes;
using image::kRegions;

constexpr uint8_t kOutsideByte = 0xEE;

// The test State, zero-filled; images copy all of it, so it is given huge pages.
State& zeroState() {
    State& s = resetTestState();
    adviseHugePages(&s, sizeof(State));
    return s;
}

// Region i of the State filled with the byte i + 1, every other byte of the State with 0xEE.
State& stateWithRegionBytes() {
    State& s = zeroState();
    auto* bytes = reinterpret_cast<uint8_t*>(&s);
    std::memset(bytes, kOutsideByte, sizeof(State));
    for (int i = 0; i < image::kRegionCount; ++i)
        std::memset(bytes + kRegions[i].state_offset, i + 1, kRegions[i].bytes);
    return s;
}

// The byte the image must hold at `at`: its region's number, or 0 in a gap.
uint8_t expectedByte(uint64_t at) {
    for (int i = 0; i < image::kRegionCount; ++i) {
        if (at >= kRegions[i].file_offset && at < kRegions[i].file_offset + kRegions[i].bytes) return i + 1;
    }
    return 0;
}

// First offset in [from, from + len) of `data` (which starts at file offset `from`) whose byte
// differs from the layout's; -1 when all match. Runs of one region are compared at once.
int64_t firstMismatch(const uint8_t* data, uint64_t from, uint64_t len) {
    uint64_t at = from;
    while (at < from + len) {
        const uint8_t want = expectedByte(at);
        uint64_t run_end = from + len;
        for (const image::Region& r : kRegions) {
            if (r.file_offset > at && r.file_offset < run_end) run_end = r.file_offset;
            const uint64_t end = r.file_offset + r.bytes;
            if (end > at && end < run_end) run_end = end;
        }
        for (; at < run_end; ++at) {
            if (data[at - from] != want) return static_cast<int64_t>(at);
        }
    }
    return -1;
}

uint64_t fileSize(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Compares the file with the layout of stateWithRegionBytes, a few MiB at a time.
int64_t firstFileMismatch(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> chunk(uint64_t{8} << 20);
    for (uint64_t at = 0; at < kImageBytes;) {
        const uint64_t n = std::min<uint64_t>(chunk.size(), kImageBytes - at);
        if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n)))
            return static_cast<int64_t>(at);
        if (const int64_t bad = firstMismatch(chunk.data(), at, n); bad >= 0) return bad;
        at += n;
    }
    return -1;
}

std::string contentOf(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(StateImage, GapsAreTheOnlyBytesOutsideTheRegions) {
    uint64_t regions = 0;
    for (const image::Region& r : kRegions) regions += r.bytes;
    EXPECT_EQ(kImageBytes - regions, 8u + 12u + 8u + 8u + 8u);
    EXPECT_EQ(kRegions[image::Map].file_offset, 26037408u);
    EXPECT_EQ(kRegions[image::Inv].file_offset + kRegions[image::Inv].bytes, 262542272u);
}

TEST(StateImage, ComposeLaysEveryRegionAtItsOffsetAndZeroesTheGaps) {
    const State& s = stateWithRegionBytes();
    Allocator pages = pageAllocator();
    auto* out = static_cast<uint8_t*>(pages.alloc(kImageBytes, 16));
    adviseHugePages(out, kImageBytes);
    std::memset(out, 0xCC, kImageBytes);
    image::composeImage(s, out);
    EXPECT_EQ(firstMismatch(out, 0, kImageBytes), -1);
    pages.free(out, kImageBytes);
    resetTestState();
}

TEST(StateImage, SaveReplacesTheImageWithExactlyTheLayout) {
    InTempDir dir;
    const State& s = stateWithRegionBytes();
    writeText(image::kImagePath, "an older image");
    ASSERT_TRUE(image::saveBakedAssets(s, pageAllocator()));
    EXPECT_EQ(fileSize(image::kImagePath), kImageBytes);
    EXPECT_EQ(firstFileMismatch(image::kImagePath), -1);
    EXPECT_FALSE(fs::exists(image::kImageTempPath));
    resetTestState();
}

void* noMemory(void*, size_t, size_t) { return nullptr; }
bool noResize(void*, void*, size_t, size_t) { return false; }
void noFree(void*, void*, size_t) {}
constexpr AllocatorVTable kNoMemory{noMemory, noResize, noFree};

// Runs `save` in a child that has given up root, so the directory's permissions apply.
Status saveWithoutRoot() {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        const Status r = image::saveBakedAssets(testState(), pageAllocator());
        _exit(r ? 0 : errorCode(r.error()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 254;
    if (code == 0) return {};
    return std::unexpected(static_cast<Error>(code));
}

struct FailureCase {
    const char* name;
    Error expected;
    std::function<void()> arrange;  // in the directory, after the older image is written
    std::function<Status()> save;
    std::function<void()> restore;
};

Status plainSave() { return image::saveBakedAssets(testState(), pageAllocator()); }

TEST(StateImage, FailedSaveKeepsTheOlderImageAndLeavesNoTemporary) {
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    const FailureCase cases[] = {
        {"no memory for the buffer", Error::OutOfMemory, [] {},
         [] {
             return image::saveBakedAssets(testState(), Allocator{nullptr, &kNoMemory});
         },
         [] {}},
        {"file size limit cuts the writes short", Error::FileTooBig,
         [&old_limit] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit small = old_limit;
             small.rlim_cur = uint64_t{1} << 20;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         plainSave,
         [&old_limit] {
             setrlimit(RLIMIT_FSIZE, &old_limit);
             signal(SIGXFSZ, SIG_DFL);
         }},
        {"device full", Error::NoSpaceLeft, [] { fs::create_symlink("/dev/full", image::kImageTempPath); },
         plainSave, [] {}},
        {"a directory named like the temporary", Error::IsDir, [] { fs::create_directory(image::kImageTempPath); },
         plainSave, [] { fs::remove(image::kImageTempPath); }},
    };
    zeroState();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir dir;
        writeText(image::kImagePath, "an older image");
        c.arrange();
        const Status r = c.save();
        c.restore();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected) << errorName(r.error());
        EXPECT_EQ(contentOf(image::kImagePath), "an older image");
        EXPECT_FALSE(fs::exists(fs::symlink_status(image::kImageTempPath))) << "temporary left behind";
    }
}

TEST(StateImage, DirectoryNamedLikeTheImageIsNotReplaced) {
    InTempDir dir;
    zeroState();
    fs::create_directory(image::kImagePath);
    writeText("baked.bin/inside", "kept");
    const Status r = image::saveBakedAssets(testState(), pageAllocator());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::IsDir);
    EXPECT_EQ(contentOf("baked.bin/inside"), "kept");
    EXPECT_FALSE(fs::exists(image::kImageTempPath));
}

TEST(StateImage, NoWritePermissionGivesAccessDeniedAndCreatesNothing) {
    InTempDir dir;
    zeroState();
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const Status r = geteuid() == 0 ? saveWithoutRoot() : plainSave();
    if (!r && errorCode(r.error()) == 255) GTEST_SKIP() << "running as root and cannot drop privileges";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::AccessDenied);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
