/*
 * Builds log lines and writes them out. Typed values are appended into a bounded line buffer.
 * Floating-point values are printed as the shortest round-trip digits in plain decimal, or rounded
 * to fixed decimals. Each Logger stamps lines with a level word and the milliseconds since its
 * previous line. On commit, a line goes into a rolling history under one mutex, then to the file
 * descriptor in chunks under another.
 */
#include "game/log.h"

#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

// constinit makes both loggers ready before any dynamic initialization, so they can log from the
// very first code that runs.
constinit Logger gameLog;
constinit Logger rootLog;

void LineBuffer::put(std::string_view text) {
    // Appends are all-or-nothing, and the overflow flag is sticky. Once a piece does not fit,
    // every later piece of the line is dropped too, so no text after a gap is ever kept. Comparing
    // against cap - len avoids overflowing len + size.
    if (overflow || text.size() > cap - len) {
        overflow = true;
        return;
    }
    std::memcpy(data + len, text.data(), text.size());
    len += text.size();
}

void LineBuffer::putRepeated(char c, size_t count) {
    if (overflow || count > cap - len) {
        overflow = true;
        return;
    }
    std::memset(data + len, c, count);
    len += count;
}

void logAppend(LineBuffer& out, std::string_view text) { out.put(text); }

void logAppend(LineBuffer& out, const char* text) {
    out.put(text ? std::string_view(text) : std::string_view("null"));
}

void logAppend(LineBuffer& out, char c) { out.put(std::string_view(&c, 1)); }

void logAppend(LineBuffer& out, bool b) { out.put(b ? "true" : "false"); }

template <class T>
static void appendInteger(LineBuffer& out, T v, int base) {
    // 24 bytes fits any 64-bit value: 20 digits plus a sign in base 10, or 16 digits in base 16.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v, base);
    out.put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void logAppendSigned(LineBuffer& out, int64_t v) { appendInteger(out, v, 10); }
void logAppendUnsigned(LineBuffer& out, uint64_t v) { appendInteger(out, v, 10); }

namespace {

// Room for the plain decimal text of any double: 309 integer digits, or "0." and 323 zeros
// before the last digit of the smallest subnormal.
constexpr size_t kPlainMax = 400;

// The shortest round-trip digits of a finite value and the power of ten of the first one.
struct Digits {
    bool negative;
    char digits[32];
    size_t count;
    int exponent;
};

// False for infinities and NaN, whose text `special` then holds.
template <class F>
bool shortestDigits(F v, Digits& out, std::string_view& special, char (&sci)[64]) {
    // With no precision given, scientific to_chars writes the shortest round-trip digits. For
    // example, 0.125 gives "1.25e-01", so the digits become "125" with exponent -1. Text without
    // an 'e' can only be inf or nan.
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
    size_t e = text.find('e');
    if (e == std::string_view::npos) {
        special = text;
        return false;
    }
    out.negative = text[0] == '-';
    out.count = 0;
    for (size_t i = out.negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.') out.digits[out.count++] = text[i];
    // A '+' is skipped before parsing, but a '-' is kept, because from_chars accepts a leading
    // minus for integers.
    size_t exp_at = e + (text[e + 1] == '+' ? 2 : 1);
    out.exponent = 0;
    std::from_chars(text.data() + exp_at, text.data() + text.size(), out.exponent);
    return true;
}

// The digits in plain decimal: zeros fill up to the point or between the point and the digits.
size_t writePlain(const Digits& d, char* out) {
    size_t n = 0;
    if (d.negative) out[n++] = '-';
    // With digits "5" and exponent -3, two zeros follow "0.", giving 0.005. With exponent -1 no
    // zeros are added, so "125" becomes 0.125.
    if (d.exponent < 0) {  // 0.000ddd
        out[n++] = '0';
        out[n++] = '.';
        for (int i = -1; i > d.exponent; --i) out[n++] = '0';
        std::memcpy(out + n, d.digits, d.count);
        return n + d.count;
    }
    // With digits "125", exponent 3 pads to 1250 and exponent 1 gives 12.5. Zero comes in as
    // digits "0" with exponent 0 and prints as "0", or "-0" when negative.
    size_t whole = static_cast<size_t>(d.exponent) + 1;
    for (size_t i = 0; i < whole; ++i) out[n++] = i < d.count ? d.digits[i] : '0';
    if (d.count > whole) {
        out[n++] = '.';
        std::memcpy(out + n, d.digits + whole, d.count - whole);
        n += d.count - whole;
    }
    return n;
}

// The fewest significant digits that read back as the same value of type F, written in plain
// decimal: 3e10f prints as 30000000000, not as its exact value 30000001024. Infinities and NaN
// print as "inf" and "nan".
template <class F>
size_t plainShortest(F v, char (&out)[kPlainMax]) {
    char sci[64];
    Digits d;
    std::string_view special;
    if (shortestDigits(v, d, special, sci)) return writePlain(d, out);
    std::memcpy(out, special.data(), special.size());
    return special.size();
}

template <class F>
void appendShortest(LineBuffer& out, F v) {
    char buf[kPlainMax];
    out.put(std::string_view(buf, plainShortest(v, buf)));
}

}  // namespace

void logAppend(LineBuffer& out, float v) { appendShortest(out, v); }
void logAppend(LineBuffer& out, double v) { appendShortest(out, v); }

// Prints in the form "{ 1, 2.5, 0 }", with each component in shortest form.
void logAppend(LineBuffer& out, const Vec3& v) {
    out.put("{ ");
    logAppend(out, v.x);
    out.put(", ");
    logAppend(out, v.y);
    out.put(", ");
    logAppend(out, v.z);
    out.put(" }");
}

// Prints the error's name after "error.", for example error.OutOfMemory.
void logAppend(LineBuffer& out, Error e) {
    out.put("error.");
    out.put(errorName(e));
}

namespace {

// Keeps `decimals` digits after the point of the plain decimal text `digits` (no sign),
// rounding half up on the dropped digits; writes the result to `out` and returns its length.
size_t roundDecimalText(std::string_view digits, int decimals, char* out) {
    size_t point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view frac = point == std::string_view::npos ? "" : digits.substr(point + 1);
    size_t keep = static_cast<size_t>(decimals);
    // out[0] stays free for a carry out of the top digit.
    size_t n = 1;
    for (char c : whole) out[n++] = c;
    for (size_t i = 0; i < keep; ++i) out[n++] = i < frac.size() ? frac[i] : '0';
    // Only the first dropped digit is looked at, and the rounding works on the shortest text, not
    // on the exact binary value. So 2.675 rounds to 2.68, and 0.1449 at two decimals becomes 0.14.
    bool round_up = keep < frac.size() && frac[keep] >= '5';
    for (size_t i = n; round_up && i > 1; --i) {
        round_up = out[i - 1] == '9';
        out[i - 1] = round_up ? '0' : static_cast<char>(out[i - 1] + 1);
    }
    // When the carry runs past the top digit, out[0] takes the 1. For example, "9.95" at one
    // decimal becomes 1,0,0, and inserting the point gives "10.0". whole_end is still correct
    // because the new digit sits before index 1. At zero decimals no point is written, so "2.5"
    // becomes "3".
    size_t start = round_up ? 0 : 1;
    if (round_up) out[0] = '1';
    size_t whole_end = 1 + whole.size();
    if (keep > 0) {
        std::memmove(out + whole_end + 1, out + whole_end, keep);
        out[whole_end] = '.';
        ++n;
    }
    std::memmove(out, out + start, n - start);
    return n - start;
}

template <class F>
void appendFixed(LineBuffer& out, Fixed<F> f) {
    char shortest[kPlainMax];
    char text[kPlainMax + 80];
    // A decimal count outside 0..64 marks the whole line as overflowed instead of printing
    // anything. That range, together with the sign and a possible carry digit, is what the 80
    // spare bytes of `text` allow for.
    if (f.decimals < 0 || f.decimals > 64) {
        out.overflow = true;
        return;
    }
    size_t len = 0;
    F magnitude = f.value;
    // signbit also catches -0.0, which prints as "-0.00". Rounding is done on the magnitude, so
    // halves round away from zero for negative values too.
    if (std::signbit(f.value)) {
        text[len++] = '-';
        magnitude = -f.value;
    }
    std::string_view digits(shortest, plainShortest(magnitude, shortest));
    if (!std::isfinite(f.value)) {
        std::memcpy(text + len, digits.data(), digits.size());
        len += digits.size();
    } else {
        len += roundDecimalText(digits, f.decimals, text + len);
    }
    // Padding goes on the left and counts the sign. For example, width 8 and "3.14" give four
    // spaces.
    if (f.width > 0 && static_cast<size_t>(f.width) > len)
        out.putRepeated(' ', static_cast<size_t>(f.width) - len);
    out.put(std::string_view(text, len));
}

}  // namespace

void logAppend(LineBuffer& out, Fixed<float> f) { appendFixed(out, f); }
void logAppend(LineBuffer& out, Fixed<double> f) { appendFixed(out, f); }

void logAppend(LineBuffer& out, Hex h) { appendInteger(out, h.value, 16); }

static int64_t realtimeMs() {
    timespec ts;
    // A failed clock read yields 0.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t Logger::takeDelta() {
    int64_t now = clock_ ? clock_() : realtimeMs();
    // Exchange makes each line's delta run from whichever line, on any thread, took its time last.
    // The subtraction is done in unsigned arithmetic so that wrapping is defined. A clock that
    // moved backwards gives a negative delta.
    int64_t previous = last_log_ms_.exchange(now, std::memory_order_relaxed);
    return static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(previous));
}

void Logger::writePrefix(LineBuffer& line, LogLevel level, int64_t delta) {
    static constexpr std::string_view kWords[] = {"error", "warning", "info", "debug"};
    // The level indexes the word table directly, so a level value must be 0 to 3.
    std::string_view word = kWords[static_cast<uint8_t>(level)];
    line.put(word);
    line.putRepeated(' ', 7 - word.size());
    line.put("|");

    char buf[24];
    buf[0] = delta < 0 ? '-' : '+';
    uint64_t magnitude = delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
    auto res = std::to_chars(buf + 1, buf + sizeof buf, magnitude);
    size_t n = static_cast<size_t>(res.ptr - buf);
    line.put(std::string_view(buf, n));
    // "warning" is the longest word at 7 columns. The signed delta is padded to 5 characters, so a
    // delta of 12 produces "error  |+12  ".
    if (n < 5) line.putRepeated(' ', 5 - n);
}

void Logger::commit(const char* line, size_t len) {
    history_lock_.lock();
    // The history holds only the last kLogHistorySize bytes written. Older bytes shift out at the
    // front, and a line longer than the whole history keeps only its tail.
    if (len >= kLogHistorySize) {
        std::memcpy(history_, line + (len - kLogHistorySize), kLogHistorySize);
    } else {
        std::memmove(history_, history_ + len, kLogHistorySize - len);
        std::memcpy(history_ + (kLogHistorySize - len), line, len);
    }
    history_lock_.unlock();

    // The output lock keeps the chunks of one line from interleaving with another line's chunks on
    // the descriptor.
    output_lock_.lock();
    size_t done = 0;
    while (done < len) {
        size_t chunk = len - done < kLogOutputChunk ? len - done : kLogOutputChunk;
        ssize_t n = ::write(fd_, line + done, chunk);
        // A write interrupted by a signal is retried. Any other error, or a zero-length write,
        // drops the rest of the line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    output_lock_.unlock();
}

void logSeparator() {
    static constexpr std::string_view kBar = "\xE2\x95\x90";  // U+2550
    // The buffer is sized exactly: "| ", then 80 three-byte bars, then the newline.
    char buf[2 + 80 * 3 + 1];
    size_t n = 0;
    buf[n++] = '|';
    buf[n++] = ' ';
    for (int i = 0; i < 80; ++i) {
        std::memcpy(buf + n, kBar.data(), kBar.size());
        n += kBar.size();
    }
    buf[n++] = '\n';
    gameLog.info(std::string_view(buf, n));
}
