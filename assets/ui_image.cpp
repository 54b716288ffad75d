/*
 * Loads an interface image: fetchImage reads and queries the file, decodeColorImage decodes it
 * forced to four channels, and convertCropped packs each RGBA pixel into the destination through
 * uiPixel.
 */
#include "assets/ui_image.h"

#include <cmath>

#include "assets/image_steps.h"
#include "game/log.h"

namespace {

constexpr uint16_t kTransparentBit = 0x8000;
constexpr uint64_t kMaxImageSide = 4096;

// Floors rather than rounds, so only 255 reaches 31; for example 128 gives floor(15.56) = 15.
uint16_t linearLevel(uint8_t sample) { return uint16_t(std::floor((float(sample) / 255.0f) * 31.0f)); }

uint16_t uiPixel(const uint8_t* rgba) {
    // Red fills bits 0-4, green bits 5-9 and blue bits 10-14.
    uint16_t value = uint16_t(linearLevel(rgba[0]) + 32 * linearLevel(rgba[1]) + 1024 * linearLevel(rgba[2]));
    // Alpha 127 or less (127/255 ≈ 0.498) marks the pixel transparent.
    if (float(rgba[3]) / 255.0f < 0.5f) value |= kTransparentBit;
    return value;
}

}  // namespace

Status loadUiImage(Allocator allocator, std::string_view path, uint16_t* destination, uint64_t width,
                   uint64_t height) {
    LoadingBlock block("image");
    ImageInfo info;
    constexpr QueryLines kQuery{"| Failed to query colormap info: ", Error::ColormapLoadFailed,
                                "| Colormap: ", kMaxImageSide};
    auto file = fetchImage(path, allocator, kQuery, info);
    if (!file) return std::unexpected(file.error());
    DecodedImage image;
    if (Status st = decodeColorImage(*file, info, 4, image); !st) return st;
    gameLog.info("| Loaded colormap as RGBA (forced 4 channels)\n");
    convertCropped<uint8_t>(image, destination, width, height, width, uiPixel);
    return {};
}
