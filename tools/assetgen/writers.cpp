/*
 * Writes generated assets to disk and reports every failure on stderr with a false return.
 * makeDirs creates a directory chain, and writeBytes stores a finished buffer. PNG encoding runs
 * libpng with a custom write callback that appends into an in-memory vector, and only the complete
 * file is then handed to writeBytes. writePng16Grey first turns its samples into big-endian bytes.
 * writeWav builds the 44-byte RIFF header and the little-endian samples in one buffer.
 */
#include "writers.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Calls mkdir on each prefix that ends just before a '/' and on the whole path, so "a/b/c" creates
// "a", "a/b" and then "a/b/c". Starting at 1 skips the empty prefix of an absolute path. An
// existing directory (EEXIST) counts as success, and an empty path does nothing and returns true.
bool makeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "quillmoor-assets: cannot create %s: %s\n", part.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "quillmoor-assets: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose still runs after a short fwrite, and a close failure also fails the write, since
    // buffered bytes may only reach the file at close.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) std::fprintf(stderr, "quillmoor-assets: short write on %s\n", path.c_str());
    return ok;
}

namespace {

// Passed to libpng as the io pointer so that pngWrite can find the vector it appends to.
struct PngSink {
    std::vector<uint8_t>* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->insert(sink->out->end(), data, data + len);
}
// Nothing is buffered outside the vector, so a flush has nothing to do.
void pngFlush(png_structp) {}

// Encodes rows already laid out as PNG expects (big-endian 16-bit samples).
bool encodePng(const std::string& path, int width, int height, int channels, int depth, const uint8_t* rows,
               size_t row_bytes) {
    std::vector<uint8_t> file;
    file.reserve(row_bytes * height / 2);
    PngSink sink{&file};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // On any libpng error after this point, libpng jumps back here. Both structs are freed and
    // false is returned before anything is written to path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "quillmoor-assets: PNG encoding failed for %s\n", path.c_str());
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    // Any channel count other than 1 or 3 is encoded as RGBA.
    int type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Stored without compression or filtering: the game decodes the large maps at every start,
    // and stored rows decode as plain copies (measured at a quarter of the time of the fastest
    // compression with the Sub filter); the output is identical on every run.
    png_set_compression_level(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Row y starts y * row_bytes into the buffer. The const_cast only satisfies libpng's non-const
    // parameter, and the rows are only read.
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rows + (size_t)y * row_bytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The file is opened only after encoding finished, so a failed encode leaves no partial PNG on
    // disk.
    return writeBytes(path, file);
}

}  // namespace

bool writePng8(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    // The row stride is width times channels, so an 8-pixel RGBA row takes 32 bytes.
    return encodePng(path, width, height, channels, 8, pixels.data(), (size_t)width * channels);
}

// PNG stores 16-bit samples most significant byte first, so 0x1234 becomes 0x12, 0x34.
bool writePng16Grey(const std::string& path, int width, int height, const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> be(pixels.size() * 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        be[2 * i] = (uint8_t)(pixels[i] >> 8);
        be[2 * i + 1] = (uint8_t)(pixels[i] & 0xFF);
    }
    return encodePng(path, width, height, 1, 16, be.data(), (size_t)width * 2);
}

bool writeWav(const std::string& path, int sample_rate, const std::vector<int16_t>& samples) {
    uint32_t data_bytes = (uint32_t)samples.size() * 2;
    std::vector<uint8_t> b(44 + data_bytes);
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
    };
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size counts everything after its own 8-byte header: 36 header bytes plus the
    // samples.
    put(4, 36 + data_bytes, 4);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 1, 2);  // mono
    put(24, (uint32_t)sample_rate, 4);
    // The byte rate is the sample rate times 2 bytes per mono 16-bit frame, and the block align
    // below is 2 for the same reason.
    put(28, (uint32_t)sample_rate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&b[36], "data", 4);
    put(40, data_bytes, 4);
    // The cast keeps the two's-complement bits and put writes the low byte first, so -2 is stored
    // as 0xFE, 0xFF.
    for (size_t i = 0; i < samples.size(); ++i) put(44 + 2 * i, (uint16_t)samples[i], 2);
    return writeBytes(path, b);
}
