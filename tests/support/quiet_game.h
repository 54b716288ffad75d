#pragma once
// The whole game made in process, its start-up report sent to /dev/null.
#include <cstdio>

#include "game/log.h"
#include "game/state.h"
#include "sim/entry.h"

inline State* createQuietGame() {
    FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull != nullptr) gameLog.setOutputFd(fileno(devnull));
    State* made = game_create();
    gameLog.setOutputFd(1);
    if (devnull != nullptr) std::fclose(devnull);
    return made;
}
