// The image decoder, built once here: every allocation goes to the arena of the image being
// decoded on this thread (the game's hooks outside a decode), images come only from memory
// buffers, and only the PNG decoder is compiled in.
#include "assets/stb_image_impl.h"

#include <cstring>

#include "game/alloc.h"

namespace {

// The arena of the decode running on this thread, if any.
thread_local Arena* decode_memory = nullptr;

// Blocks this large are mappings of their own, given back as soon as the decoder frees them (the
// decoder's whole-file and inflated buffers), so that a decode holds no more than it uses.
constexpr size_t kOwnMappingBytes = size_t{1} << 20;

// In front of every block: its payload length and the arena it came from (null: a mapping of its
// own over huge pages).
struct alignas(16) BlockHeader {
    uint64_t len;
    Arena* arena;
};

void* decoderAlloc(size_t size) {
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    const size_t total = sizeof(BlockHeader) + size;
    Arena* arena = size < kOwnMappingBytes ? decode_memory : nullptr;
    Allocator from = arena != nullptr ? arena->allocator() : hugePageAllocator();
    void* block = from.alloc(total, alignof(BlockHeader));
    if (block == nullptr) return nullptr;
    auto* header = static_cast<BlockHeader*>(block);
    *header = {size, arena};
    return header + 1;
}

BlockHeader* headerOf(void* ptr) { return static_cast<BlockHeader*>(ptr) - 1; }

void decoderFree(void* ptr) {
    if (ptr == nullptr) return;
    BlockHeader* header = headerOf(ptr);
    Allocator from = header->arena != nullptr ? header->arena->allocator() : hugePageAllocator();
    from.free(header, sizeof(BlockHeader) + header->len);
}

void* decoderRealloc(void* ptr, size_t size) {
    if (ptr == nullptr) return decoderAlloc(size);
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* header = headerOf(ptr);
    if (header->arena != nullptr &&
        header->arena->allocator().resize(header, sizeof(BlockHeader) + header->len, sizeof(BlockHeader) + size)) {
        header->len = size;
        return ptr;
    }
    void* fresh = decoderAlloc(size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, ptr, header->len < size ? header->len : size);
    decoderFree(ptr);
    return fresh;
}

// Points this thread's decoder at an image's arena while it decodes.
struct DecodeScope {
    explicit DecodeScope(Arena& memory) { decode_memory = &memory; }
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;
    ~DecodeScope() { decode_memory = nullptr; }
};

}  // namespace

#define STBI_MALLOC(size) decoderAlloc(size)
#define STBI_REALLOC(ptr, size) decoderRealloc(ptr, size)
#define STBI_FREE(ptr) decoderFree(ptr)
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

// The pixels as a mapping of their own are given back here; in the arena, with it. (The block's
// header names the arena the image had when it decoded, which adoptFrom may since have moved.)
void DecodedImage::releaseMemory() {
    if (pixels_ != nullptr && headerOf(pixels_)->arena == nullptr) decoderFree(pixels_);
    pixels_ = nullptr;
    memory_.release();
}

DecodedImage::~DecodedImage() { releaseMemory(); }

void DecodedImage::adoptFrom(DecodedImage& other) {
    if (this == &other) return;
    releaseMemory();
    memory_ = other.memory_;
    other.memory_ = Arena::over(other.memory_.parent);
    pixels_ = other.pixels_;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    reported_channels_ = other.reported_channels_;
    other.pixels_ = nullptr;
}

bool DecodedImage::load8(std::span<const uint8_t> file, int desired_channels) {
    int w = 0, h = 0, k = 0;
    const DecodeScope scope(memory_);
    void* p = stbi_load_from_memory(inputBytes(file), inputLength(file), &w, &h, &k, desired_channels);
    return adopt(p, w, h, k, desired_channels);
}

bool DecodedImage::load16(std::span<const uint8_t> file, int desired_channels) {
    int w = 0, h = 0, k = 0;
    const DecodeScope scope(memory_);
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

namespace {
uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
constexpr uint32_t chunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}
}  // namespace

bool failsOnlyWithFixedTexts(std::span<const uint8_t> file) {
    static constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
        return false;
    for (uint64_t at = sizeof kSignature;;) {
        if (file.size() - at < 8) return false;
        const uint64_t len = bigEndian32(file.data() + at);
        const uint32_t type = bigEndian32(file.data() + at + 4);
        at += 8;
        if (type == chunkType("IEND")) return true;
        const bool critical = (type & (1u << 29)) == 0;
        if (critical && type != chunkType("IHDR") && type != chunkType("PLTE") && type != chunkType("IDAT") &&
            type != chunkType("CgBI"))
            return false;
        if (file.size() - at < len + 4) return false;
        at += len + 4;
    }
}

bool isSixteenBit(std::span<const uint8_t> file) {
    return stbi_is_16_bit_from_memory(inputBytes(file), inputLength(file)) != 0;
}

const char* decoderFailureReason() {
    const char* reason = stbi_failure_reason();
    return reason ? reason : "";
}
