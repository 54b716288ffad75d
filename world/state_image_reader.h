#pragma once
// Reading the state image "baked.bin" back into the State (start-up Step 9). The file is outside
// input: it is checked whole in its buffer before any byte reaches the State.
#include <cstdint>

#include "game/alloc.h"
#include "game/error.h"

struct State;

namespace image {

// InvalidFile when a table count exceeds its capacity, a mesh leaves the vertex table, a model's
// level, collider or bone reference leaves its table, or an actor slot in use holds a kind, model
// index, inventory, agent action or actor reference out of range. Slots not in use are not
// looked at. Floats are taken as they are. `image` holds kImageBytes.
Status checkImage(const uint8_t* image);

// The 25 regions of `image` into their State fields; every other field keeps its value.
void restoreImage(const uint8_t* image, State& s);

// Reads "baked.bin" from the working directory into a buffer from `allocator`, checks it and
// restores it. On any failure the State is unchanged: a file that is missing or cannot be read
// gives the platform's error, one that is not a regular file, is shorter than the image or does
// not pass checkImage gives InvalidFile. Bytes beyond the image are ignored.
Status loadBakedAssets(State& s, Allocator allocator);

}  // namespace image
