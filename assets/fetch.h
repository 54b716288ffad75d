#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "game/alloc.h"
#include "game/error.h"

inline constexpr size_t kFetchMaxBytes = size_t(1) << 28;
inline constexpr size_t kFetchMaxPathBytes = 4096;  // full path including the "src/" prefix
inline constexpr std::string_view kAssetRoot = "src/";

// Reads the asset file "src/" + path whole into one block from the allocator; the caller owns
// the block (byte alignment, no terminator). An empty file gives an empty span with no block.
Result<std::span<uint8_t>> fetch(std::string_view path, Allocator allocator);
