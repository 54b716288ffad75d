#pragma once
// Steps shared by the terrain map loader and the interface image loader: the opening and
// closing lines, the query of a fetched image with its log lines, the colour-image decode,
// and the cropped conversion.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "assets/decode_ahead.h"
#include "assets/stb_image_impl.h"
#include "game/alloc.h"
#include "game/error.h"

// Logs "| Loading " and the name now, and the same with " Done" on every way out.
struct LoadingBlock {
    std::string_view name;
    explicit LoadingBlock(std::string_view n);
    LoadingBlock(const LoadingBlock&) = delete;
    LoadingBlock& operator=(const LoadingBlock&) = delete;
    ~LoadingBlock();
};

// The lines and code of one loader's image query.
struct QueryLines {
    const char* failed;  // error line, followed by the decoder's reason
    Error error;
    const char* label;  // query line, followed by W "x" H " pixels, " K " channel(s)"
    uint64_t max_side;  // images of more pixels than its square are refused
};

// Fetches the file and queries the image in it; logs the query line, or the error line and
// gives the error. An image over the pixel limit is refused (InvalidFile) before any decoding.
Result<std::span<uint8_t>> fetchImage(std::string_view path, Allocator allocator, const QueryLines& lines,
                                      ImageInfo& info);

// Refuses images of two channels or fewer, then decodes 8-bit samples with `desired` channels
// (taken from `ahead` when it decoded the same), logging as the colour map and interface
// images do.
Status decodeColorImage(std::span<const uint8_t> file, const ImageInfo& info, int desired, DecodedImage& image,
                        DecodeAhead* ahead = nullptr);

// Writes dst[r * dst_row + c] = convert(pixel (c, r)) for every pixel with c < cols, r < rows
// that the image has; convert gets a pointer to the pixel's first sample.
template <class Sample, class Texel, class Convert>
void convertCropped(const DecodedImage& image, Texel* dst, uint64_t cols, uint64_t rows, uint64_t dst_row,
                    Convert convert) {
    const auto* samples = static_cast<const Sample*>(image.pixels());
    const uint64_t row_count = std::min(image.height(), rows);
    const uint64_t col_count = std::min(image.width(), cols);
    const uint64_t stride = image.stride();
    const uint64_t row_samples = image.width() * stride;
    for (uint64_t r = 0; r < row_count; ++r) {
        const Sample* src = samples + r * row_samples;
        Texel* out = dst + r * dst_row;
        for (uint64_t c = 0; c < col_count; ++c) out[c] = convert(src + c * stride);
    }
}
