/*
 * Checks the one-line record root::logMonitor writes for an xwindow::Monitor: every field in a
 * fixed order, the name as all of its byte values, floats in their shortest form, and an all-zero
 * record when there is no display.
 */
#include "root/monitor_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Captures one log write. The shared logger is pointed at a fresh temporary file, up to 4096 bytes
// are read back, and the text is cut to start at the second '|', dropping what came before; with
// fewer than two bars the whole text is returned.
std::string loggedMessage(const xwindow::Monitor& m) {
    static Logger log;  // a logger of its own, writing into a temporary file
    FILE* file = std::tmpfile();
    log.setOutputFd(fileno(file));
    root::logMonitor(log, m);
    std::string text(4096, '\0');
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    size_t bar = text.find('|', text.find('|') + 1);
    return bar == std::string::npos ? text : text.substr(bar);
}

TEST(MonitorLine, EveryFieldInOrderWithAllNameBytesAndPlainFloats) {
    xwindow::Monitor m{};
    m.x = -1920;
    m.y = 0;
    std::snprintf(m.name, sizeof m.name, "DP-1");
    m.scaleX = 1.0f;
    m.scaleY = 1.5f;
    m.pixelRatio = 2.0f;
    m.physW = 0.25f;
    m.physH = 13.346457f;
    // Mode fields print as w, h, refreshRate, red, blue, green, so 8, 6 and 7 land on red, blue
    // and green in that order.
    m.mode = {2560, 1440, 60, 8, 6, 7};
    // The name prints as 128 numbers: the four characters followed by 124 zeros.
    std::string name = "{ 68, 80, 45, 49";
    for (int i = 4; i < 128; ++i) name += ", 0";
    name += " }";
    EXPECT_EQ(loggedMessage(m),
              "| .{ .x = -1920, .y = 0, .name = " + name +
                  ", .scaleX = 1, .scaleY = 1.5, .pixelRatio = 2, .physW = 0.25, .physH = 13.346457"
                  ", .mode = .{ .w = 2560, .h = 1440, .refreshRate = 60, .red = 8, .blue = 6"
                  ", .green = 7 } }\n");
}

TEST(MonitorLine, EmptyRecordWhenThereIsNoDisplay) {
    std::string line = loggedMessage(xwindow::Monitor{});
    EXPECT_TRUE(line.starts_with("| .{ .x = 0, .y = 0, .name = { 0, 0, ")) << line;
    EXPECT_NE(line.find(".scaleX = 0, .scaleY = 0, .pixelRatio = 0, .physW = 0, .physH = 0"), std::string::npos);
}

}  // namespace
