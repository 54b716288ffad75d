/*
 * Reads and decodes an image file on a pthread started by start, keeping the bytes in its own
 * arena and the pixels in image_. take joins the thread and moves the pixels out only when the
 * caller's fetched bytes and decode settings equal those the thread used. Either way it then calls
 * finish, which joins if needed and releases the file memory. The destructor also calls finish, so
 * an untaken decode is waited for before the object goes.
 */
#include "assets/decode_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "assets/fetch.h"
#include "game/alloc.h"

namespace {

// Reads a regular file whole into a block of `memory`; null on any failure.
uint8_t* readFile(const char* path, Allocator memory, uint64_t& len) {
    int fd;
    do {
        // O_NONBLOCK keeps opening a FIFO from blocking, and an interrupted open is retried.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat info {};
    uint8_t* bytes = nullptr;
    // Only non-empty regular files up to kFetchMaxBytes are read; anything else returns null and
    // leaves nothing decoded.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        uint64_t(info.st_size) <= kFetchMaxBytes) {
        len = uint64_t(info.st_size);
        bytes = static_cast<uint8_t*>(memory.alloc(len, 64));
        uint64_t got = 0;
        while (bytes && got < len) {
            const ssize_t n = ::read(fd, bytes + got, len - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += uint64_t(n);
        }
        // A short read, from an early end or an error, gives the block back.
        if (bytes && got != len) {
            memory.free(bytes, len);
            bytes = nullptr;
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

DecodeAhead::~DecodeAhead() { finish(); }

void DecodeAhead::start(const char* full_path, Depth depth, int desired_channels, uint64_t max_side) {
    path_ = full_path;
    depth_ = depth;
    desired_ = desired_channels;
    max_side_ = max_side;
    // If no thread starts, running_ stays false and decoded_ stays false, so take reports no
    // match.
    running_ = pthread_create(&thread_, nullptr, run, this) == 0;
}

void* DecodeAhead::run(void* self) {
    static_cast<DecodeAhead*>(self)->readAndDecode();
    return nullptr;
}

void DecodeAhead::readAndDecode() {
    bytes_ = readFile(path_, file_memory_.allocator(), len_);
    if (!bytes_) return;
    const std::span<const uint8_t> file(bytes_, len_);
    ImageInfo info;
    // The decode runs only when the header query succeeds, the image is within max_side squared,
    // and failsOnlyWithFixedTexts accepts the file.
    if (!queryImage(file, info) || exceedsPixels(info, max_side_) || !failsOnlyWithFixedTexts(file)) return;
    // AsFile follows the file's own bit depth. The depth chosen is recorded so take can compare
    // it.
    sixteen_ = depth_ == Depth::AsFile ? isSixteenBit(file) : depth_ == Depth::Sixteen;
    decoded_ = image_.load(file, sixteen_, desired_);
}

void DecodeAhead::finish() {
    // The join must come before the arena is released, because the thread writes into it.
    if (running_) pthread_join(thread_, nullptr);
    running_ = false;
    file_memory_.release();
    bytes_ = nullptr;
    len_ = 0;
}

bool DecodeAhead::take(std::span<const uint8_t> file, bool sixteen, int desired_channels, DecodedImage& image) {
    if (running_) pthread_join(thread_, nullptr);
    running_ = false;
    // The byte-for-byte comparison means a file changed since the thread read it is decoded again
    // by the caller.
    const bool same = decoded_ && sixteen_ == sixteen && desired_ == desired_channels && len_ == file.size() &&
                      std::memcmp(bytes_, file.data(), len_) == 0;
    if (same) image.adoptFrom(image_);
    // Cleared so that a later take cannot hand out the same pixels twice.
    decoded_ = false;
    finish();
    return same;
}
