#pragma once
// The boxed summary printed at the end of start-up, and the small fixed log lines around it.
#include <cstddef>
#include <cstdint>

struct State;

namespace report {

// Text helpers of the summary, exposed for tests. Each appends to out (capacity cap) at *len and
// never writes past cap.
// Unsigned decimal right-aligned in `width` characters; a longer number is written whole.
void appendInt(char* out, size_t cap, size_t* len, uint64_t v, int width);
// Exactly `decimals` digits after the point, taken from the shortest decimal form of v and
// rounded half up at the last kept digit; right-aligned in `width` characters.
void appendFixed(char* out, size_t cap, size_t* len, double v, int decimals, int width);

}  // namespace report

void logBlankLine();
void logStep5Line();
void printInitReport(const State& s);
