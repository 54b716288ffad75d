#pragma once
// Small on-disk fixtures for the loader tests: a scratch asset tree and PNG writers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/alloc.h"
#include "tests/support/log_capture.h"

// A fresh directory that is the working directory while the object lives.
class ScratchTree {
public:
    ScratchTree();
    ~ScratchTree();
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;
    // Path relative to the working directory; parent directories are created.
    void writeFile(const std::string& relative, const std::vector<uint8_t>& bytes);
    void makeDir(const std::string& relative);
    const std::string& root() const { return root_; }

private:
    std::string root_;
    std::string previous_cwd_;
};

// Encodes samples (row after row, channels interleaved) as a PNG. Bit depth 8 or 16; 16-bit
// samples are given as host values.
std::vector<uint8_t> encodePng8(int width, int height, int channels, const std::vector<uint8_t>& samples);
std::vector<uint8_t> encodePng16(int width, int height, int channels, const std::vector<uint16_t>& samples);
// An 8-bit grey PNG whose pixels of value `key` are transparent (a tRNS chunk): the decoder
// reports one channel for the file and delivers grey and alpha.
std::vector<uint8_t> encodeGreyPngWithKey(int width, int height, const std::vector<uint8_t>& samples, uint8_t key);
// A PNG of one colour per channel.
std::vector<uint8_t> solidPng8(int width, int height, std::vector<uint8_t> pixel);
std::vector<uint8_t> solidPng16(int width, int height, std::vector<uint16_t> pixel);
// A signature and an IHDR chunk for the given header values, followed by one IDAT chunk with
// the given payload and no IEND.
std::vector<uint8_t> pngWithHeader(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
                                   const std::vector<uint8_t>& idat);

// Hands out page-allocator blocks until `allowed` blocks were taken, then fails; in-place
// resizing always fails so growth has to move the block.
struct RationedAllocator {
    int allowed;
    int taken = 0;
    int outstanding = 0;

    Allocator allocator();
};
