#include "assets/state_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image {
namespace {

// Creates or truncates the file; an interrupted open is repeated.
Result<int> createFile(const char* path) {
    for (;;) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(errorFromErrno(errno));
    }
}

// Each write asks for everything not yet written. A write that takes nothing means the
// device has no room left.
Status writeAll(int fd, const uint8_t* data, uint64_t len) {
    uint64_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFromErrno(errno));
        }
        if (n == 0) return std::unexpected(Error::NoSpaceLeft);
        done += static_cast<uint64_t>(n);
    }
    return {};
}

// A close that reports an error may have lost written data (network file systems report a
// full disk there), so it fails the save; an interrupted close has closed the descriptor.
Status closeFile(int fd) {
    if (::close(fd) == 0 || errno == EINTR) return {};
    return std::unexpected(errorFromErrno(errno));
}

// The whole buffer into the temporary file, then renamed over the image. On any failure the
// temporary is removed and the image keeps whatever it held before.
Status writeImageFile(const uint8_t* data) {
    const Result<int> fd = createFile(kImageTempPath);
    if (!fd) return std::unexpected(fd.error());
    Status written = writeAll(*fd, data, kImageBytes);
    const Status closed = closeFile(*fd);
    if (written && !closed) written = closed;
    if (written && std::rename(kImageTempPath, kImagePath) != 0) written = std::unexpected(errorFromErrno(errno));
    if (!written) ::unlink(kImageTempPath);
    return written;
}

}  // namespace

void composeImage(const State& s, uint8_t* out) {
    const auto* state = reinterpret_cast<const uint8_t*>(&s);
    uint64_t at = 0;
    for (const Region& r : kRegions) {
        std::memset(out + at, 0, r.file_offset - at);
        std::memcpy(out + r.file_offset, state + r.state_offset, r.bytes);
        at = r.file_offset + r.bytes;
    }
}

Status saveBakedAssets(const State& s, Allocator allocator) {
    auto* buffer = static_cast<uint8_t*>(allocator.alloc(kImageBytes, 16));
    if (buffer == nullptr) return std::unexpected(Error::OutOfMemory);
    adviseHugePages(buffer, kImageBytes);
    composeImage(s, buffer);
    const Status result = writeImageFile(buffer);
    allocator.free(buffer, kImageBytes);
    return result;
}

}  // namespace image
