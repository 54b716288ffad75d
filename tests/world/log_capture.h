#pragma once
// Collects what the game logger writes while it lives, as the messages without the level and
// time columns.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/log.h"

class LogCapture {
public:
    LogCapture() : fd_(memfd_create("log", 0)) { gameLog.setOutputFd(fd_); }
    ~LogCapture() {
        gameLog.setOutputFd(1);
        close(fd_);
    }

    // Every line written so far, whole, in order.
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

    // The message of every line: the text after the level word and the time column.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        const std::string all = text();
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(start, end - start);
            const size_t bar = line.find("| ", 8);
            out.push_back(bar == std::string::npos ? line : line.substr(bar));
            start = end + 1;
        }
        return out;
    }

private:
    int fd_;
};
