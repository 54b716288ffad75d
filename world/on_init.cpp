// Stand-in until the world start-up lands: announces itself and builds nothing.
#include "world/on_init.h"

#include <unistd.h>

Status on_init(State&) {
    static constexpr char kLine[] = "info: load state\n";
    static_cast<void>(write(2, kLine, sizeof kLine - 1));
    return {};
}

namespace startup {

Status startWorkers(State&) { return {}; }

bool loadRaw(uint8_t asset_mode) { return (asset_mode & 3u) != 3u; }

}  // namespace startup
