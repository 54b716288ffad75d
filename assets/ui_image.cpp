#include "assets/ui_image.h"

#include <algorithm>
#include <cmath>

#include "assets/fetch.h"
#include "assets/stb_image_impl.h"
#include "game/log.h"

namespace {

constexpr uint16_t kTransparentBit = 0x8000;

uint16_t linearLevel(uint8_t sample) { return uint16_t(std::floor((float(sample) / 255.0f) * 31.0f)); }

uint16_t uiPixel(const uint8_t* rgba) {
    uint16_t value = uint16_t(linearLevel(rgba[0]) + 32 * linearLevel(rgba[1]) + 1024 * linearLevel(rgba[2]));
    if (float(rgba[3]) / 255.0f < 0.5f) value |= kTransparentBit;
    return value;
}

struct ClosingLine {
    ~ClosingLine() { gameLog.info("| Loading image Done\n"); }
};

}  // namespace

Status loadUiImage(Allocator allocator, std::string_view path, uint16_t* destination, uint64_t width,
                   uint64_t height) {
    gameLog.info("| Loading image\n");
    ClosingLine done;
    auto file = fetch(path, allocator);
    if (!file) return fail(file.error());

    ImageInfo info;
    if (!queryImage(*file, info)) {
        gameLog.error("| Failed to query colormap info: ", decoderFailureReason(), "\n");
        return fail(Error::ColormapLoadFailed);
    }
    gameLog.info("| Colormap: ", info.width, "x", info.height, " pixels, ", info.channels, " channel(s)\n");
    if (info.channels <= 2) {
        gameLog.error("| Colormap must have at least 3 channels, got ", info.channels, "\n");
        return fail(Error::InvalidColormapChannels);
    }
    gameLog.info("| Loading colormap\n");

    DecodedImage image;
    if (!image.load8(*file, 4)) {
        gameLog.error("| Failed to load colormap: ", decoderFailureReason(), "\n");
        return fail(Error::ColormapLoadFailed);
    }
    gameLog.info("| Loaded colormap as RGBA (forced 4 channels)\n");

    const auto* pixels = static_cast<const uint8_t*>(image.pixels());
    const uint64_t rows = std::min(image.height(), height);
    const uint64_t cols = std::min(image.width(), width);
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* src = pixels + r * image.width() * image.stride();
        uint16_t* dst = destination + r * width;
        for (uint64_t c = 0; c < cols; ++c) dst[c] = uiPixel(src + c * image.stride());
    }
    return {};
}
