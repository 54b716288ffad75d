/*
 * Adjusts the stack limit and write-signal handling before the game starts, returning quietly on
 * any failure.
 */
#include "root/process_setup.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

namespace root {
namespace {

void doNothing(int) {}

}  // namespace

uint64_t stackSoftLimit(uint64_t soft, uint64_t hard) {
    // With soft 8 MiB and hard 4 MiB, min gives 4 MiB, so soft stays 8 MiB.
    uint64_t target = std::min(kStackTarget, hard);
    return target > soft ? target : soft;
}

void raiseStackLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
    uint64_t soft = stackSoftLimit(limit.rlim_cur, limit.rlim_max);
    if (soft == limit.rlim_cur) return;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_STACK, &limit);
}

void ignoreWriteSignals() {
    struct sigaction action {};
    // This is an empty handler rather than SIG_IGN; either way the signal no longer ends the
    // process and the write returns its error.
    action.sa_handler = doNothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace root
