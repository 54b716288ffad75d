#pragma once
// The logger: one line per call, "<level word padded to 7>|<+/-delta ms padded to 5><message>".
// The message is the concatenation of the parts: text as is, integers in decimal, floats in
// the shortest plain decimal that reads back as the same value, Vec3 as "{ x, y, z }" and
// errors as "error.<name>". Lines longer than kLogLineMax bytes are dropped.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "game/error.h"
#include "game/futex.h"
#include "game/math.h"

enum class LogLevel : uint8_t { Error = 0, Warning = 1, Info = 2, Debug = 3 };

inline constexpr uint8_t kLogThreshold = 2;  // info: debug lines are never written
inline constexpr size_t kLogLineMax = 2048;
inline constexpr size_t kLogHistorySize = 1920;
inline constexpr size_t kLogOutputChunk = 1024;

// Bounded text builder on the caller's stack; a part that does not fit marks it overflowed.
struct LineBuffer {
    char* data;
    size_t len;
    size_t cap;
    bool overflow;

    void put(std::string_view text);
    void putRepeated(char c, size_t count);
};

// A float with exactly `decimals` digits after the point, right-aligned in a field of `width`
// characters: the shortest decimal form that reads back as the same value of its own type
// (f32 or f64), rounded half up at the last kept digit (0.015 gives 0.02, 0.125 gives 0.13).
template <std::floating_point F>
struct Fixed {
    F value;
    int decimals;
    int width;
};

// An unsigned value in lower-case hexadecimal without prefix.
struct Hex {
    uint64_t value;
};

// A fixed-size, zero-padded name field as text: its bytes up to the first zero byte.
template <size_t N>
constexpr std::string_view nameText(const char (&name)[N]) {
    size_t n = 0;
    while (n < N && name[n] != 0) ++n;
    return {name, n};
}

void logAppend(LineBuffer& out, std::string_view text);
void logAppend(LineBuffer& out, const char* text);
void logAppend(LineBuffer& out, char c);
void logAppend(LineBuffer& out, bool b);
void logAppend(LineBuffer& out, float v);
void logAppend(LineBuffer& out, double v);
void logAppend(LineBuffer& out, const Vec3& v);
void logAppend(LineBuffer& out, Error e);
void logAppend(LineBuffer& out, Fixed<float> f);
void logAppend(LineBuffer& out, Fixed<double> f);
void logAppend(LineBuffer& out, Hex h);
void logAppendSigned(LineBuffer& out, int64_t v);
void logAppendUnsigned(LineBuffer& out, uint64_t v);

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void logAppend(LineBuffer& out, T v) {
    if constexpr (std::is_signed_v<T>) {
        logAppendSigned(out, static_cast<int64_t>(v));
    } else {
        logAppendUnsigned(out, static_cast<uint64_t>(v));
    }
}

template <class T>
requires std::is_enum_v<T>
void logAppend(LineBuffer& out, T v) { logAppend(out, static_cast<std::underlying_type_t<T>>(v)); }

class Logger {
public:
    using Clock = int64_t (*)();  // wall-clock milliseconds since the epoch, 0 if unreadable

    constexpr Logger() {
        for (char& c : history_) c = ' ';
    }

    template <class... P>
    void error(const P&... parts) {
        log(LogLevel::Error, parts...);
    }
    template <class... P>
    void warning(const P&... parts) {
        log(LogLevel::Warning, parts...);
    }
    template <class... P>
    void info(const P&... parts) {
        log(LogLevel::Info, parts...);
    }
    template <class... P>
    void debug(const P&... parts) {
        log(LogLevel::Debug, parts...);
    }

    template <class... P>
    void log(LogLevel level, const P&... parts) {
        if (static_cast<uint8_t>(level) > kLogThreshold) return;
        int64_t delta = takeDelta();
        char buf[kLogLineMax];
        LineBuffer line{buf, 0, sizeof buf, false};
        writePrefix(line, level, delta);
        (logAppend(line, parts), ...);
        if (line.overflow) return;
        commit(buf, line.len);
    }

    std::string_view history() const { return {history_, kLogHistorySize}; }
    int64_t lastLogMs() const { return last_log_ms_.load(std::memory_order_relaxed); }

    // Test hooks: where lines go and where the time comes from.
    void setOutputFd(int fd) { fd_ = fd; }
    void setClock(Clock clock) { clock_ = clock; }

private:
    int64_t takeDelta();
    static void writePrefix(LineBuffer& line, LogLevel level, int64_t delta);
    void commit(const char* line, size_t len);

    std::atomic<int64_t> last_log_ms_{0};
    FutexMutex history_lock_;
    FutexMutex output_lock_;
    int fd_ = 1;
    Clock clock_ = nullptr;
    char history_[kLogHistorySize];
};
static_assert(std::is_trivially_destructible_v<Logger>);

extern Logger gameLog;
extern Logger rootLog;

// "| " followed by 80 double horizontal box-drawing characters, at the info level.
void logSeparator();
