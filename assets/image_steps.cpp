/*
 * Shared loader steps: a scope object that logs a load's opening and closing lines, an image fetch
 * that logs the header query and refuses oversized images before decoding, and a colour decode
 * that takes a matching ahead-decode or else decodes in place.
 */
#include "assets/image_steps.h"

#include "assets/fetch.h"
#include "game/log.h"

LoadingBlock::LoadingBlock(std::string_view n) : name(n) { gameLog.info("| Loading ", name, "\n"); }

LoadingBlock::~LoadingBlock() { gameLog.info("| Loading ", name, " Done\n"); }

Result<std::span<uint8_t>> fetchImage(std::string_view path, Allocator allocator, const QueryLines& lines,
                                      ImageInfo& info) {
    auto file = fetch(path, allocator);
    if (!file) return file;
    // A header the decoder cannot read gives the loader's own error code, with the decoder's
    // reason logged.
    if (!queryImage(*file, info)) {
        gameLog.error(lines.failed, decoderFailureReason(), "\n");
        return std::unexpected(lines.error);
    }
    gameLog.info(lines.label, info.width, "x", info.height, " pixels, ", info.channels, " channel(s)\n");
    if (exceedsPixels(info, lines.max_side)) {
        gameLog.error("| Image of ", info.width, "x", info.height, " pixels exceeds the limit of ", lines.max_side,
                      "x", lines.max_side, ", refused\n");
        return std::unexpected(Error::InvalidFile);
    }
    return file;
}

Status decodeColorImage(std::span<const uint8_t> file, const ImageInfo& info, int desired, DecodedImage& image,
                        DecodeAhead* ahead) {
    // A colour image needs at least three channels for red, green and blue.
    if (info.channels <= 2) {
        gameLog.error("| Colormap must have at least 3 channels, got ", info.channels, "\n");
        return std::unexpected(Error::InvalidColormapChannels);
    }
    gameLog.info("| Loading colormap\n");
    // The ahead-decode is tried first. Without one, or on a mismatch, load8 decodes the file here.
    if (!(ahead && ahead->take(file, false, desired, image)) && !image.load8(file, desired)) {
        gameLog.error("| Failed to load colormap: ", decoderFailureReason(), "\n");
        return std::unexpected(Error::ColormapLoadFailed);
    }
    return {};
}
