/*
 * Builds the boxed start-up summary out of whole log messages. Each logLine call fills a 512-byte
 * Line from its parts, adds a newline and hands the result to gameLog.info in one call. String
 * parts go in as they are, Int parts are right-aligned and Fix parts get fixed decimals through
 * the report append helpers. printInitReport writes the sections in a fixed order between
 * separators, with blank lines between them. Only buffer use and the actor count read the State;
 * the other sections report compile-time sizes.
 */
#include "world/report.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "game/log.h"
#include "game/state.h"

namespace report {
namespace {

void appendBytes(char* out, size_t cap, size_t* len, const char* s, size_t n) {
    // Requires *len <= cap. Bytes beyond the room are dropped, so a full buffer takes nothing more
    // and *len stops at cap.
    const size_t room = cap - *len;
    if (n > room) n = room;
    std::memcpy(out + *len, s, n);
    *len += n;
}

void appendPadded(char* out, size_t cap, size_t* len, const char* s, size_t n, int width) {
    // Writes width - n spaces before the text, so "42" at width 5 gives "   42". A width at or
    // below n, or a negative one, adds no spaces.
    for (size_t i = n; i < static_cast<size_t>(width > 0 ? width : 0); ++i) appendBytes(out, cap, len, " ", 1);
    appendBytes(out, cap, len, s, n);
}

}  // namespace

void appendInt(char* out, size_t cap, size_t* len, uint64_t v, int width) {
    // 24 bytes hold the 20 digits of the largest uint64_t, so the conversion always fits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    appendPadded(out, cap, len, buf, static_cast<size_t>(r.ptr - buf), width);
}

void appendFixed(char* out, size_t cap, size_t* len, double v, int decimals, int width) {
    // The logger writes into the unused tail of out with its own length starting at 0, and the cap
    // it gets is the remaining room. Its length is then added to *len.
    LineBuffer line{out + *len, 0, cap - *len, false};
    logAppend(line, Fixed<double>{v, decimals, width});
    *len += line.len;
}

}  // namespace report

namespace {

constexpr double kMiB = 1048576.0;

struct Int {
    uint64_t value;
    int width = 0;
};
struct Fix {
    double value;
    int decimals;
    int width = 0;
};

// One message of the summary, built in a fixed buffer and handed to the logger whole.
struct Line {
    // 512 bytes bound a message, and a longer one is cut off at the end.
    char buf[512];
    size_t len = 0;
    void put(std::string_view s) { report::appendPadded(buf, sizeof buf, &len, s.data(), s.size(), 0); }
    void put(Int i) { report::appendInt(buf, sizeof buf, &len, i.value, i.width); }
    void put(Fix f) { report::appendFixed(buf, sizeof buf, &len, f.value, f.decimals, f.width); }
};

template <class... P>
void logLine(const P&... parts) {
    Line line;
    (line.put(parts), ...);
    // Put last, so a line that fills the buffer loses its newline first.
    line.put("\n");
    gameLog.info(std::string_view(line.buf, line.len));
}

double percent(uint64_t used, uint64_t capacity) {
    // For example, 50 used of 200 gives 25, printed as 25.00.
    return static_cast<double>(used) / static_cast<double>(capacity) * 100.0;
}

// For example, 3145728 bytes gives 3, printed as 3.00.
double mib(uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

void usageLine(std::string_view label, uint64_t used, uint64_t capacity) {
    // The used count is right-aligned in 10 columns, the capacity in 12, and the percentage has
    // two decimals.
    logLine(label, Int{used, 10}, " / ", Int{capacity, 12}, " (", Fix{percent(used, capacity), 2}, "%)");
}

void memoryLine(std::string_view label, uint64_t bytes) { logLine(label, Fix{mib(bytes), 2, 10}, " MB"); }

}  // namespace

void logBlankLine() { gameLog.info("| \n"); }

void logStep5Line() { gameLog.info("| Step 5: Computing normals and shadow...\n"); }

namespace {

constexpr uint64_t kPosBytes = sizeof(State::vertex_pos);
constexpr uint64_t kNorBytes = sizeof(State::vertex_nor);
constexpr uint64_t kColBytes = sizeof(State::vertex_color);

void logStructSizes() {
    logLine("|   STRUCT SIZES");
    logLine("|      State:        ", Int{sizeof(State), 10}, " bytes (", Fix{mib(sizeof(State)), 2}, " MB)");
    logLine("|      Map:          ", Int{sizeof(map::Map), 10}, " bytes (", Fix{mib(sizeof(map::Map)), 2}, " MB)");
}

void logBufferUse(const State& s) {
    logLine("|   BUFFER UTILIZATION");
    usageLine("|      Vertices:     ", s.vertex_count, kVertexCapacity);
    usageLine("|      Meshes:       ", s.mesh_count, kMeshCapacity);
    usageLine("|      Models:       ", s.model_count, kModelCapacity);
}

uint64_t activeActors(const State& s) {
    uint64_t active = 0;
    // Counts every slot whose Meta is in use, whatever its kind.
    for (uint64_t i = 0; i < kActorCapacity; ++i) active += s.meta[i].inUse() ? 1 : 0;
    return active;
}

void logActors(uint64_t active) {
    logLine("|   ACTORS");
    usageLine("|      Active:       ", active, kActorCapacity);
    logLine("|      Available:    ", Int{kActorCapacity - active, 10});
}

void logTerrainMap() {
    logLine("|   TERRAIN MAP");
    logLine("|      Dimensions:   ", Int{map::kSide, 10}, " x ", Int{map::kSide});
    logLine("|      World size:   ", Fix{map::kWorldSize, 1, 10}, " x ", Fix{map::kWorldSize, 1});
    logLine("|      Chunks:       ", Int{map::kChunkCount, 10}, " (", Int{map::kChunkSide}, " x ",
            Int{map::kChunkSide}, " grid)");
}

void logWorkerPool() {
    logLine("|   WORKER POOL");
    logLine("|      Threads:      ", Int{kWorkerCount, 10});
}

void logBufferMemory() {
    logLine("|   BUFFER MEMORY (pre-allocated)");
    memoryLine("|      Positions:    ", kPosBytes);
    memoryLine("|      Normals:      ", kNorBytes);
    memoryLine("|      Colors:       ", kColBytes);
    Line rule;
    rule.put("|      ");
    // The rule is built in a Line of its own and passed to logLine as a single string part, which
    // then adds the newline.
    for (int i = 0; i < 29; ++i) rule.put("\u2500");
    logLine(std::string_view(rule.buf, rule.len));
    // The total is the fixed size of the three vertex arrays, not what they hold in use.
    memoryLine("|      TOTAL:        ", kPosBytes + kNorBytes + kColBytes);
}

}  // namespace

void printInitReport(const State& s) {
    logSeparator();
    logLine("|                            I N I T I A L I Z E D");
    logSeparator();
    logBlankLine();
    logStructSizes();
    logBlankLine();
    logBufferUse(s);
    const uint64_t active = activeActors(s);
    logBlankLine();
    logActors(active);
    logBlankLine();
    logTerrainMap();
    logBlankLine();
    logWorkerPool();
    logBlankLine();
    logBufferMemory();
    logBlankLine();
    logSeparator();
}
