#pragma once
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"

// Fills height, color, grass and ao of the terrain from "data/map0/", zeroes shadow and
// computes the noise texture. Stops at the first failure; earlier grids keep what they got.
Status loadMap(map::Map& map, Allocator allocator);
