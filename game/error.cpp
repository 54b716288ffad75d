/*
 * Turns error codes into printable names and errno values into error codes. The name table is
 * indexed directly by the numeric code, so its order must match the values in the Error enum
 * exactly. Entry 0 is "Success", so code 0 also has a name.
 */
#include "game/error.h"

#include <cerrno>

namespace {

// Holds kErrorCount entries, covering codes 0 through 54 in enum order. Adding an Error value
// means adding its name at the same index and raising kErrorCount; otherwise a code either reads
// the wrong name or falls outside the table.
constexpr const char* kNames[kErrorCount] = {
    "Success",
    "Overflow",
    "OutOfMemory",
    "MiniAudioInitFailed",
    "soundgroup",
    "soundInit",
    "soundstart",
    "SystemResources",
    "InvalidArgument",
    "FileNotFound",
    "AccessDenied",
    "BadPathName",
    "SymLinkLoop",
    "NameTooLong",
    "ProcessFdQuotaExceeded",
    "SystemFdQuotaExceeded",
    "NoDevice",
    "Unexpected",
    "SharingViolation",
    "PathAlreadyExists",
    "PipeBusy",
    "InvalidUtf8",
    "FileLocksNotSupported",
    "WouldBlock",
    "FileBusy",
    "DeviceBusy",
    "FileTooBig",
    "IsDir",
    "NoSpaceLeft",
    "NotDir",
    "InputOutput",
    "BrokenPipe",
    "ConnectionResetByPeer",
    "OperationAborted",
    "NotOpenForReading",
    "NotOpenForWriting",
    "Unseekable",
    "InvalidHandle",
    "LockViolation",
    "ConnectionTimedOut",
    "SocketNotConnected",
    "NetNameDeleted",
    "EndOfStream",
    "StreamTooLong",
    "HeightmapLoadFailed",
    "ColormapLoadFailed",
    "InvalidColormapChannels",
    "infoFailed",
    "InvalidFile",
    "InvalidVertexIndex",
    "UnsupportedColliderType",
    "bakeFailed",
    "DiskQuota",
    "ThreadQuotaExceeded",
    "LockedMemoryLimitExceeded",
};

}  // namespace

const char* errorName(Error e) {
    // A code at or past kErrorCount cannot index the table, so it reads as "Unknown" instead. For
    // example, a code of 55 prints as "Unknown", while 54 prints "LockedMemoryLimitExceeded".
    uint16_t code = errorCode(e);
    return code < kErrorCount ? kNames[code] : "Unknown";
}

// Several errno values share one code, and the caller loses the difference between them. EACCES,
// EPERM and EROFS all become AccessDenied, and ENODEV and ENXIO both become NoDevice. Some program
// codes, such as Overflow or EndOfStream, are never produced here.
Error errorFromErrno(int err) {
    switch (err) {
        case ENOMEM:
            return Error::OutOfMemory;
        case ENOENT:
            return Error::FileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return Error::AccessDenied;
        case ENAMETOOLONG:
            return Error::NameTooLong;
        case ELOOP:
            return Error::SymLinkLoop;
        case EMFILE:
            return Error::ProcessFdQuotaExceeded;
        case ENFILE:
            return Error::SystemFdQuotaExceeded;
        case ENODEV:
        case ENXIO:
            return Error::NoDevice;
        case EEXIST:
            return Error::PathAlreadyExists;
        case EAGAIN:
            return Error::WouldBlock;
        case ETXTBSY:
            return Error::FileBusy;
        case EBUSY:
            return Error::DeviceBusy;
        case EFBIG:
            return Error::FileTooBig;
        case EISDIR:
            return Error::IsDir;
        case ENOSPC:
            return Error::NoSpaceLeft;
        case ENOTDIR:
            return Error::NotDir;
        case EIO:
            return Error::InputOutput;
        case EPIPE:
            return Error::BrokenPipe;
        case ECONNRESET:
            return Error::ConnectionResetByPeer;
        case ESPIPE:
            return Error::Unseekable;
        case EBADF:
            return Error::InvalidHandle;
        case EDQUOT:
            return Error::DiskQuota;
        case EINVAL:
            return Error::InvalidArgument;
        // Any errno with no case above, for example EINTR, is reported as Unexpected.
        default:
            return Error::Unexpected;
    }
}
