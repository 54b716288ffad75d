#pragma once
// The switch between the free camera and player mode, in which the player is a Man in the
// world with a starting kit. Return switches at most once a frame.
#include <cstdint>
#include <string_view>

#include "game/state.h"

inline constexpr uint8_t kKitArrows = 255;
inline constexpr uint16_t kKitGold = 2400;
inline constexpr std::string_view kPlayerModelPrefix = "skeleton";

// Freefly to player mode (spawns the player's Man at the camera) or back (frees it).
void switchPlayerMode(State& s);

// The player's actor slot while player mode is on.
inline bool isPlayerActor(const State& s, uint64_t slot) { return s.player.active && s.player.actor == slot; }
