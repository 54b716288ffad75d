/*
 * Writes one info line describing a monitor as a field-by-field record. The 128-byte name is
 * spelled out as decimal byte values rather than text, so the zero padding and any unprintable
 * bytes all show.
 */
#include "root/monitor_log.h"

#include <charconv>

namespace root {
namespace {

// "{ b0, b1, ..., b127 }": every byte of the name, the zero padding included.
std::string_view nameBytes(const char (&name)[128], char (&out)[128 * 5 + 8]) {
    char* p = out;
    *p++ = '{';
    *p++ = ' ';
    for (size_t i = 0; i < sizeof name; ++i) {
        if (i) {
            *p++ = ',';
            *p++ = ' ';
        }
        // Casting through uint8_t keeps bytes 0 to 255 instead of negative. The worst case is 2 +
        // 128*3 + 127*2 + 2 = 642 characters, under the 648-character buffer.
        p = std::to_chars(p, out + sizeof out, static_cast<unsigned>(static_cast<uint8_t>(name[i]))).ptr;
    }
    *p++ = ' ';
    *p++ = '}';
    return {out, static_cast<size_t>(p - out)};
}

}  // namespace

void logMonitor(Logger& log, const xwindow::Monitor& m) {
    char name[128 * 5 + 8];
    const xwindow::MonitorMode& mode = m.mode;
    log.info("| .{ .x = ", m.x, ", .y = ", m.y, ", .name = ", nameBytes(m.name, name), ", .scaleX = ", m.scaleX,
             ", .scaleY = ", m.scaleY, ", .pixelRatio = ", m.pixelRatio, ", .physW = ", m.physW,
             ", .physH = ", m.physH, ", .mode = .{ .w = ", mode.w, ", .h = ", mode.h,
             ", .refreshRate = ", mode.refreshRate, ", .red = ", mode.red, ", .blue = ", mode.blue,
             ", .green = ", mode.green, " } }\n");
}

}  // namespace root
