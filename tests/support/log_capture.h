#pragma once
// Sends one logger's lines into an in-memory file for the life of the object, with an
// optional fixed clock, and gives back what was written.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "game/log.h"

inline std::atomic<int64_t> g_captureNowMs{0};
inline int64_t captureClock() { return g_captureNowMs.load(); }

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
            ssize_t n = pread(fd_, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            at += n;
        }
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
