#pragma once
// Decoding of an image file on a thread of its own, started before the loader reaches it.
// The thread reads the file by itself into memory of its own, decodes it into an image that
// owns its decode's memory, writes no log line and keeps its result; the loader
// uses that result only when the bytes it fetched are the same and the decode it would run is
// the one that ran, so the pictures and lines are those of a decode in place.
#include <pthread.h>

#include <cstdint>
#include <span>

#include "assets/stb_image_impl.h"
#include "game/alloc.h"

class DecodeAhead {
public:
    enum class Depth : uint8_t { Eight, Sixteen, AsFile };

    DecodeAhead() = default;
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;
    ~DecodeAhead();

    // Starts reading and decoding the file at `full_path` (kept by the caller until the
    // object goes); nothing runs when no thread can be had. An image of more pixels than
    // max_side x max_side is not decoded.
    void start(const char* full_path, Depth depth, int desired_channels, uint64_t max_side);

    // Waits for the decode. True, with the pixels moved into `image`, when it decoded exactly
    // `file` with that depth and channel count.
    bool take(std::span<const uint8_t> file, bool sixteen, int desired_channels, DecodedImage& image);

private:
    static void* run(void* self);
    void readAndDecode();
    void finish();

    const char* path_ = nullptr;
    Depth depth_ = Depth::Eight;
    int desired_ = 0;
    uint64_t max_side_ = 0;
    bool running_ = false;
    pthread_t thread_{};
    // Written by the thread, read after the join.
    Arena file_memory_ = Arena::over(hugePageAllocator());
    uint8_t* bytes_ = nullptr;
    uint64_t len_ = 0;
    bool decoded_ = false;
    bool sixteen_ = false;
    DecodedImage image_;
};
