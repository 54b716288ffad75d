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
    const size_t room = cap - *len;
    if (n > room) n = room;
    std::memcpy(out + *len, s, n);
    *len += n;
}

void appendPadded(char* out, size_t cap, size_t* len, const char* s, size_t n, int width) {
    for (size_t i = n; i < static_cast<size_t>(width > 0 ? width : 0); ++i) appendBytes(out, cap, len, " ", 1);
    appendBytes(out, cap, len, s, n);
}

// Rounds the plain decimal text `digits` (no sign, optional point) half up to `decimals`
// digits after the point and writes the result to `res`; returns its length.
size_t roundDecimalText(std::string_view text, int decimals, char* res) {
    const size_t point = text.find('.');
    const std::string_view whole = point == std::string_view::npos ? text : text.substr(0, point);
    const std::string_view frac = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // Kept digits: the whole part, then exactly `decimals` fraction digits (zero-padded).
    char kept[400];
    size_t n = 0;
    for (char c : whole) kept[n++] = c;
    for (int i = 0; i < decimals; ++i) kept[n++] = static_cast<size_t>(i) < frac.size() ? frac[i] : '0';
    const bool round_up = static_cast<size_t>(decimals) < frac.size() && frac[decimals] >= '5';
    size_t carry_digit = 0;  // 1 when the carry runs out of the top digit
    if (round_up) {
        size_t i = n;
        while (i > 0) {
            --i;
            if (kept[i] == '9') {
                kept[i] = '0';
                continue;
            }
            ++kept[i];
            break;
        }
        if (i == 0 && kept[0] == '0') carry_digit = 1;
    }
    size_t r = 0;
    if (carry_digit) res[r++] = '1';
    const size_t whole_len = whole.size();
    for (size_t i = 0; i < whole_len; ++i) res[r++] = kept[i];
    if (decimals > 0) {
        res[r++] = '.';
        for (size_t i = whole_len; i < n; ++i) res[r++] = kept[i];
    }
    return r;
}

}  // namespace

void appendInt(char* out, size_t cap, size_t* len, uint64_t v, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    appendPadded(out, cap, len, buf, static_cast<size_t>(r.ptr - buf), width);
}

void appendFixed(char* out, size_t cap, size_t* len, double v, int decimals, int width) {
    char text[400];
    char res[420];
    size_t r = 0;
    if (std::signbit(v) && v != 0.0) {
        res[r++] = '-';
        v = -v;
    }
    const auto tc = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    const std::string_view digits(text, static_cast<size_t>(tc.ptr - text));
    if (digits.find_first_not_of("0123456789.") != std::string_view::npos) {
        std::memcpy(res + r, digits.data(), digits.size());  // inf or nan: nothing to round
        r += digits.size();
    } else {
        r += roundDecimalText(digits, decimals, res + r);
    }
    appendPadded(out, cap, len, res, r, width);
}

}  // namespace report

namespace {

constexpr double kMiB = 1048576.0;

// One message of the summary: built in a fixed buffer, then handed to the logger whole.
struct Line {
    char buf[512];
    size_t len = 0;
    Line& text(std::string_view s) {
        report::appendPadded(buf, sizeof buf, &len, s.data(), s.size(), 0);
        return *this;
    }
    Line& num(uint64_t v, int width = 0) {
        report::appendInt(buf, sizeof buf, &len, v, width);
        return *this;
    }
    Line& fix(double v, int decimals, int width = 0) {
        report::appendFixed(buf, sizeof buf, &len, v, decimals, width);
        return *this;
    }
    void log() {
        text("\n");
        gameLog.info(std::string_view(buf, len));
    }
};

double percent(uint64_t used, uint64_t capacity) {
    return static_cast<double>(used) / static_cast<double>(capacity) * 100.0;
}

void usageLine(std::string_view label, uint64_t used, uint64_t capacity) {
    Line().text(label).num(used, 10).text(" / ").num(capacity, 12).text(" (").fix(percent(used, capacity), 2).text("%)").log();
}

void memoryLine(std::string_view label, uint64_t bytes) {
    Line().text(label).fix(static_cast<double>(bytes) / kMiB, 2, 10).text(" MB").log();
}

}  // namespace

void logBlankLine() { gameLog.info("| \n"); }

void logStep5Line() { gameLog.info("| Step 5: Computing normals and shadow...\n"); }

void printInitReport(const State& s) {
    constexpr uint64_t kSlots = std::size(decltype(State::meta){});
    constexpr uint64_t kMapSide = 4096;
    constexpr uint64_t kChunkSide = 128;
    constexpr double kWorldSize = 8192.0;
    constexpr uint64_t kThreads = 8;
    constexpr uint64_t kPosBytes = sizeof(s.vertex_pos);
    constexpr uint64_t kNorBytes = sizeof(s.vertex_nor);
    constexpr uint64_t kColBytes = sizeof(s.vertex_color);

    logSeparator();
    Line().text("|                            I N I T I A L I Z E D").log();
    logSeparator();
    logBlankLine();
    Line().text("|   STRUCT SIZES").log();
    Line().text("|      State:        ").num(sizeof(State), 10).text(" bytes (").fix(sizeof(State) / kMiB, 2).text(" MB)").log();
    Line().text("|      Map:          ").num(sizeof(s.map), 10).text(" bytes (").fix(sizeof(s.map) / kMiB, 2).text(" MB)").log();
    logBlankLine();
    Line().text("|   BUFFER UTILIZATION").log();
    usageLine("|      Vertices:     ", s.vertex_count, std::size(s.vertex_pos));
    usageLine("|      Meshes:       ", s.mesh_count, std::size(s.mesh_first));
    usageLine("|      Models:       ", s.model_count, std::size(s.models));
    uint64_t active = 0;
    for (uint64_t i = 0; i < kSlots; ++i) active += s.meta[i].inUse() ? 1 : 0;
    logBlankLine();
    Line().text("|   ACTORS").log();
    usageLine("|      Active:       ", active, kSlots);
    Line().text("|      Available:    ").num(kSlots - active, 10).log();
    logBlankLine();
    Line().text("|   TERRAIN MAP").log();
    Line().text("|      Dimensions:   ").num(kMapSide, 10).text(" x ").num(kMapSide).log();
    Line().text("|      World size:   ").fix(kWorldSize, 1, 10).text(" x ").fix(kWorldSize, 1).log();
    Line().text("|      Chunks:       ").num(kChunkSide * kChunkSide, 10).text(" (").num(kChunkSide).text(" x ").num(kChunkSide).text(" grid)").log();
    logBlankLine();
    Line().text("|   WORKER POOL").log();
    Line().text("|      Threads:      ").num(kThreads, 10).log();
    logBlankLine();
    Line().text("|   BUFFER MEMORY (pre-allocated)").log();
    memoryLine("|      Positions:    ", kPosBytes);
    memoryLine("|      Normals:      ", kNorBytes);
    memoryLine("|      Colors:       ", kColBytes);
    Line rule;
    rule.text("|      ");
    for (int i = 0; i < 29; ++i) rule.text("\u2500");
    rule.log();
    memoryLine("|      TOTAL:        ", kPosBytes + kNorBytes + kColBytes);
    logBlankLine();
    logSeparator();
}
