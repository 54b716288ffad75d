#include "assets/map_loader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "assets/fetch.h"
#include "assets/noise.h"
#include "assets/stb_image_impl.h"
#include "game/log.h"

namespace {

constexpr std::string_view kMapDir = "data/map0/";
constexpr size_t kFixedPathBytes = 100;
constexpr uint64_t kTerrainSide = 4096;
constexpr uint64_t kAoSide = 512;

struct ClosingLine {
    const char* text;
    ~ClosingLine() { gameLog.info(text); }
};

// Path in a fixed buffer of the loader; false when it does not fit.
bool formatFixedPath(char (&buffer)[kFixedPathBytes], const char* file_name) {
    const int n = std::snprintf(buffer, sizeof buffer, "%.*s%s", int(kMapDir.size()), kMapDir.data(), file_name);
    return n >= 0 && size_t(n) < sizeof buffer;
}

// Path in a block of the allocator, given back when the block of work ends.
struct AllocatedPath {
    Allocator allocator;
    char* text = nullptr;
    size_t len = 0;

    AllocatedPath(Allocator a, std::string_view file_name) : allocator(a) {
        const size_t n = kMapDir.size() + file_name.size();
        text = static_cast<char*>(allocator.alloc(n, 1));
        if (!text) return;
        std::memcpy(text, kMapDir.data(), kMapDir.size());
        std::memcpy(text + kMapDir.size(), file_name.data(), file_name.size());
        len = n;
    }
    AllocatedPath(const AllocatedPath&) = delete;
    AllocatedPath& operator=(const AllocatedPath&) = delete;
    ~AllocatedPath() {
        if (text) allocator.free(text, len);
    }
    std::string_view view() const { return {text, len}; }
};

void logQuery(const char* label, const ImageInfo& info) {
    gameLog.info(label, info.width, "x", info.height, " pixels, ", info.channels, " channel(s)\n");
}

void warnIfCropped(const ImageInfo& info, uint64_t side) {
    if (uint64_t(info.width) > side || uint64_t(info.height) > side) {
        gameLog.warning("| Input map dimensions ", info.width, "x", info.height, " exceed maximum ", side,
                        "x", side, ", cropping to fit\n");
    }
}

// Writes grid element r * side + c for every pixel of the image that lies inside the grid;
// convert gets the pixel's first sample.
template <class Sample, class Texel, class Convert>
void convertCropped(const DecodedImage& image, Texel* grid, uint64_t side, Convert convert) {
    const auto* samples = static_cast<const Sample*>(image.pixels());
    const uint64_t rows = std::min(image.height(), side);
    const uint64_t cols = std::min(image.width(), side);
    const uint64_t row_samples = image.width() * image.stride();
    for (uint64_t r = 0; r < rows; ++r) {
        const Sample* src = samples + r * row_samples;
        Texel* dst = grid + r * side;
        for (uint64_t c = 0; c < cols; ++c) dst[c] = convert(src + c * image.stride());
    }
}

// floor(31 * (s / 255)^2.2) for every byte value, computed with the same single-precision
// power function a per-texel conversion would call.
std::array<uint16_t, 256> colorTransferTable() {
    std::array<uint16_t, 256> table{};
    for (int s = 0; s < 256; ++s) {
        const float v = float(s) / 255.0f;
        table[size_t(s)] = uint16_t(std::floor(31.0f * powf(v, 2.2f)));
    }
    return table;
}

Status loadHeight(map::Map& map, Allocator allocator) {
    gameLog.info("| Loading Height\n");
    ClosingLine done{"| Loading Height Done\n"};
    char path[kFixedPathBytes];
    if (!formatFixedPath(path, "height.png")) return fail(Error::NoSpaceLeft);
    auto file = fetch(path, allocator);
    if (!file) return fail(file.error());

    ImageInfo info;
    if (!queryImage(*file, info)) {
        gameLog.error("| Failed to query heightmap info: ", decoderFailureReason(), "\n");
        return fail(Error::HeightmapLoadFailed);
    }
    logQuery("| Heightmap: ", info);
    const bool sixteen = isSixteenBit(*file);
    gameLog.info("| Heightmap detected as ", sixteen ? "16" : "8", "-bit\n");
    warnIfCropped(info, kTerrainSide);
    gameLog.info("| Loading heightmap\n");

    DecodedImage image;
    float* grid = map.height.data;
    if (sixteen) {
        if (!image.load16(*file, 0)) {
            gameLog.error("| Failed to load 16-bit heightmap: ", decoderFailureReason(), "\n");
            return fail(Error::HeightmapLoadFailed);
        }
        gameLog.info("| Loaded heightmap as 16-bit (", image.reportedChannels(), " channel(s) -> using first)\n");
        convertCropped<uint16_t>(image, grid, kTerrainSide, [](const uint16_t* p) { return float(p[0]); });
    } else {
        if (!image.load8(*file, 0)) {
            gameLog.error("| Failed to load 8-bit heightmap: ", decoderFailureReason(), "\n");
            return fail(Error::HeightmapLoadFailed);
        }
        gameLog.info("| Loaded heightmap as 8-bit (", image.reportedChannels(), " channel(s) -> using first)\n");
        convertCropped<uint8_t>(image, grid, kTerrainSide, [](const uint8_t* p) { return float(p[0]); });
    }
    return {};
}

Status loadColor(map::Map& map, Allocator allocator) {
    gameLog.info("| Loading Color\n");
    ClosingLine done{"| Loading Color Done\n"};
    char path[kFixedPathBytes];
    if (!formatFixedPath(path, "color.png")) return fail(Error::NoSpaceLeft);
    auto file = fetch(path, allocator);
    if (!file) return fail(file.error());

    ImageInfo info;
    if (!queryImage(*file, info)) {
        gameLog.error("| Failed to query colormap info: ", decoderFailureReason(), "\n");
        return fail(Error::ColormapLoadFailed);
    }
    logQuery("| Colormap: ", info);
    if (info.channels <= 2) {
        gameLog.error("| Colormap must have at least 3 channels, got ", info.channels, "\n");
        return fail(Error::InvalidColormapChannels);
    }
    gameLog.info("| Loading colormap\n");

    DecodedImage image;
    if (!image.load8(*file, 3)) {
        gameLog.error("| Failed to load colormap: ", decoderFailureReason(), "\n");
        return fail(Error::ColormapLoadFailed);
    }
    gameLog.info("| Loaded colormap as RGB (forced 3 channels)\n");
    const std::array<uint16_t, 256> level = colorTransferTable();
    convertCropped<uint8_t>(image, map.color.data, kTerrainSide, [&level](const uint8_t* p) {
        return uint16_t(level[p[0]] + 32 * level[p[1]] + 1024 * level[p[2]]);
    });
    return {};
}

Status loadGrass(map::Map& map, Allocator allocator) {
    gameLog.info("| Loading grass\n");
    ClosingLine done{"| Loading grass Done\n"};
    AllocatedPath path(allocator, "grass.png");
    if (!path.text) return fail(Error::OutOfMemory);
    auto file = fetch(path.view(), allocator);
    if (!file) return fail(file.error());

    ImageInfo info;
    if (!queryImage(*file, info)) {
        gameLog.error("| Failed to query info: ", decoderFailureReason(), "\n");
        return fail(Error::infoFailed);
    }
    logQuery("| Image: ", info);
    warnIfCropped(info, kTerrainSide);
    gameLog.info("| Loading image\n");

    DecodedImage image;
    if (!image.load8(*file, 0)) {
        gameLog.error("| Failed to load 8-bit image: ", decoderFailureReason(), "\n");
        return fail(Error::HeightmapLoadFailed);
    }
    gameLog.info("| Loaded image as 8-bit (", image.reportedChannels(), " channel(s) -> using first)\n");
    convertCropped<uint8_t>(image, map.grass.data, kTerrainSide, [](const uint8_t* p) { return p[0]; });
    return {};
}

Status loadAmbientOcclusion(map::Map& map, Allocator allocator) {
    gameLog.info("| Loading ambocl\n");
    ClosingLine done{"| Loading ambocl Done\n"};
    AllocatedPath path(allocator, "ao.png");
    if (!path.text) return fail(Error::OutOfMemory);
    auto file = fetch(path.view(), allocator);
    if (!file) return fail(file.error());

    ImageInfo info;
    if (!queryImage(*file, info)) {
        gameLog.error("| Failed to query info: ", decoderFailureReason(), "\n");
        return fail(Error::infoFailed);
    }
    logQuery("| Image: ", info);
    warnIfCropped(info, kAoSide);
    gameLog.info("| Loading image\n");

    DecodedImage image;
    if (!image.load16(*file, 0)) {
        gameLog.error("| Failed to load 16-bit image: ", decoderFailureReason(), "\n");
        return fail(Error::HeightmapLoadFailed);
    }
    gameLog.info("| Loaded image as 16-bit (", image.reportedChannels(), " channel(s) -> using first)\n");
    convertCropped<uint16_t>(image, map.ao.data, kAoSide, [](const uint16_t* p) { return float(p[0]) / 65535.0f; });
    return {};
}

}  // namespace

Status loadMap(map::Map& map, Allocator allocator) {
    gameLog.info("| Loading map: dir='", kMapDir, "'\n");
    for (auto block : {loadHeight, loadColor, loadGrass, loadAmbientOcclusion}) {
        if (Status s = block(map, allocator); !s) return s;
    }
    gameLog.info("| Map loaded successfully\n");
    std::fill(std::begin(map.shadow.data), std::end(map.shadow.data), 0.0f);
    gameLog.info("| Computing FBM texture\n");
    fillNoiseTexture(map.fbm.data);
    gameLog.info("| FBM texture computed\n");
    return {};
}
