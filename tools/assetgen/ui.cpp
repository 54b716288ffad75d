// data/ui/book.png (the left page of an open book, mirrored by the game for the right page)
// and data/ui/cursor.png (the mouse pointer).
#include <algorithm>
#include <cmath>
#include <vector>

#include "assetgen.h"
#include "dmath.h"
#include "noise.h"
#include "writers.h"

namespace {

constexpr int kBook = 340;
constexpr int kSpine = 320;  // first column that must stay transparent

// The interface loader takes channels linearly: level = floor(31 c / 255).
uint8_t levelByte(double level) {
    int k = (int)std::floor(dm::clamp(level, 0.0, 31.0));
    return (uint8_t)std::floor((k + 0.5) * 255.0 / 31.0);
}

struct Px {
    double r, g, b;
    bool opaque;
};

constexpr int kCoverTop = 4, kCoverBottom = 335, kCoverLeft = 0;
constexpr int kPageTop = 13, kPageBottom = 326, kPageLeft = 12;

Px bookPixel(int x, int y) {
    if (x >= kSpine || y < kCoverTop || y > kCoverBottom || x < kCoverLeft) return {0, 0, 0, false};
    double grain = fbm(x / 9.0, y / 9.0, 41, 3);
    // a stack of page edges below and left of the top page
    int edge_x = kPageLeft - x, edge_y = y - kPageBottom;
    bool in_stack = x >= kPageLeft - 7 && y <= kPageBottom + 7 && y >= kPageTop + 4 && (edge_x > 0 || edge_y > 0);
    if (in_stack) {
        int layer = std::max(edge_x, edge_y);
        double shade = (layer % 2 == 0) ? 23.0 : 20.0;
        return {shade + 1.0, shade - 1.5, shade - 6.0, true};
    }
    bool on_page = x >= kPageLeft && y >= kPageTop && y <= kPageBottom;
    if (!on_page) {  // leather cover
        double v = 1.0 + 0.8 * grain;
        return {9.0 + v, 4.5 + 0.6 * v, 2.5, true};
    }
    double mottle = fbm(x / 55.0, y / 55.0, 42, 3);
    bool plain = x >= 40 && x <= 290 && y >= 30 && y <= 230;
    double m = plain ? 0.5 * mottle : 0.9 * mottle + 0.4 * grain;
    double r = 29.6 + m, g = 26.8 + m, b = 20.5 + 1.2 * m;
    // darker toward the outer edges of the page
    double d_edge = std::min({(double)(x - kPageLeft), (double)(y - kPageTop), (double)(kPageBottom - y)});
    double edge = 1.0 - dm::smoothstep(0.0, 22.0, d_edge);
    r -= 5.0 * edge;
    g -= 6.0 * edge;
    b -= 6.5 * edge;
    // the page curves down into the spine
    double gutter = dm::smoothstep(kSpine - 34.0, kSpine - 1.0, x);
    r -= 9.0 * gutter * gutter;
    g -= 9.5 * gutter * gutter;
    b -= 8.0 * gutter * gutter;
    return {r, g, b, true};
}

bool writeBook(const std::string& path) {
    std::vector<uint8_t> px((size_t)kBook * kBook * 4);
    for (int y = 0; y < kBook; ++y)
        for (int x = 0; x < kBook; ++x) {
            Px p = bookPixel(x, y);
            uint8_t* o = &px[((size_t)y * kBook + x) * 4];
            o[0] = p.opaque ? levelByte(p.r) : 0;
            o[1] = p.opaque ? levelByte(p.g) : 0;
            o[2] = p.opaque ? levelByte(p.b) : 0;
            o[3] = p.opaque ? 255 : 0;
        }
    return writePng8(path, kBook, kBook, 4, px);
}

// '#' black outline, 'o' white fill, '.' transparent; tip at the top-left pixel.
const char* const kCursor[14] = {
    "#.......", "##......", "#o#.....", "#oo#....", "#ooo#...", "#oooo#..", "#ooooo#.",
    "#oooooo#", "#ooo####", "#o#oo#..", "##.#oo#.", "#..#oo#.", "....#oo#", "....###.",
};

bool writeCursor(const std::string& path) {
    std::vector<uint8_t> px(8 * 14 * 4, 0);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 8; ++x) {
            char c = kCursor[y][x];
            uint8_t* o = &px[(y * 8 + x) * 4];
            uint8_t v = c == 'o' ? 255 : 0;
            o[0] = o[1] = o[2] = v;
            o[3] = c == '.' ? 0 : 255;
        }
    return writePng8(path, 8, 14, 4, px);
}

}  // namespace

bool generateUi(const std::string& data_dir) {
    return writeBook(data_dir + "/ui/book.png") && writeCursor(data_dir + "/ui/cursor.png");
}
