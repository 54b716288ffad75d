/*
 * Reads asset files whole into a single allocator block. fetch prefixes kAssetRoot, terminates the
 * path, logs the request and calls readWhole. readWhole sizes the first block from fstat and fills
 * it, then uses a one-byte probe to decide whether to grow. It grows by doubling up to
 * kFetchMaxBytes and finally trims the block to the exact byte count.
 */
#include "assets/fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "game/log.h"

namespace {

// First block used when fstat reports no size, as for pipes.
constexpr size_t kEmptyFileFirstBlock = 1024;

// Closes the descriptor on every return from readWhole.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// One read call, retried on interruption; returns bytes read, 0 at the end, or -errno.
ssize_t readSome(int fd, uint8_t* dst, size_t len) {
    for (;;) {
        const ssize_t n = ::read(fd, dst, len);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

// Grows a block, in place when the allocator can, else by moving it.
uint8_t* growBlock(Allocator allocator, uint8_t* block, size_t used, size_t old_len, size_t new_len) {
    if (allocator.resize(block, old_len, new_len)) return block;
    auto* moved = static_cast<uint8_t*>(allocator.alloc(new_len, 1));
    if (!moved) return nullptr;
    // Only the used bytes are copied into the new block.
    std::memcpy(moved, block, used);
    allocator.free(block, old_len);
    return moved;
}

// Returns the exact-size block (or none for zero bytes); gives the old block back.
Result<std::span<uint8_t>> trimBlock(Allocator allocator, uint8_t* block, size_t used, size_t cap) {
    if (used == 0) {
        allocator.free(block, cap);
        return std::span<uint8_t>{};
    }
    if (used == cap || allocator.resize(block, cap, used)) return std::span<uint8_t>(block, used);
    auto* exact = static_cast<uint8_t*>(allocator.alloc(used, 1));
    if (!exact) {
        allocator.free(block, cap);
        return std::unexpected(Error::OutOfMemory);
    }
    std::memcpy(exact, block, used);
    allocator.free(block, cap);
    return std::span<uint8_t>(exact, used);
}

Result<std::span<uint8_t>> readWhole(const char* full_path, size_t full_len, Allocator allocator) {
    if (full_len >= kFetchMaxPathBytes) return std::unexpected(Error::NameTooLong);
    // An embedded NUL would cut short the path that open sees.
    if (std::memchr(full_path, '\0', full_len)) return std::unexpected(Error::BadPathName);

    FileHandle file;
    do {
        file.fd = ::open(full_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang start-up
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return std::unexpected(errorFromErrno(errno));

    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(errorFromErrno(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(Error::IsDir);

    const uint64_t reported = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    // A file larger than the limit fills the capped block, and the probe then fails it with
    // FileTooBig.
    size_t cap = reported == 0 ? kEmptyFileFirstBlock : size_t(std::min<uint64_t>(reported, kFetchMaxBytes));
    auto* block = static_cast<uint8_t*>(allocator.alloc(cap, 1));
    if (!block) return std::unexpected(Error::OutOfMemory);

    size_t used = 0;
    for (;;) {
        if (used < cap) {
            const ssize_t n = readSome(file.fd, block + used, cap - used);
            if (n < 0) {
                allocator.free(block, cap);
                return std::unexpected(errorFromErrno(int(-n)));
            }
            if (n == 0) break;
            used += size_t(n);
            continue;
        }
        // The block is full: grow it only when the file has more.
        uint8_t next;
        // The one-byte probe tells an exactly full file from a longer one. A 1000-byte file with a
        // 1000-byte block ends here with no growth.
        const ssize_t n = readSome(file.fd, &next, 1);
        if (n == 0) break;
        if (n < 0 || cap == kFetchMaxBytes) {
            allocator.free(block, cap);
            return std::unexpected(n < 0 ? errorFromErrno(int(-n)) : Error::FileTooBig);
        }
        // For example, 1024 grows to 2048, capped at kFetchMaxBytes.
        const size_t new_cap = std::min(cap * 2, kFetchMaxBytes);
        uint8_t* grown = growBlock(allocator, block, used, cap, new_cap);
        if (!grown) {
            allocator.free(block, cap);
            return std::unexpected(Error::OutOfMemory);
        }
        block = grown;
        cap = new_cap;
        // The probed byte becomes the first byte past the old contents.
        block[used++] = next;
    }
    return trimBlock(allocator, block, used, cap);
}

}  // namespace

Result<std::span<uint8_t>> fetch(std::string_view path, Allocator allocator) {
    gameLog.info("| [data] fetch: ", path, "\n");

    const size_t full_len = kAssetRoot.size() + path.size();
    auto* full_path = static_cast<char*>(allocator.alloc(full_len + 1, 1));
    // Starts as OutOfMemory, so a failed path allocation reports that error.
    Result<std::span<uint8_t>> result = std::unexpected(Error::OutOfMemory);
    if (full_path) {
        std::memcpy(full_path, kAssetRoot.data(), kAssetRoot.size());
        std::memcpy(full_path + kAssetRoot.size(), path.data(), path.size());
        full_path[full_len] = '\0';
        gameLog.info("| [data] fs ", std::string_view(full_path, full_len), "\n");
        result = readWhole(full_path, full_len, allocator);
    }

    gameLog.info("| [data]\n");
    if (result) {
        gameLog.info("| [data] size: ", uint64_t(result->size()), " bytes\n");
    } else {
        gameLog.info("| [data] error ", result.error(), "\n");
    }
    return result;
}
