/*
 * Builds the on-disk inputs for the loader tests. ScratchTree moves the process into a fresh
 * temporary directory holding src/data/map0 and src/data/ui, and removes it again on destruction.
 * The encode and solid helpers turn sample arrays into complete PNG files through libpng,
 * appending the output to a byte vector. pngWithHeader assembles a signature, IHDR and IDAT by
 * hand, so it can produce headers the encoder would refuse. RationedAllocator wraps the page
 * allocator with a budget of successful allocations and a count of live blocks, so a test can make
 * a chosen allocation fail and check that every block came back.
 */
#include "tests/assets/fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "game/log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

ScratchTree::ScratchTree() {
    // The old directory is saved first so the destructor can return to it; every later relative
    // path resolves inside the new root.
    previous_cwd_ = std::filesystem::current_path().string();
    // mkdtemp replaces the six trailing X characters in place, so the template must be a writable
    // array and not a string literal.
    char name[] = "/tmp/qm_loaders_XXXXXX";
    root_ = mkdtemp(name);
    std::filesystem::current_path(root_);
    makeDir("src/data/map0");
    makeDir("src/data/ui");
}

ScratchTree::~ScratchTree() {
    // The working directory is restored before the tree is removed, so the process is never left
    // inside a deleted directory.
    std::filesystem::current_path(previous_cwd_);
    // The error_code overload of remove_all reports failure through ec instead of throwing, which
    // keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void ScratchTree::makeDir(const std::string& relative) { std::filesystem::create_directories(relative); }

void ScratchTree::writeFile(const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::filesystem::path path(relative);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // An empty byte vector still creates the file with zero length; the "empty" loader cases rely
    // on that.
    FILE* f = std::fopen(relative.c_str(), "wb");
    // ASSERT_ macros return from this void function on failure, so nothing after a failed check
    // runs.
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

namespace {

// Maps a channel count to a libpng colour type; any count other than 1, 2 or 3 falls to RGBA.
int colorType(int channels) {
    switch (channels) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        default:
            return PNG_COLOR_TYPE_RGBA;
    }
}

// libpng write callback: the io pointer set by png_set_write_fn is the output vector, and each
// block libpng emits is appended to it in order.
void appendBytes(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}

void flushNothing(png_structp) {}

std::vector<uint8_t> encodePng(int width, int height, int channels, int depth, const uint8_t* rows_data,
                               size_t row_bytes, const uint16_t* grey_key = nullptr) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp to this point; the fixture is then dropped, the test is
    // marked failed and an empty vector is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng failed to encode the fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType(channels),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 is the fastest zlib setting, which matters for the 4100-pixel-wide fixtures.
    png_set_compression_level(png, 1);
    png_color_16 key{};
    // The grey key goes into a tRNS chunk, so pixels equal to it decode as transparent, and a
    // decoder that expands tRNS reports two channels instead of one.
    if (grey_key) {
        key.gray = *grey_key;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // png_set_swap swaps the two bytes of each 16-bit sample; on a little-endian host this turns
    // host values into the file's big-endian order.
    if (depth == 16) png_set_swap(png);
    // Rows are taken row_bytes apart, so the caller's stride must match width times channels times
    // bytes per sample.
    for (int r = 0; r < height; ++r) png_write_row(png, const_cast<png_bytep>(rows_data + size_t(r) * row_bytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<uint8_t> encodePng8(int width, int height, int channels, const std::vector<uint8_t>& samples) {
    // The size check only records a failure; encoding still goes ahead with the given vector.
    EXPECT_EQ(samples.size(), size_t(width) * size_t(height) * size_t(channels));
    return encodePng(width, height, channels, 8, samples.data(), size_t(width) * size_t(channels));
}

std::vector<uint8_t> encodePng16(int width, int height, int channels, const std::vector<uint16_t>& samples) {
    EXPECT_EQ(samples.size(), size_t(width) * size_t(height) * size_t(channels));
    return encodePng(width, height, channels, 16, reinterpret_cast<const uint8_t*>(samples.data()),
                     size_t(width) * size_t(channels) * 2);
}

std::vector<uint8_t> encodeGreyPngWithKey(int width, int height, const std::vector<uint8_t>& samples,
                                          uint8_t key) {
    EXPECT_EQ(samples.size(), size_t(width) * size_t(height));
    const uint16_t grey_key = key;
    return encodePng(width, height, 1, 8, samples.data(), size_t(width), &grey_key);
}

// Repeats one pixel width*height times; the pixel's length sets the channel count, so {255, 128,
// 0} makes a 3-channel RGB image.
std::vector<uint8_t> solidPng8(int width, int height, std::vector<uint8_t> pixel) {
    std::vector<uint8_t> samples;
    samples.reserve(size_t(width) * size_t(height) * pixel.size());
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        samples.insert(samples.end(), pixel.begin(), pixel.end());
    return encodePng8(width, height, int(pixel.size()), samples);
}

std::vector<uint8_t> solidPng16(int width, int height, std::vector<uint16_t> pixel) {
    std::vector<uint16_t> samples;
    samples.reserve(size_t(width) * size_t(height) * pixel.size());
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        samples.insert(samples.end(), pixel.begin(), pixel.end());
    return encodePng16(width, height, int(pixel.size()), samples);
}

namespace {

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    // Writes the most significant byte first, as PNG requires; for example 4100 (0x1004) becomes
    // 00 00 10 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    putBigEndian(out, uint32_t(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and data but not the length, so it starts at type_at, the
    // offset just past the four length bytes.
    putBigEndian(out, uint32_t(crc32(0, out.data() + type_at, uInt(out.size() - type_at))));
}

}  // namespace

std::vector<uint8_t> pngWithHeader(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
                                   const std::vector<uint8_t>& idat) {
    // The standard eight-byte PNG signature.
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putBigEndian(ihdr, width);
    putBigEndian(ihdr, height);
    // Bit depth and colour type, then compression, filter and interlace methods all set to zero;
    // the 13-byte IHDR body is written unvalidated, so callers can produce any header.
    ihdr.insert(ihdr.end(), {bit_depth, color_type, 0, 0, 0});
    appendChunk(out, "IHDR", ihdr);
    appendChunk(out, "IDAT", idat);
    return out;
}

namespace {

void* rationedAlloc(void* ctx, size_t len, size_t align) {
    auto* self = static_cast<RationedAllocator*>(ctx);
    // taken counts only successful allocations, so once it equals allowed every later request
    // fails and nothing more is taken.
    if (self->taken == self->allowed) return nullptr;
    void* p = pageAllocator().alloc(len, align);
    if (p) {
        ++self->taken;
        ++self->outstanding;
    }
    return p;
}

// Refusing every in-place resize makes the caller move the block, which goes through rationedAlloc
// and so spends from the same budget.
bool rationedResize(void*, void*, size_t, size_t) { return false; }

void rationedFree(void* ctx, void* p, size_t len) {
    // outstanding drops on each free, so it is zero again once every block handed out has been
    // returned.
    --static_cast<RationedAllocator*>(ctx)->outstanding;
    pageAllocator().free(p, len);
}

constexpr AllocatorVTable kRationedTable{rationedAlloc, rationedResize, rationedFree};

}  // namespace

// The returned Allocator holds a pointer to this object, so the RationedAllocator must outlive
// every use of it.
Allocator RationedAllocator::allocator() { return {this, &kRationedTable}; }
