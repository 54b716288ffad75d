#include "game/log.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

constinit Logger gameLog;
constinit Logger rootLog;

void LineBuffer::put(std::string_view text) {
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

void logAppendSigned(LineBuffer& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void logAppendUnsigned(LineBuffer& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

template <class F>
static void appendShortest(LineBuffer& out, F v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void logAppend(LineBuffer& out, float v) { appendShortest(out, v); }
void logAppend(LineBuffer& out, double v) { appendShortest(out, v); }

void logAppend(LineBuffer& out, const Vec3& v) {
    out.put("{ ");
    logAppend(out, v.x);
    out.put(", ");
    logAppend(out, v.y);
    out.put(", ");
    logAppend(out, v.z);
    out.put(" }");
}

void logAppend(LineBuffer& out, Error e) {
    out.put("error.");
    out.put(errorName(e));
}

void logAppend(LineBuffer& out, Fixed f) {
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%*.*f", f.width, f.decimals, f.value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        out.overflow = true;
        return;
    }
    out.put(std::string_view(buf, static_cast<size_t>(n)));
}

void logAppend(LineBuffer& out, Hex h) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, h.value, 16);
    out.put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

static int64_t realtimeMs() {
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t Logger::takeDelta() {
    int64_t now = clock_ ? clock_() : realtimeMs();
    int64_t previous = last_log_ms_.exchange(now, std::memory_order_relaxed);
    return static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(previous));
}

void Logger::writePrefix(LineBuffer& line, LogLevel level, int64_t delta) {
    static constexpr std::string_view kWords[] = {"error", "warning", "info", "debug"};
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
    if (n < 5) line.putRepeated(' ', 5 - n);
}

void Logger::commit(const char* line, size_t len) {
    history_lock_.lock();
    if (len >= kLogHistorySize) {
        std::memcpy(history_, line + (len - kLogHistorySize), kLogHistorySize);
    } else {
        std::memmove(history_, history_ + len, kLogHistorySize - len);
        std::memcpy(history_ + (kLogHistorySize - len), line, len);
    }
    history_lock_.unlock();

    output_lock_.lock();
    size_t done = 0;
    while (done < len) {
        size_t chunk = len - done < kLogOutputChunk ? len - done : kLogOutputChunk;
        ssize_t n = ::write(fd_, line + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    output_lock_.unlock();
}

void logSeparator() {
    static constexpr std::string_view kBar = "\xE2\x95\x90";  // U+2550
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
