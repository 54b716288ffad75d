#include "writers.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "quillmoor-assets: cannot create %s: %s\n", part.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "quillmoor-assets: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "quillmoor-assets: short write on %s\n", path.c_str());
  return ok;
}

namespace {

struct PngSink {
  std::vector<uint8_t>* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + len);
}
void pngFlush(png_structp) {}

// Encodes rows already laid out as PNG expects (big-endian 16-bit samples).
bool encodePng(const std::string& path, int width, int height, int channels, int depth,
               const uint8_t* rows, size_t row_bytes) {
  std::vector<uint8_t> file;
  PngSink sink{&file};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fprintf(stderr, "quillmoor-assets: PNG encoding failed for %s\n", path.c_str());
    return false;
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  int type = channels == 1 ? PNG_COLOR_TYPE_GRAY
             : channels == 3 ? PNG_COLOR_TYPE_RGB
                             : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Large maps: fast compression with one fixed filter keeps encoding quick and the
  // output identical on every run.
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rows + (size_t)y * row_bytes));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return writeBytes(path, file);
}

}  // namespace

bool writePng8(const std::string& path, int width, int height, int channels,
               const std::vector<uint8_t>& pixels) {
  return encodePng(path, width, height, channels, 8, pixels.data(), (size_t)width * channels);
}

bool writePng16Grey(const std::string& path, int width, int height,
                    const std::vector<uint16_t>& pixels) {
  std::vector<uint8_t> be(pixels.size() * 2);
  for (size_t i = 0; i < pixels.size(); ++i) {
    be[2 * i] = (uint8_t)(pixels[i] >> 8);
    be[2 * i + 1] = (uint8_t)(pixels[i] & 0xFF);
  }
  return encodePng(path, width, height, 1, 16, be.data(), (size_t)width * 2);
}

bool writeWav(const std::string& path, int sample_rate, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  uint32_t data_bytes = (uint32_t)samples.size() * 2;
  tag("RIFF");
  u32(36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32((uint32_t)sample_rate);
  u32((uint32_t)sample_rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(data_bytes);
  for (int16_t s : samples) u16((uint16_t)s);
  return writeBytes(path, b);
}
