#pragma once
// The program-wide error codes. Every fallible function returns Result<T>; a code travels
// upward unchanged and is printed by the logger as "error." followed by its name.
#include <cstdint>
#include <expected>

enum class Error : uint16_t {
    Overflow = 1,
    OutOfMemory = 2,
    MiniAudioInitFailed = 3,
    soundgroup = 4,
    soundInit = 5,
    soundstart = 6,
    SystemResources = 7,
    InvalidArgument = 8,
    FileNotFound = 9,
    AccessDenied = 10,
    BadPathName = 11,
    SymLinkLoop = 12,
    NameTooLong = 13,
    ProcessFdQuotaExceeded = 14,
    SystemFdQuotaExceeded = 15,
    NoDevice = 16,
    Unexpected = 17,
    SharingViolation = 18,
    PathAlreadyExists = 19,
    PipeBusy = 20,
    InvalidUtf8 = 21,
    FileLocksNotSupported = 22,
    WouldBlock = 23,
    FileBusy = 24,
    DeviceBusy = 25,
    FileTooBig = 26,
    IsDir = 27,
    NoSpaceLeft = 28,
    NotDir = 29,
    InputOutput = 30,
    BrokenPipe = 31,
    ConnectionResetByPeer = 32,
    OperationAborted = 33,
    NotOpenForReading = 34,
    NotOpenForWriting = 35,
    Unseekable = 36,
    InvalidHandle = 37,
    LockViolation = 38,
    ConnectionTimedOut = 39,
    SocketNotConnected = 40,
    NetNameDeleted = 41,
    EndOfStream = 42,
    StreamTooLong = 43,
    HeightmapLoadFailed = 44,
    ColormapLoadFailed = 45,
    InvalidColormapChannels = 46,
    infoFailed = 47,
    InvalidFile = 48,
    InvalidVertexIndex = 49,
    UnsupportedColliderType = 50,
    bakeFailed = 51,
    DiskQuota = 52,
    ThreadQuotaExceeded = 53,
    LockedMemoryLimitExceeded = 54,
};

inline constexpr uint16_t kErrorCount = 55;  // codes 1..54 are named; 0 means success

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// The name without the "error." prefix; "Unknown" for a code outside the table.
const char* errorName(Error e);

// The numeric code, 0 for success: what `create` and `on_init` report upward.
inline constexpr uint16_t errorCode(Error e) { return static_cast<uint16_t>(e); }

// Maps an errno value of a failed platform call to its program-wide code; an errno with no
// name of its own becomes Unexpected.
Error errorFromErrno(int err);
