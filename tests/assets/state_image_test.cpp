#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets/state_image.h"
#include "tests/support/no_memory.h"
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

// Whether the file holds exactly `text` (without reading a whole image written into it).
bool holdsText(const char* path, std::string_view text) {
    return fileSize(path) == text.size() && contentOf(path) == text;
}

// The image's content before a save, and whether the image still holds it.
constexpr std::string_view kOlderImage = "an older image";
bool keepsOlderImage() { return holdsText(image::kImagePath, kOlderImage); }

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
    writeText(image::kImagePath, std::string(kOlderImage));
    ASSERT_TRUE(image::saveBakedAssets(s, pageAllocator()));
    EXPECT_EQ(fileSize(image::kImagePath), kImageBytes);
    EXPECT_EQ(firstFileMismatch(image::kImagePath), -1);
    EXPECT_FALSE(fs::exists(image::kImageTempPath));
    resetTestState();
}

// Runs `save` in a child process after `prepare`, and gives back the child's result. A
// `prepare` that fails ends the child with 255, reported as the code 255; a child ended by a
// signal (a deadline's alarm) is reported as the code 254.
Status inChild(const std::function<bool()>& prepare, const std::function<Status()>& save) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!prepare()) _exit(255);
        const Status r = save();
        _exit(r ? 0 : errorCode(r.error()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 254;
    if (code == 0) return {};
    return std::unexpected(static_cast<Error>(code));
}

bool preparationFailed(const Status& r) { return !r && errorCode(r.error()) == 255; }

std::string describe(const Status& r) {
    if (r) return "success";
    return errorCode(r.error()) == 254 ? "the save did not end before its deadline" : errorName(r.error());
}

// A save that waits (for a FIFO's reader) ends its child, not the test binary; a whole save
// takes about a second.
bool withDeadline() {
    alarm(120);
    return true;
}

// Gives up root, so that file and folder permissions apply to this process.
bool dropRoot() { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }

// From here on, every `call` of this process fails with `err`; with `flag_bits`, only the calls
// whose third argument (the flags of openat) has one of those bits.
bool failSystemCall(long call, int err, uint32_t flag_bits = 0) {
    const uint32_t fail = SECCOMP_RET_ERRNO | static_cast<uint32_t>(err);
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (flag_bits != 0) {
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag_bits, 1, 0));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
    const sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Names created in (or moved into) a folder while it is watched.
class CreatedNames {
public:
    explicit CreatedNames(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreatedNames() { close(fd_); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[16384];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0) out.emplace_back(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int fd_;
};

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
         [] { return image::saveBakedAssets(testState(), noMemoryAllocator()); }, [] {}},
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
        {"a directory named like the temporary", Error::IsDir, [] { fs::create_directory(image::kImageTempPath); },
         plainSave, [] { fs::remove(image::kImageTempPath); }},
        // Last: without a system call filter it skips the test.
        {"device full", Error::NoSpaceLeft, [] {},
         [] { return inChild([] { return failSystemCall(SYS_write, ENOSPC); }, plainSave); }, [] {}},
    };
    zeroState();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir dir;
        writeText(image::kImagePath, std::string(kOlderImage));
        c.arrange();
        const Status r = c.save();
        c.restore();
        if (preparationFailed(r)) GTEST_SKIP() << "no system call filter (seccomp) in this environment";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected) << errorName(r.error());
        EXPECT_TRUE(keepsOlderImage());
        EXPECT_FALSE(fs::exists(fs::symlink_status(image::kImageTempPath))) << "temporary left behind";
    }
}

struct RefusalCase {
    const char* name;
    Error expected;
    std::function<void()> arrange;  // makes "baked.bin" in the directory
    std::function<bool()> prepare;  // in the child that saves
    std::function<void()> check;    // "baked.bin" afterwards
};

// An existing image that may not be opened for writing refuses the save before anything is
// written: no temporary appears, and the image stays as it was.
TEST(StateImage, ImageThatCannotBeWrittenRefusesTheSaveBeforeAnyTemporary) {
    // The case that may need to give up root comes last: without that, it skips the test.
    const RefusalCase cases[] = {
        {"FIFO without a reader", Error::NoDevice, [] { ASSERT_EQ(mkfifo(image::kImagePath, 0666), 0); },
         [] { return true; }, [] { EXPECT_TRUE(fs::is_fifo(image::kImagePath)); }},
        {"directory", Error::IsDir,
         [] {
             fs::create_directory(image::kImagePath);
             writeText("baked.bin/inside", "kept");
         },
         [] { return true; }, [] { EXPECT_EQ(contentOf("baked.bin/inside"), "kept"); }},
        {"write-protected image, in a folder the saver may write", Error::AccessDenied,
         [] {
             writeText(image::kImagePath, std::string(kOlderImage));
             fs::permissions(image::kImagePath,
                             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             fs::permissions(".", fs::perms::all);
         },
         dropRoot, [] { EXPECT_TRUE(keepsOlderImage()); }},
    };
    zeroState();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir dir;
        c.arrange();
        CreatedNames created(dir.path());
        alarm(60);  // a save that waits for the FIFO's reader ends the test binary, not the run
        const Status r = inChild(c.prepare, plainSave);
        alarm(0);
        if (preparationFailed(r))
            GTEST_SKIP() << "running as root and cannot give up root to meet the permissions";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected) << errorName(r.error());
        const std::vector<std::string> names = created.names();
        EXPECT_TRUE(names.empty()) << "a file was created: " << names.front();
        c.check();
    }
}

struct SyncCase {
    const char* name;
    std::function<bool()> fail;
    bool new_image_stays;
};

// The temporary is synced before the rename: when that sync fails, the older image is still
// there. The folder is synced after it: when that fails, the new image is.
TEST(StateImage, TemporarySyncedBeforeTheRenameAndFolderAfterIt) {
    const SyncCase cases[] = {
        {"the temporary cannot be synced", [] { return failSystemCall(SYS_fsync, EIO); }, false},
        {"the folder cannot be opened to sync it", [] { return failSystemCall(SYS_openat, EIO, O_DIRECTORY); },
         true},
    };
    stateWithRegionBytes();
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir dir;
        writeText(image::kImagePath, std::string(kOlderImage));
        const Status r = inChild(c.fail, plainSave);
        if (preparationFailed(r)) GTEST_SKIP() << "no system call filter (seccomp) in this environment";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::InputOutput) << errorName(r.error());
        if (c.new_image_stays) {
            EXPECT_EQ(firstFileMismatch(image::kImagePath), -1);
        } else {
            EXPECT_TRUE(keepsOlderImage());
        }
        EXPECT_FALSE(fs::exists(image::kImageTempPath));
    }
    resetTestState();
}

constexpr std::string_view kOtherFile = "another file's bytes";

struct TemporaryCase {
    const char* name;
    std::function<void(const TempDir& outside)> arrange;  // puts something at "baked.bin.tmp"
    std::function<void(const TempDir& outside)> check;    // what that pointed to, after the save
};

// Whatever holds the temporary's name is replaced, never opened, followed or written through:
// the save ends, and the image is a regular file holding exactly the composed bytes.
TEST(StateImage, AnythingNamedLikeTheTemporaryIsReplacedNotWrittenThrough) {
    const TemporaryCase cases[] = {
        {"FIFO without a reader", [](const TempDir&) { ASSERT_EQ(mkfifo(image::kImageTempPath, 0666), 0); },
         [](const TempDir&) {}},
        {"symbolic link to a file outside the folder",
         [](const TempDir& outside) {
             writeText(outside.file("target").c_str(), std::string(kOtherFile));
             fs::create_symlink(outside.file("target"), image::kImageTempPath);
         },
         [](const TempDir& outside) { EXPECT_TRUE(holdsText(outside.file("target").c_str(), kOtherFile)); }},
        {"hard link of another file",
         [](const TempDir&) {
             writeText("other.bin", std::string(kOtherFile));
             ASSERT_EQ(link("other.bin", image::kImageTempPath), 0);
         },
         [](const TempDir&) { EXPECT_TRUE(holdsText("other.bin", kOtherFile)); }},
    };
    stateWithRegionBytes();
    for (const TemporaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir dir;
        const TempDir outside;
        writeText(image::kImagePath, std::string(kOlderImage));
        c.arrange(outside);
        const Status r = inChild(withDeadline, plainSave);
        if (!r) {
            ADD_FAILURE() << describe(r);
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(image::kImagePath)));
        EXPECT_EQ(firstFileMismatch(image::kImagePath), -1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(image::kImageTempPath)));
        c.check(outside);
    }
    resetTestState();
}

std::string octal(mode_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits));
    return text;
}

struct ModeCase {
    const char* name;
    std::optional<mode_t> image_bits;  // of the image the save replaces; none: no image yet
    mode_t mask;                       // the process's file-creation mask during the save
    mode_t expected;
};

TEST(StateImage, SavedImageKeepsThePermissionBitsOfTheImageItReplaces) {
    const ModeCase cases[] = {
        {"an image only its owner may read", 0600, 022, 0600},
        {"an image everyone may write, under a mask that would forbid it", 0666, 022, 0666},
        {"no image yet: the create's bits less the mask", std::nullopt, 027, 0640},
    };
    zeroState();
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir dir;
        if (c.image_bits) {
            writeText(image::kImagePath, std::string(kOlderImage));
            ASSERT_EQ(chmod(image::kImagePath, *c.image_bits), 0);
        }
        const mode_t old_mask = umask(c.mask);
        const Status r = plainSave();
        umask(old_mask);
        ASSERT_TRUE(r) << errorName(r.error());
        struct stat st;
        ASSERT_EQ(stat(image::kImagePath, &st), 0);
        EXPECT_EQ(octal(st.st_mode & 07777), octal(c.expected));
    }
}

TEST(StateImage, NoWritePermissionGivesAccessDeniedAndCreatesNothing) {
    InTempDir dir;
    zeroState();
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const Status r = inChild(dropRoot, plainSave);
    if (preparationFailed(r)) GTEST_SKIP() << "running as root and cannot give up root to meet the permissions";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::AccessDenied);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
