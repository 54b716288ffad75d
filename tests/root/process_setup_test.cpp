#include "root/process_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "assets/state_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_state.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kUnlimited = RLIM_INFINITY;

TEST(StackLimit, RaisedToSixteenMebibytesNeverAboveHardNeverLowered) {
    struct Case {
        uint64_t soft, hard, want;
    };
    const Case cases[] = {
        {8 * kMiB, kUnlimited, 16 * kMiB},    {8 * kMiB, 10 * kMiB, 10 * kMiB},
        {64 * kMiB, kUnlimited, 64 * kMiB},   {16 * kMiB, kUnlimited, 16 * kMiB},
        {kUnlimited, kUnlimited, kUnlimited}, {8 * kMiB, 8 * kMiB, 8 * kMiB},
    };
    for (const Case& c : cases) EXPECT_EQ(root::stackSoftLimit(c.soft, c.hard), c.want) << c.soft << " " << c.hard;
}

// A write to a pipe whose reader has gone fails with EPIPE instead of ending the process.
TEST(WriteSignals, AWriteToAClosedPipeFailsAndTheProcessGoesOn) {
    root::ignoreWriteSignals();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

std::string contentOf(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A save of the state image past the file size limit fails with FileTooBig instead of ending the
// process: the temporary goes and the older image stays byte for byte. The limit and the
// signal setup stay in the child that saves.
TEST(WriteSignals, ASavePastTheFileSizeLimitFailsAndKeepsTheOlderImage) {
    InTempDir dir;
    const std::string older = "an older image";
    std::ofstream(image::kImagePath, std::ios::binary) << older;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        root::ignoreWriteSignals();
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(255);
        limit.rlim_cur = uint64_t{1} << 20;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(255);
        const Status r = image::saveBakedAssets(testState(), pageAllocator());
        _exit(r ? 0 : errorCode(r.error()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the saving process was ended by " << strsignal(WTERMSIG(status));
    const int code = WEXITSTATUS(status);
    ASSERT_NE(code, 255) << "the file size limit could not be set";
    EXPECT_EQ(code, errorCode(Error::FileTooBig)) << (code == 0 ? "saved" : errorName(static_cast<Error>(code)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(image::kImageTempPath)))
        << "temporary left behind";
    EXPECT_EQ(contentOf(image::kImagePath), older);
}

}  // namespace
