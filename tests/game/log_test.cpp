#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "game/log.h"
#include "tests/support/log_capture.h"

namespace {

struct LayoutCase {
    const char* what;
    LogLevel level;
    int64_t previous_ms;
    int64_t now_ms;
    const char* expected;
};

TEST(Logger, LineLayout) {
    const LayoutCase cases[] = {
        {"first line shows epoch ms", LogLevel::Info, 0, 1765699200123,
         "info   |+1765699200123| create\n"},
        {"three ms later", LogLevel::Info, 1000, 1003, "info   |+3   | create\n"},
        {"zero delta", LogLevel::Info, 1000, 1000, "info   |+0   | create\n"},
        {"five digits fill the field", LogLevel::Info, 1000, 13345, "info   |+12345| create\n"},
        {"clock stepped back", LogLevel::Info, 1000, 993, "info   |-7   | create\n"},
        {"warning fills the word field", LogLevel::Warning, 5, 5, "warning|+0   | create\n"},
        {"error word", LogLevel::Error, 5, 6, "error  |+1   | create\n"},
        {"unreadable clock reads 0", LogLevel::Info, 1500, 0, "info   |-1500| create\n"},
    };
    for (const LayoutCase& c : cases) {
        Logger log;
        LogCapture cap(log);
        LogCapture::setNow(c.previous_ms);
        if (c.previous_ms != 0) log.info("| prime\n");
        cap.clear();
        LogCapture::setNow(c.now_ms);
        log.log(c.level, "| create\n");
        EXPECT_EQ(cap.text(), c.expected) << c.what;
    }
}

TEST(Logger, DebugLineChangesNothing) {
    Logger log;
    LogCapture cap(log);
    LogCapture::setNow(40);
    log.info("| a\n");
    std::string history = std::string(log.history());
    LogCapture::setNow(99);
    log.debug("| hidden\n");
    EXPECT_EQ(log.lastLogMs(), 40);
    EXPECT_EQ(log.history(), history);
    EXPECT_EQ(cap.text(), "info   |+40  | a\n");
}

TEST(Logger, LineOf2048BytesIsWrittenAndOneMoreIsDropped) {
    Logger log;
    LogCapture cap(log);
    LogCapture::setNow(10);
    log.info("| prime\n");
    cap.clear();
    const size_t prefix = 13;  // "info   |+0   "
    std::string fits = "| " + std::string(2048 - prefix - 3, 'x') + "\n";
    std::string too_long = "| " + std::string(2048 - prefix - 2, 'y') + "\n";

    log.info(fits);
    std::string out = cap.text();
    EXPECT_EQ(out.size(), 2048u);
    EXPECT_EQ(out.substr(0, prefix), "info   |+0   ");

    cap.clear();
    LogCapture::setNow(25);
    log.info(too_long);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(log.lastLogMs(), 25);  // the dropped line still moved the time

    LogCapture::setNow(30);
    log.info("| next\n");
    EXPECT_EQ(cap.text(), "info   |+5   | next\n");
}

TEST(Logger, HistoryKeepsTheLast1920Bytes) {
    Logger log;
    LogCapture cap(log);
    EXPECT_EQ(log.history(), std::string(1920, ' '));
    LogCapture::setNow(7);
    log.info("| first line\n");
    std::string before = std::string(log.history());
    LogCapture::setNow(7);
    std::string msg = "| " + std::string(100 - 13 - 3, 'h') + "\n";
    log.info(msg);
    std::string line = "info   |+0   " + msg;
    ASSERT_EQ(line.size(), 100u);
    std::string after = std::string(log.history());
    EXPECT_EQ(after.substr(1820), line);
    EXPECT_EQ(after.substr(0, 1820), before.substr(100));

    std::string longer = "| " + std::string(1990, 'z') + "\n";
    log.info(longer);
    std::string whole = "info   |+0   " + longer;
    EXPECT_EQ(std::string(log.history()), whole.substr(whole.size() - 1920));
}

TEST(Logger, RendersValues) {
    Logger log;
    LogCapture cap(log);
    LogCapture::setNow(0);
    log.info("|", 42, ' ', -17, ' ', uint8_t{255}, ' ', int64_t{-9223372036854775807 - 1}, "\n");
    log.info("|", 2.0f, ' ', 0.3f, ' ', -1.5, ' ', 1735.5273f, ' ', 0.0f, "\n");
    log.info("|", Vec3{1.0f, -0.5f, 3793.838f}, "\n");
    log.info("|", Error::FileNotFound, ' ', Error::soundInit, "\n");
    log.info("|", Fixed{3.14159, 2, 8}, '|', Hex{0xbeef}, ' ', true, "\n");
    log.info("|", std::string_view("view"), ' ', std::string("string"), "\n");
    EXPECT_EQ(cap.text(),
              "info   |+0   |42 -17 255 -9223372036854775808\n"
              "info   |+0   |2 0.3 -1.5 1735.5273 0\n"
              "info   |+0   |{ 1, -0.5, 3793.838 }\n"
              "info   |+0   |error.FileNotFound error.soundInit\n"
              "info   |+0   |    3.14|beef true\n"
              "info   |+0   |view string\n");
}

TEST(Logger, LinesFromManyThreadsNeverInterleave) {
    Logger log;
    LogCapture cap(log);
    LogCapture::setNow(5);
    log.info("| prime\n");
    cap.clear();
    const int threads = 8, lines = 300;
    const std::string pad(700, 'p');  // longer than one write chunk together with the others
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) log.info("| t", t, " i", i, ' ', pad, pad, "\n");
        });
    }
    for (auto& th : pool) th.join();

    std::string out = cap.text();
    std::vector<int> seen(threads, 0);
    size_t at = 0, count = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(at, end - at);
        ASSERT_EQ(line.substr(0, 16), "info   |+0   | t") << line.substr(0, 40);
        int t = line[16] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        int i = std::stoi(line.substr(line.find(" i") + 2));
        EXPECT_EQ(i, seen[t]++) << "lines of one thread stay in order";
        EXPECT_EQ(line.substr(line.size() - 1400), pad + pad);
        at = end + 1;
        ++count;
    }
    EXPECT_EQ(count, size_t(threads * lines));
}

TEST(Logger, TwoInstancesKeepTheirOwnTime) {
    Logger game, root;
    LogCapture a(game), b(root);
    LogCapture::setNow(100);
    game.info("| g\n");
    LogCapture::setNow(150);
    root.info("| r\n");
    LogCapture::setNow(160);
    game.info("| g\n");
    root.info("| r\n");
    EXPECT_EQ(a.text(), "info   |+100 | g\ninfo   |+60  | g\n");
    EXPECT_EQ(b.text(), "info   |+150 | r\ninfo   |+10  | r\n");
}

TEST(Logger, SeparatorLine) {
    LogCapture cap(gameLog);
    LogCapture::setNow(0);
    gameLog.info("| prime\n");
    cap.clear();
    logSeparator();
    std::string bar;
    for (int i = 0; i < 80; ++i) bar += "\u2550";
    EXPECT_EQ(cap.text(), "info   |+0   | " + bar + "\n");
}

}  // namespace
