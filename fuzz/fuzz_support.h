#pragma once
// What every fuzz target shares: one zero-filled State, a scratch asset tree that is the
// working directory (the loaders read "src/" + path through fetch), and a quiet game log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/log.h"
#include "tests/support/test_state.h"

namespace fuzz {

// Enters a fresh scratch directory holding src/data/<each folder>, once per process.
inline void enterScratchTree(std::initializer_list<const char*> folders) {
    static bool entered = false;
    if (entered) return;
    entered = true;
    // Under $TMPDIR when set: the runner points it at a folder it removes after the run.
    const char* root = std::getenv("TMPDIR");
    std::string dir = std::string(root != nullptr && root[0] != '\0' ? root : "/tmp") + "/qm-fuzz.XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) std::abort();
    mkdir("src", 0755);
    mkdir("src/data", 0755);
    for (const char* folder : folders) mkdir((std::string("src/data/") + folder).c_str(), 0755);
    const int quiet = open("/dev/null", O_WRONLY);
    gameLog.setOutputFd(quiet);
}

// Replaces the asset file at `path` (below the scratch tree's root) with the input.
inline void writeAsset(const char* path, const uint8_t* data, size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace fuzz
