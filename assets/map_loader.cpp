#include "assets/map_loader.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "assets/decode_ahead.h"
#include "assets/fetch.h"
#include "assets/image_steps.h"
#include "assets/noise.h"
#include "game/log.h"

namespace {

constexpr std::string_view kMapDir = "data/map0/";
constexpr size_t kFixedPathBytes = 100;
constexpr uint64_t kAoSide = 512;
constexpr uint64_t kMaxImageSide = 8192;

// The height and colour blocks compose their path in a fixed buffer of the loader.
Result<std::span<uint8_t>> fetchByFixedPath(const char* file_name, Allocator allocator, const QueryLines& lines,
                                            ImageInfo& info) {
    char path[kFixedPathBytes];
    const int n = std::snprintf(path, sizeof path, "%.*s%s", int(kMapDir.size()), kMapDir.data(), file_name);
    if (n < 0 || size_t(n) >= sizeof path) return std::unexpected(Error::NoSpaceLeft);
    return fetchImage(path, allocator, lines, info);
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

void warnIfCropped(const ImageInfo& info, uint64_t side) {
    if (uint64_t(info.width) > side || uint64_t(info.height) > side) {
        gameLog.warning("| Input map dimensions ", info.width, "x", info.height, " exceed maximum ", side, "x",
                        side, ", cropping to fit\n");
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

// Decoding ahead only pays when another processor can run it; on one it just competes.
bool haveSpareProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

// Maps the pages of the grids the loader writes (height, colour, grass, shadow) on a thread of
// its own while the images decode, so that the main thread's conversions do not stop at every
// fresh page. The kernel only makes the pages present; their contents stay what they were.
class GridPrefault {
public:
    explicit GridPrefault(map::Map& m) : map_(m) {
        running_ = haveSpareProcessor() && pthread_create(&thread_, nullptr, run, this) == 0;
    }
    GridPrefault(const GridPrefault&) = delete;
    GridPrefault& operator=(const GridPrefault&) = delete;
    ~GridPrefault() {
        if (running_) pthread_join(thread_, nullptr);
    }

private:
    static void* run(void* self) {
        map::Map& m = static_cast<GridPrefault*>(self)->map_;
        prefaultPages(m.height.data, sizeof m.height.data);
        prefaultPages(m.color.data, sizeof m.color.data);
        prefaultPages(m.grass.data, sizeof m.grass.data);
        prefaultPages(m.shadow.data, sizeof m.shadow.data);
        return nullptr;
    }

    map::Map& map_;
    pthread_t thread_{};
    bool running_ = false;
};

// The four map files, each decoded ahead on a thread of its own while the blocks run in order.
struct AheadDecodes {
    char full_paths[4][kFixedPathBytes] = {};
    DecodeAhead height, color, grass, ao;

    AheadDecodes() {
        if (!haveSpareProcessor()) return;
        const char* names[4] = {"height.png", "color.png", "grass.png", "ao.png"};
        for (int i = 0; i < 4; ++i)
            std::snprintf(full_paths[i], kFixedPathBytes, "%.*s%.*s%s", int(kAssetRoot.size()), kAssetRoot.data(),
                          int(kMapDir.size()), kMapDir.data(), names[i]);
        height.start(full_paths[0], DecodeAhead::Depth::AsFile, 0, kMaxImageSide);
        color.start(full_paths[1], DecodeAhead::Depth::Eight, 3, kMaxImageSide);
        grass.start(full_paths[2], DecodeAhead::Depth::Eight, 0, kMaxImageSide);
        ao.start(full_paths[3], DecodeAhead::Depth::Sixteen, 0, kMaxImageSide);
    }
};

// Decodes with the file's own channel count and writes the first sample of every pixel that
// lies inside the grid; `what` names the image in the two lines.
template <class Sample, class Texel, class Convert>
Status convertFirstChannel(std::span<const uint8_t> file, DecodeAhead& ahead, const char* what, Texel* grid,
                           uint64_t side, Convert convert) {
    constexpr bool kSixteen = sizeof(Sample) == 2;
    const char* bits = kSixteen ? "16-bit" : "8-bit";
    DecodedImage image;
    if (!ahead.take(file, kSixteen, 0, image) && !image.load(file, kSixteen, 0)) {
        gameLog.error("| Failed to load ", bits, " ", what, ": ", decoderFailureReason(), "\n");
        return std::unexpected(Error::HeightmapLoadFailed);
    }
    gameLog.info("| Loaded ", what, " as ", bits, " (", image.reportedChannels(), " channel(s) -> using first)\n");
    convertCropped<Sample>(image, grid, side, side, side, convert);
    return {};
}

Status loadHeight(map::Map& map, Allocator allocator, DecodeAhead& ahead) {
    LoadingBlock block("Height");
    ImageInfo info;
    constexpr QueryLines kQuery{"| Failed to query heightmap info: ", Error::HeightmapLoadFailed,
                                "| Heightmap: ", kMaxImageSide};
    auto file = fetchByFixedPath("height.png", allocator, kQuery, info);
    if (!file) return std::unexpected(file.error());
    const bool sixteen = isSixteenBit(*file);
    gameLog.info("| Heightmap detected as ", sixteen ? "16" : "8", "-bit\n");
    warnIfCropped(info, map::kSide);
    gameLog.info("| Loading heightmap\n");

    auto sample = [](const auto* p) { return float(p[0]); };
    float* grid = map.height.data;
    if (sixteen) return convertFirstChannel<uint16_t>(*file, ahead, "heightmap", grid, map::kSide, sample);
    return convertFirstChannel<uint8_t>(*file, ahead, "heightmap", grid, map::kSide, sample);
}

Status loadColor(map::Map& map, Allocator allocator, DecodeAhead& ahead) {
    LoadingBlock block("Color");
    ImageInfo info;
    constexpr QueryLines kQuery{"| Failed to query colormap info: ", Error::ColormapLoadFailed,
                                "| Colormap: ", kMaxImageSide};
    auto file = fetchByFixedPath("color.png", allocator, kQuery, info);
    if (!file) return std::unexpected(file.error());
    DecodedImage image;
    if (Status st = decodeColorImage(*file, info, 3, image, &ahead); !st) return st;
    gameLog.info("| Loaded colormap as RGB (forced 3 channels)\n");
    const std::array<uint16_t, 256> level = colorTransferTable();
    convertCropped<uint8_t>(image, map.color.data, map::kSide, map::kSide, map::kSide, [&level](const uint8_t* p) {
        return uint16_t(level[p[0]] + 32 * level[p[1]] + 1024 * level[p[2]]);
    });
    return {};
}

// The grass and ambient-occlusion blocks: a path from the allocator, a first-channel grid.
template <class Sample, class Texel, class Convert>
Status loadImageBlock(std::string_view name, std::string_view file_name, Allocator allocator, DecodeAhead& ahead,
                      Texel* grid, uint64_t side, Convert convert) {
    LoadingBlock block(name);
    AllocatedPath path(allocator, file_name);
    if (!path.text) return std::unexpected(Error::OutOfMemory);
    ImageInfo info;
    constexpr QueryLines kQuery{"| Failed to query info: ", Error::infoFailed, "| Image: ", kMaxImageSide};
    auto file = fetchImage(path.view(), allocator, kQuery, info);
    if (!file) return std::unexpected(file.error());
    warnIfCropped(info, side);
    gameLog.info("| Loading image\n");
    return convertFirstChannel<Sample>(*file, ahead, "image", grid, side, convert);
}

}  // namespace

Status loadMap(map::Map& map, Allocator allocator) {
    gameLog.info("| Loading map: dir='", kMapDir, "'\n");
    AheadDecodes ahead;
    GridPrefault prefault(map);
    if (Status s = loadHeight(map, allocator, ahead.height); !s) return s;
    if (Status s = loadColor(map, allocator, ahead.color); !s) return s;
    auto grass = [](const uint8_t* p) { return p[0]; };
    auto occlusion = [](const uint16_t* p) { return float(p[0]) / 65535.0f; };
    if (Status s = loadImageBlock<uint8_t>("grass", "grass.png", allocator, ahead.grass, map.grass.data,
                                           map::kSide, grass);
        !s)
        return s;
    if (Status s =
            loadImageBlock<uint16_t>("ambocl", "ao.png", allocator, ahead.ao, map.ao.data, kAoSide, occlusion);
        !s)
        return s;
    gameLog.info("| Map loaded successfully\n");
    std::fill(std::begin(map.shadow.data), std::end(map.shadow.data), 0.0f);
    gameLog.info("| Computing FBM texture\n");
    fillNoiseTexture(map.fbm.data);
    gameLog.info("| FBM texture computed\n");
    return {};
}
