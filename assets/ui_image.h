#pragma once
#include <cstdint>
#include <string_view>

#include "game/alloc.h"
#include "game/error.h"

// Reads an interface PNG into a width x height picture of 5:5:5 colours with bit 15 set for
// transparent pixels. Pixels outside the image keep their value; the picture is only written
// once the image has decoded.
Status loadUiImage(Allocator allocator, std::string_view path, uint16_t* destination, uint64_t width,
                   uint64_t height);
