#include "assets/state_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace image {
namespace {

// The temporary is made afresh, never opened through its name: whatever holds the name (a FIFO
// that would block the open, a link that would be written through, another file's second name)
// is removed first, and the create neither follows nor reuses anything put there meanwhile. A
// directory of that name is not removed: it fails the save. An interrupted open is repeated.
Result<int> createTemporary() {
    if (::unlink(kImageTempPath) != 0 && errno != ENOENT) return std::unexpected(errorFromErrno(errno));
    for (;;) {
        const int fd = ::open(kImageTempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

Status syncFile(int fd) {
    if (::fsync(fd) == 0) return {};
    return std::unexpected(errorFromErrno(errno));
}

Result<mode_t> permissionBits(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(errorFromErrno(errno));
    return st.st_mode & 0777;
}

// The existing image as an open for writing would see it: a file the process may not write,
// a directory or a FIFO without a reader refuses the save before anything is written. The
// open neither creates, truncates nor waits, and the file is closed at once. Gives the image's
// permission bits, which the new image keeps, or nothing when there is no image yet.
Result<std::optional<mode_t>> checkImageWritable() {
    for (;;) {
        const int fd = ::open(kImagePath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            const Result<mode_t> bits = permissionBits(fd);
            if (const Status closed = closeFile(fd); !closed) return std::unexpected(closed.error());
            if (!bits) return std::unexpected(bits.error());
            return *bits;
        }
        if (errno == ENOENT) return std::nullopt;
        if (errno != EINTR) return std::unexpected(errorFromErrno(errno));
    }
}

// The rename is durable only once the folder that holds both names is synced.
Status syncFolder() {
    int fd;
    do {
        fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errorFromErrno(errno));
    const Status synced = syncFile(fd);
    const Status closed = closeFile(fd);
    return synced ? closed : synced;
}

// The temporary gets the permission bits of the image it replaces, before any byte of the image
// is in it; a new image keeps those of the create (0666 less the file-creation mask).
Status keepPermissions(int fd, std::optional<mode_t> bits) {
    if (!bits || ::fchmod(fd, *bits) == 0) return {};
    return std::unexpected(errorFromErrno(errno));
}

// The whole buffer into the temporary file, synced, then renamed over the image. Until the
// rename, any failure removes the temporary and leaves the image as it was; after it, the new
// image stays even when the folder cannot be synced.
Status writeImageFile(const uint8_t* data, std::optional<mode_t> bits) {
    const Result<int> fd = createTemporary();
    if (!fd) return std::unexpected(fd.error());
    Status written = keepPermissions(*fd, bits);
    if (written) written = writeAll(*fd, data, kImageBytes);
    if (written) written = syncFile(*fd);
    const Status closed = closeFile(*fd);
    if (written && !closed) written = closed;
    if (written && std::rename(kImageTempPath, kImagePath) != 0) written = std::unexpected(errorFromErrno(errno));
    if (!written) {
        ::unlink(kImageTempPath);
        return written;
    }
    return syncFolder();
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
    const Result<std::optional<mode_t>> bits = checkImageWritable();
    if (!bits) return std::unexpected(bits.error());
    auto* buffer = static_cast<uint8_t*>(allocator.alloc(kImageBytes, 16));
    if (buffer == nullptr) return std::unexpected(Error::OutOfMemory);
    adviseHugePages(buffer, kImageBytes);
    composeImage(s, buffer);
    const Status result = writeImageFile(buffer, *bits);
    allocator.free(buffer, kImageBytes);
    return result;
}

}  // namespace image
