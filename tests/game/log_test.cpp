#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
        {"first line shows epoch ms", LogLevel::Info, 0, 1765699200123, "info   |+1765699200123| create\n"},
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

template <class F>
std::string plainText(F value) {
    char buf[512];
    LineBuffer line{buf, 0, sizeof buf, false};
    logAppend(line, value);
    return std::string(buf, line.len);
}

// Floats print their fewest significant digits, zero-filled up to the point, never an exponent.
TEST(Logger, FloatsPrintTheirShortestDigitsInPlainDecimal) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {plainText(2.0f), "2"},
        {plainText(0.3f), "0.3"},
        {plainText(-1735.5273f), "-1735.5273"},
        {plainText(1e-7f), "0.0000001"},
        {plainText(3e10f), "30000000000"},       // not its exact value 30000001024
        {plainText(123456789.0f), "123456790"},  // the f32 is 123456792
        {plainText(1e30f), "1" + std::string(30, '0')},
        {plainText(16777216.0f), "16777216"},
        {plainText(1e23), "1" + std::string(23, '0')},  // the double is 99999999999999991611392
        {plainText(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5"},
        {plainText(0.0), "0"},
        {plainText(-std::numeric_limits<float>::infinity()), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

template <class F>
std::string fixedText(F value, int decimals, int width) {
    char buf[512];
    LineBuffer line{buf, 0, sizeof buf, false};
    logAppend(line, Fixed{value, decimals, width});
    return line.overflow ? "overflow" : std::string(buf, line.len);
}

// Fixed decimals come from the shortest form of the value's own type, rounded half up.
TEST(Logger, FixedDecimalsRoundTheShortestFormHalfUp) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {fixedText(0.015, 2, 0), "0.02"},  // the double lies below 0.015, its shortest form not
        {fixedText(0.125, 2, 0), "0.13"},  // an exact tie rounds up, not to even
        {fixedText(0.0625f, 3, 0), "0.063"},
        {fixedText(2.675f, 2, 0), "2.68"},  // as a double this f32 would give 2.67
        {fixedText(9.995, 2, 0), "10.00"},
        {fixedText(99.96, 1, 0), "100.0"},
        {fixedText(1.0f, 3, 0), "1.000"},
        {fixedText(-0.0005, 3, 0), "-0.001"},
        {fixedText(-2.5, 0, 0), "-3"},
        {fixedText(0.4, 0, 0), "0"},
        {fixedText(7.0, 0, 0), "7"},
        {fixedText(8192.0, 1, 10), "    8192.0"},
        {fixedText(1234567890.5, 2, 5), "1234567890.50"},
        {fixedText(1e300, 1, 0), "1" + std::string(300, '0') + ".0"},
        {fixedText(std::numeric_limits<double>::denorm_min(), 2, 6), "  0.00"},
        {fixedText(std::nanf(""), 3, 0), "nan"},
        {fixedText(-std::numeric_limits<float>::infinity(), 3, 5), " -inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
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
