#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "game/error.h"
#include "game/log.h"

namespace {

TEST(Errors, CodesAndNamesThatOtherPartsPrint) {
    struct Case {
        uint16_t code;
        Error error;
        const char* name;
    };
    const Case cases[] = {
        {2, Error::OutOfMemory, "OutOfMemory"},
        {3, Error::MiniAudioInitFailed, "MiniAudioInitFailed"},
        {4, Error::soundgroup, "soundgroup"},
        {5, Error::soundInit, "soundInit"},
        {6, Error::soundstart, "soundstart"},
        {9, Error::FileNotFound, "FileNotFound"},
        {10, Error::AccessDenied, "AccessDenied"},
        {13, Error::NameTooLong, "NameTooLong"},
        {17, Error::Unexpected, "Unexpected"},
        {24, Error::FileBusy, "FileBusy"},
        {26, Error::FileTooBig, "FileTooBig"},
        {27, Error::IsDir, "IsDir"},
        {28, Error::NoSpaceLeft, "NoSpaceLeft"},
        {30, Error::InputOutput, "InputOutput"},
        {44, Error::HeightmapLoadFailed, "HeightmapLoadFailed"},
        {45, Error::ColormapLoadFailed, "ColormapLoadFailed"},
        {46, Error::InvalidColormapChannels, "InvalidColormapChannels"},
        {47, Error::infoFailed, "infoFailed"},
        {48, Error::InvalidFile, "InvalidFile"},
        {49, Error::InvalidVertexIndex, "InvalidVertexIndex"},
        {50, Error::UnsupportedColliderType, "UnsupportedColliderType"},
        {51, Error::bakeFailed, "bakeFailed"},
        {52, Error::DiskQuota, "DiskQuota"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorCode(c.error), c.code);
        EXPECT_STREQ(errorName(c.error), c.name);
    }
    EXPECT_STREQ(errorName(static_cast<Error>(999)), "Unknown");
}

TEST(Errors, EveryNamedCodeHasADistinctName) {
    for (uint16_t a = 1; a < kErrorCount; ++a) {
        for (uint16_t b = a + 1; b < kErrorCount; ++b) {
            EXPECT_STRNE(errorName(static_cast<Error>(a)), errorName(static_cast<Error>(b)));
        }
    }
}

TEST(Errors, PlatformErrorNumbers) {
    EXPECT_EQ(errorFromErrno(ENOENT), Error::FileNotFound);
    EXPECT_EQ(errorFromErrno(EACCES), Error::AccessDenied);
    EXPECT_EQ(errorFromErrno(EISDIR), Error::IsDir);
    EXPECT_EQ(errorFromErrno(ENOSPC), Error::NoSpaceLeft);
    EXPECT_EQ(errorFromErrno(EDQUOT), Error::DiskQuota);
    EXPECT_EQ(errorFromErrno(ENAMETOOLONG), Error::NameTooLong);
    EXPECT_EQ(errorFromErrno(EXDEV), Error::Unexpected);
}

TEST(Errors, NameFieldsStopAtTheFirstZeroOrTheEnd) {
    char full[4] = {'a', 'b', 'c', 'd'};
    char padded[8] = "tree0";
    EXPECT_EQ(nameText(full), "abcd");
    EXPECT_EQ(nameText(padded), "tree0");
}

}  // namespace
