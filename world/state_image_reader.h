#pragma once
// Reading the state image "baked.bin" back into the State (start-up Step 9). The file is outside
// input: every region is checked in memory of the reader's own before any byte reaches the State.
#include <cstdint>

#include "assets/state_image.h"
#include "game/alloc.h"
#include "game/error.h"

struct State;

namespace image {

// Where each region's bytes lie while they are checked, in the file's layout or the State's.
struct RegionView {
    const uint8_t* at[kRegionCount];
};

// InvalidFile when the image holds no model, a table count exceeds its capacity, a mesh leaves
// the vertex table, a model's level, collider or bone reference leaves its table, or an actor
// slot in use holds a kind, model index, inventory, agent action or actor reference out of
// range. Slots not in use are not looked at. Floats, and every region without a count, index
// or kind, are taken as they are. `image` holds kImageBytes in the file's layout.
Status checkImage(const uint8_t* image);

// The 25 regions of `image` (the file's layout) into their State fields; every other field
// keeps its value.
void restoreImage(const uint8_t* image, State& s);

// Reads "baked.bin" from the working directory, checks it and restores it. On any failure the
// State is unchanged: a file that is missing or cannot be read gives the platform's error, one
// that is not a regular file, is shorter than the image or does not pass checkImage gives
// InvalidFile, and OutOfMemory when `pages` has no room for the staged regions. The gaps and
// bytes beyond the image are not read.
//
// The regions are read into private pages from `pages`, which must hand out fresh anonymous
// mappings of whole pages (the page allocator): each region lies there at its State offset, is
// checked there, and then its whole pages are moved into the State in place of the State's own,
// the few bytes that share a page with other fields copied. So the State receives exactly the
// bytes that were checked, no other process can change them after the read, and a file
// truncated or rewritten meanwhile gives InvalidFile or an image that passed the checks.
Status loadBakedAssets(State& s, Allocator pages);

// The plain reader: the whole file read into one buffer from `allocator`, checked there and
// copied region by region. Same results as loadBakedAssets; the reference it is tested against.
Status loadBakedAssetsBuffered(State& s, Allocator allocator);

}  // namespace image
