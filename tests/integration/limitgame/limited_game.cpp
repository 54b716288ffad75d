// The real game, with an address-space limit set as soon as it is made: from then on the process
// may map only $QM_MAP_MORE_MB more megabytes (12 by default). A start with little room to spare
// cannot be made with `ulimit -v` alone: start-up maps far more for a while than the game keeps.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "game/state.h"
#include "sim/entry.h"
#include "sim/frame.h"
#include "world/create.h"

namespace {

// The address space the process has mapped, in bytes; 0 when it cannot be read.
uint64_t mappedBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) break;
    std::fclose(status);
    return kb * 1024;
}

bool limitAddressSpace() {
    const char* more = std::getenv("QM_MAP_MORE_MB");
    const uint64_t mapped = mappedBytes();
    rlimit limit{};
    if (mapped == 0 || getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = mapped + (more != nullptr ? std::strtoull(more, nullptr, 10) : 12) * 1024 * 1024;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace

State* game_create() {
    Result<State*> s = create();
    return s && limitAddressSpace() ? *s : nullptr;
}

uint16_t* game_frame(State* s, window::WindowBuffer* input) {
    static_cast<void>(frame(*s, *input));
    return s->framebuffer;
}
