#include "root/process_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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
TEST(Sigpipe, AWriteToAClosedPipeFailsAndTheProcessGoesOn) {
    root::ignoreSigpipe();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

}  // namespace
