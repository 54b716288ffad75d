#pragma once
// What the process needs before the game is created.
#include <cstdint>

namespace root {

inline constexpr uint64_t kStackTarget = 16ull * 1024 * 1024;

// The soft stack limit to set for (soft, hard): raised to min(16 MiB, hard), never lowered.
uint64_t stackSoftLimit(uint64_t soft, uint64_t hard);

// Both ignore their failures.
void raiseStackLimit();
// A write to a pipe without a reader, or past the file size limit, then fails (EPIPE, EFBIG)
// instead of its signal (SIGPIPE, SIGXFSZ) ending the process.
void ignoreWriteSignals();

}  // namespace root
