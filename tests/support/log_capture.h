#pragma once
// Sends one logger's lines into an in-memory file for the life of the object, with an
// optional fixed clock, and gives back what was written: the whole text, or line by line.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "game/log.h"

inline std::atomic<int64_t> g_captureNowMs{0};
inline int64_t captureClock() { return g_captureNowMs.load(); }

struct LogLine {
    std::string level;    // "info", "warning", "error", ...
    std::string message;  // from the "| " on, without the newline
};

class LogCapture {
public:
    explicit LogCapture(Logger& log = gameLog, bool fixed_clock = true) : log_(log) {
        fd_ = memfd_create("log-capture", 0);
        log_.setOutputFd(fd_);
        if (fixed_clock) log_.setClock(captureClock);
    }
    ~LogCapture() {
        log_.setOutputFd(1);
        log_.setClock(nullptr);
        close(fd_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static void setNow(int64_t ms) { g_captureNowMs.store(ms); }

    std::string text() const {
        std::string out;
        char buf[65536];
        off_t at = 0;
        for (;;) {
            const ssize_t n = pread(fd_, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            at += n;
        }
        return out;
    }

    // Every line written so far, split into its level word and its message
    // ("<level padded to 7>|<delta padded to 5><message>"); a line without a message is left out.
    std::vector<LogLine> lines() const {
        std::vector<LogLine> out;
        const std::string all = text();
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(start, end - start);
            start = end + 1;
            const size_t bar = line.size() > 8 ? line.find('|', 8) : std::string::npos;
            if (bar == std::string::npos) continue;
            out.push_back({line.substr(0, line.find_first_of(" |")), line.substr(bar)});
        }
        return out;
    }

    // The message of every line, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogLine& l : lines()) out.push_back(l.message);
        return out;
    }

    // Drops what was captured so far.
    void clear() {
        if (ftruncate(fd_, 0) == 0) lseek(fd_, 0, SEEK_SET);
    }

private:
    Logger& log_;
    int fd_;
};
