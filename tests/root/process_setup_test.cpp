#include "root/process_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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

}  // namespace
