#include "root/process_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t unlimited = RLIM_INFINITY;

TEST(StackLimit, RaisedToSixteenMebibytesNeverAboveHardNeverLowered) {
  struct Case {
    uint64_t soft, hard, want;
  };
  const Case cases[] = {
      {8 * MiB, unlimited, 16 * MiB}, {8 * MiB, 10 * MiB, 10 * MiB},
      {64 * MiB, unlimited, 64 * MiB}, {16 * MiB, unlimited, 16 * MiB},
      {unlimited, unlimited, unlimited}, {8 * MiB, 8 * MiB, 8 * MiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(root::stackSoftLimit(c.soft, c.hard), c.want) << c.soft << " " << c.hard;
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
