#pragma once
// Thin wrappers over the image decoder for the loaders: decoded buffers are freed on every
// path, and sizes are checked before anyone indexes into them.
#include <cstdint>
#include <span>

#include "game/alloc.h"

#define STBI_NO_HDR
#define STBI_NO_STDIO
#include <stb/stb_image.h>

struct ImageInfo {
    int width = 0;
    int height = 0;
    int channels = 0;
};

// A decoded picture and all the memory its decode took: every small block the decoder asks for
// while this image decodes comes from an arena of the image's own, every large one is a mapping
// of its own over huge pages (the large maps are written once, whole), so decodes on several
// threads share no allocator; what the decoder keeps goes back when the image goes.
class DecodedImage {
public:
    DecodedImage() = default;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage();
    // Takes over the other's pixels and memory, giving back its own.
    void adoptFrom(DecodedImage& other);

    // Decodes 8-bit samples; desired 0 keeps the file's own channel count.
    bool load8(std::span<const uint8_t> file, int desired_channels);
    bool load16(std::span<const uint8_t> file, int desired_channels);
    bool load(std::span<const uint8_t> file, bool sixteen, int desired_channels) {
        return sixteen ? load16(file, desired_channels) : load8(file, desired_channels);
    }

    // Channel count as the decoder reports it for the file.
    int reportedChannels() const { return reported_channels_; }
    // Samples per pixel in the buffer: the desired count, else the reported one.
    uint64_t stride() const { return stride_; }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    const void* pixels() const { return pixels_; }

private:
    bool adopt(void* pixels, int w, int h, int reported, int desired);
    void releaseMemory();

    Arena memory_ = Arena::over(hugePageAllocator());
    void* pixels_ = nullptr;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    uint64_t stride_ = 0;
    int reported_channels_ = 0;
};

bool queryImage(std::span<const uint8_t> file, ImageInfo& info);
// More pixels than side x side: too much memory to decode an outside file into.
inline bool exceedsPixels(const ImageInfo& info, uint64_t side) {
    return uint64_t(uint32_t(info.width)) * uint64_t(uint32_t(info.height)) > side * side;
}
bool isSixteenBit(std::span<const uint8_t> file);
// Whether decoding the file can fail only with the decoder's fixed texts: its chunks up to IEND
// lie inside the file and none is a critical chunk the decoder does not know. The decoder names
// such a chunk (and the zeros it reads past the end of the data) in one static buffer that every
// thread shares, so only files that pass may be decoded beside another thread's decode.
bool failsOnlyWithFixedTexts(std::span<const uint8_t> file);
// The decoder's reason for its last failure on this thread, never null.
const char* decoderFailureReason();
