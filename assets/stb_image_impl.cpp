// The image decoder, built once here: every allocation goes through the game's hooks, images
// come only from memory buffers, and only the PNG decoder is compiled in.
#include "assets/stb_image_impl.h"
#include "game/alloc.h"

#define STBI_MALLOC(size) cAlloc(size)
#define STBI_REALLOC(ptr, size) cRealloc(ptr, size)
#define STBI_FREE(ptr) cFree(ptr)
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <climits>

namespace {

// The decoder takes a non-null pointer and an int length; fetch never returns more than 256 MiB.
const stbi_uc* inputBytes(std::span<const uint8_t> file) {
    static const stbi_uc empty = 0;
    return file.empty() ? &empty : file.data();
}

int inputLength(std::span<const uint8_t> file) {
    return file.size() > size_t(INT_MAX) ? INT_MAX : int(file.size());
}

}  // namespace

bool DecodedImage::adopt(void* pixels, int w, int h, int reported, int desired) {
    const int stride = desired != 0 ? desired : reported;
    if (!pixels) return false;
    if (w <= 0 || h <= 0 || stride <= 0 || stride > 4) {
        stbi_image_free(pixels);
        stbi__err("bad dimensions", "Decoded image has no usable size");
        return false;
    }
    pixels_ = pixels;
    width_ = uint64_t(w);
    height_ = uint64_t(h);
    stride_ = uint64_t(stride);
    reported_channels_ = reported;
    return true;
}

void DecodedImage::adoptFrom(DecodedImage& other) {
    if (this == &other) return;
    if (pixels_) stbi_image_free(pixels_);
    pixels_ = other.pixels_;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    reported_channels_ = other.reported_channels_;
    other.pixels_ = nullptr;
}

bool DecodedImage::load8(std::span<const uint8_t> file, int desired_channels) {
    int w = 0, h = 0, k = 0;
    void* p = stbi_load_from_memory(inputBytes(file), inputLength(file), &w, &h, &k, desired_channels);
    return adopt(p, w, h, k, desired_channels);
}

bool DecodedImage::load16(std::span<const uint8_t> file, int desired_channels) {
    int w = 0, h = 0, k = 0;
    void* p = stbi_load_16_from_memory(inputBytes(file), inputLength(file), &w, &h, &k, desired_channels);
    return adopt(p, w, h, k, desired_channels);
}

// The PNG query itself rather than stbi_info_from_memory, whose failure reason for a PNG it
// refuses (a header too large to decode) is the generic "unknown image type".
bool queryImage(std::span<const uint8_t> file, ImageInfo& info) {
    stbi__context context;
    stbi__start_mem(&context, inputBytes(file), inputLength(file));
    return stbi__png_info(&context, &info.width, &info.height, &info.channels) != 0;
}

bool isSixteenBit(std::span<const uint8_t> file) {
    return stbi_is_16_bit_from_memory(inputBytes(file), inputLength(file)) != 0;
}

const char* decoderFailureReason() {
    const char* reason = stbi_failure_reason();
    return reason ? reason : "";
}
