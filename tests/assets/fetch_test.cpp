/*
 * Tests fetch, which reads the file at "src/" plus the given path into one block from the given
 * allocator. Each call logs a fixed sequence of info lines. The cases check the returned bytes and
 * the exact log lines, and the error names for a missing file, a directory, a path too long and a
 * file too big. They also check a size limit that allows exactly kFetchMaxBytes, allocation
 * failures, /proc files that report size 0, and a FIFO with no writer. LogCapture collects the
 * lines of each case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "assets/fetch.h"
#include "tests/assets/fixtures.h"

namespace {

std::vector<std::string> fetchLines(std::string_view path, std::string_view tail) {
    // The four lines of a fetch: the request, the full path asked of the file system, a bare "|
    // [data]" line, and the size or error at the end.
    return {"| [data] fetch: " + std::string(path), "| [data] fs src/" + std::string(path), "| [data]",
            std::string(tail)};
}

TEST(Fetch, ReadsWholeFileWithFourLines) {
    ScratchTree tree;
    std::vector<uint8_t> bytes(5000);
    // The byte pattern wraps every 256 bytes, so a misplaced or dropped chunk of the file would
    // change the contents.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    tree.writeFile("src/data/blob.bin", bytes);

    LogCapture log;
    auto first = fetch("data/blob.bin", pageAllocator());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), bytes.size());
    EXPECT_TRUE(std::equal(first->begin(), first->end(), bytes.begin()));
    auto second = fetch("data/blob.bin", pageAllocator());
    ASSERT_TRUE(second);
    // Each fetch returns a block of its own.
    EXPECT_NE(first->data(), second->data());

    auto lines = fetchLines("data/blob.bin", "| [data] size: 5000 bytes");
    auto expected = lines;
    // Two fetches log the four lines twice.
    expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(log.messages(), expected);
    for (const LogLine& l : log.lines()) EXPECT_EQ(l.level, "info");
    // The caller frees each block with its size.
    pageAllocator().free(first->data(), first->size());
    pageAllocator().free(second->data(), second->size());
}

TEST(Fetch, EmptyFileGivesNoBlock) {
    ScratchTree tree;
    tree.writeFile("src/data/empty.bin", {});
    LogCapture log;
    auto result = fetch("data/empty.bin", pageAllocator());
    ASSERT_TRUE(result);
    // An empty file is a success with a zero-size result.
    EXPECT_EQ(result->size(), 0u);
    EXPECT_EQ(log.messages(), fetchLines("data/empty.bin", "| [data] size: 0 bytes"));
}

struct FetchFailure {
    const char* name;
    std::string path;
    Error error;
    const char* error_line;
};

TEST(Fetch, FailuresLogTheirErrorName) {
    ScratchTree tree;
    tree.makeDir("src/data/somedir");
    const FetchFailure cases[] = {
        {"missing", "data/missing.bin", Error::FileNotFound, "| [data] error error.FileNotFound"},
        {"directory", "data/somedir", Error::IsDir, "| [data] error error.IsDir"},
    };
    for (const FetchFailure& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto result = fetch(c.path, pageAllocator());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(log.messages(), fetchLines(c.path, c.error_line));
    }
}

std::string pathOfLength(size_t n) {
    std::string path;
    while (path.size() < n) path += path.size() + 1 == n ? "a" : "a/";
    return path;
}

TEST(Fetch, FullPathLimit) {
    ScratchTree tree;
    {
        // The two lines that carry the path exceed the logger's line buffer and are dropped.
        LogCapture log;
        // With "src/" added, this path is 4096 characters long and is refused as NameTooLong
        // before the file system is asked.
        auto result = fetch(pathOfLength(4092), pageAllocator());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::NameTooLong);
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"| [data]", "| [data] error error.NameTooLong"}));
    }
    // One byte shorter, the full path fits and the file system is asked.
    LogCapture log;
    auto result = fetch(pathOfLength(4091), pageAllocator());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileNotFound);
}

TEST(Fetch, SizeLimitIsInclusive) {
    ScratchTree tree;
    tree.writeFile("src/data/big.bin", {});
    // truncate sets the file to exactly kFetchMaxBytes without writing any data.
    ASSERT_EQ(truncate("src/data/big.bin", off_t(kFetchMaxBytes)), 0);
    {
        LogCapture log;
        auto result = fetch("data/big.bin", pageAllocator());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), kFetchMaxBytes);
        EXPECT_EQ(log.messages().back(), "| [data] size: 268435456 bytes");
        pageAllocator().free(result->data(), result->size());
    }
    // One byte over the limit is refused.
    ASSERT_EQ(truncate("src/data/big.bin", off_t(kFetchMaxBytes + 1)), 0);
    LogCapture log;
    auto result = fetch("data/big.bin", pageAllocator());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileTooBig);
    EXPECT_EQ(log.messages().back(), "| [data] error error.FileTooBig");
}

}  // namespace

namespace {

TEST(Fetch, OutOfMemory) {
    ScratchTree tree;
    tree.writeFile("src/data/blob.bin", std::vector<uint8_t>(3000, 1));
    {
        // A ration of 0 lets even the composed path fail, so the file system line is missing from
        // the log.
        RationedAllocator none{0};
        LogCapture log;
        auto result = fetch("data/blob.bin", none.allocator());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::OutOfMemory);
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"| [data] fetch: data/blob.bin", "| [data]",
                                                            "| [data] error error.OutOfMemory"}));
    }
    {
        RationedAllocator path_only{1};
        LogCapture log;
        auto result = fetch("data/blob.bin", path_only.allocator());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::OutOfMemory);
        EXPECT_EQ(log.messages(), fetchLines("data/blob.bin", "| [data] error error.OutOfMemory"));
        // The file block fails after the path was allocated.
        EXPECT_EQ(path_only.outstanding, 1);  // only the composed path stays with the allocator
    }
}

TEST(Fetch, GrowsPastTheReportedSize) {
    // /proc files report a size of 0; this one is longer than the first 1024-byte block.
    ScratchTree tree;
    // The file is linked to /proc/self/maps rather than copied, so fetch reads the live /proc
    // file.
    symlink("/proc/self/maps", "src/data/maps");
    RationedAllocator plenty{100};
    LogCapture log;
    auto result = fetch("data/maps", plenty.allocator());
    ASSERT_TRUE(result);
    EXPECT_GT(result->size(), 1024u);
    // The path and the final block stay allocated. Any larger blocks used while reading have been
    // returned.
    EXPECT_EQ(plenty.outstanding, 2);  // the path and the exact-size block
    const std::string text(reinterpret_cast<const char*>(result->data()), result->size());
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace

namespace {

TEST(Fetch, FifoWithoutWriterDoesNotBlock) {
    ScratchTree tree;
    // Opened with no writer, the FIFO must give an empty success instead of waiting.
    ASSERT_EQ(mkfifo("src/data/pipe", 0600), 0);
    LogCapture log;
    auto result = fetch("data/pipe", pageAllocator());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 0u);
}

}  // namespace
