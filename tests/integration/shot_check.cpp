// Checks a screenshot (binary PPM of the whole screen) against the test game's picture.
//   qm_shotcheck <shot.ppm> x11 <x> <y> [<w> <h>]  the window at (x, y) shows it 1:1; a
//                                                 w x h window only its top-left part
//   qm_shotcheck <shot.ppm> gl  <x> <y> <w> <h>  stretched over w x h (an exact multiple)
//   qm_shotcheck <shot.ppm> gl  <x> <y> <w> <h> <scale> <px> <py>  the w x h screen area shows
//                                   the picture stretched by scale from its pixel (px, py)
//   qm_shotcheck <shot.ppm> edges <x> <y> <w> <h>  the outermost rows and columns of the w x h
//                                   screen area show the picture stretched over the whole area:
//                                   each pixel the linear blend, with repeat wrapping, of the
//                                   texels about its sample point
//   qm_shotcheck <shot.ppm> levels <x> <y>  any 5:5:5 picture 1:1: every byte one of 32 levels
//   qm_shotcheck <shot.ppm> text <x> <y> <font> <tx> <ty> <r> <g> <b> <text>  a picture shown 1:1
//                                   at (x, y) holds the text's set glyph bits at frame (tx, ty)
//                                   in the 8-bit colour r g b (font: 16 bytes a glyph)
//   qm_shotcheck <shot.ppm> count <rule> <x> <y> <w> <h>  prints how many pixels of the area
//                                   the rule picks
//   qm_shotcheck <a.ppm> differ <rule> <b.ppm> [<tolerance>]  prints at how many pixels of two
//                                   pictures of one size the rule picks one and not the other (and,
//                                   with a tolerance, some channel changed by more than it)
// On the screen itself (the area at x, y of size w x h, grabbed from the X display):
//   qm_shotcheck grab <x> <y> <w> <h> <out.ppm>  writes the area as it is now
//   qm_shotcheck watch <seconds> <x> <y> <w> <h> <out> {<rule> <bx> <by> <bw> <bh> <rise>}...
//                                   grabs the area again and again until, for every rule, some
//                                   picture holds more than <rise> pixels of the rule in its box
//                                   beyond the first picture, or the time is up (status 1). Prints
//                                   "watching" once the first picture is taken, then
//                                   "<rule> <first> <most>" per rule; writes the first picture to
//                                   <out>-first.ppm and each rule's best one to <out>-<rule>.ppm
//   qm_shotcheck steady <seconds> <x> <y> <w> <h> <bx> <by> <bw> <bh> <span> <most>  waits until
//                                   two pictures taken <span> seconds apart differ at no more than
//                                   <most> pixels of the box, or the time is up (status 1); prints
//                                   the last difference
// Rules: bee (full red, bright yellow: a bee's body), fire (red well above blue: firelight),
// spark (blue above green, or near white: particles in skylight or firelight over the grass).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/testgame/test_picture.h"

namespace {

// The 8-bit value the screen must show for each 5-bit level.
constexpr int kLevels[32] = {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
                             132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 222, 230, 239, 247, 255};

struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

// 8-bit or 16-bit samples (ImageMagick writes 16 bits by default); kept as 8-bit.
bool readPpm(const char* path, Image& img) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int maxval = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", &img.w, &img.h, &maxval) == 3 && (maxval == 255 || maxval == 65535) &&
              std::fgetc(f) != EOF && img.w > 0 && img.h > 0;
    if (ok) {
        size_t samples = size_t(img.w) * img.h * 3, width = maxval == 255 ? 1 : 2;
        std::vector<unsigned char> raw(samples * width);
        ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
        img.rgb.resize(samples);
        for (size_t i = 0; ok && i < samples; ++i) img.rgb[i] = raw[i * width];  // high byte first
    }
    std::fclose(f);
    return ok;
}

bool samePixel(const Image& img, int sx, int sy, int px, int py) {
    testgame::Levels l = testgame::blockLevels(px / testgame::kBlock, py / testgame::kBlock);
    const unsigned char* p = img.at(sx, sy);
    if (p[0] == kLevels[l.r] && p[1] == kLevels[l.g] && p[2] == kLevels[l.b]) return true;
    std::printf("screen (%d, %d) for picture (%d, %d): got %d %d %d, want %d %d %d\n", sx, sy, px, py, p[0], p[1],
                p[2], kLevels[l.r], kLevels[l.g], kLevels[l.b]);
    return false;
}

int checkX11(const Image& img, int ox, int oy, int w, int h) {
    int shownW = w < 640 ? w : 640, shownH = h < 360 ? h : 360;
    if (ox < 0 || oy < 0 || shownW <= 0 || shownH <= 0 || ox + shownW > img.w || oy + shownH > img.h) return 2;
    for (int y = 0; y < shownH; ++y)
        for (int x = 0; x < shownW; ++x)
            if (!samePixel(img, ox + x, oy + y, x, y)) return 1;
    std::printf("all %d pixels match\n", shownW * shownH);
    return 0;
}

int checkLevels(const Image& img, int ox, int oy) {
    if (ox < 0 || oy < 0 || ox + 640 > img.w || oy + 360 > img.h) return 2;
    bool isLevel[256] = {};
    for (int v : kLevels) isLevel[v] = true;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c)
                if (!isLevel[img.at(ox + x, oy + y)[c]]) {
                    std::printf("screen (%d, %d) channel %d: %d is not a level\n", ox + x, oy + y, c,
                                img.at(ox + x, oy + y)[c]);
                    return 1;
                }
    std::printf("every channel byte is one of the 32 levels\n");
    return 0;
}

// Stretched with linear filtering by `scale`, picture pixel (px0, py0) at screen (ox, oy): a
// screen pixel whose two nearest texels lie in one block must show that block exactly; pixels
// near block edges blend and are not checked.
int checkGl(const Image& img, int ox, int oy, int w, int h, int scale, int px0, int py0) {
    if (scale <= 0 || ox < 0 || oy < 0 || ox + w > img.w || oy + h > img.h) return 2;
    if (px0 * scale + w > 640 * scale || py0 * scale + h > 360 * scale) return 2;
    int cell = testgame::kBlock * scale, checked = 0;
    for (int y = 0; y < h; ++y) {
        int sy = py0 * scale + y;  // row of the whole stretched picture
        if (sy % cell < scale || sy % cell >= cell - scale) continue;
        for (int x = 0; x < w; ++x) {
            int sx = px0 * scale + x;
            if (sx % cell < scale || sx % cell >= cell - scale) continue;
            if (!samePixel(img, ox + x, oy + y, sx / scale, sy / scale)) return 1;
            ++checked;
        }
    }
    std::printf("%d block-interior pixels match\n", checked);
    return 0;
}

// The channel c (0 red, 1 green, 2 blue) of the picture's texel (tx, ty), wrapped.
int texelChannel(int tx, int ty, int c) {
    tx = ((tx % 640) + 640) % 640;
    ty = ((ty % 360) + 360) % 360;
    testgame::Levels l = testgame::blockLevels(tx / testgame::kBlock, ty / testgame::kBlock);
    const uint32_t level[3] = {l.r, l.g, l.b};
    return kLevels[level[c]];
}

// What linear filtering shows at screen pixel (x, y) of a w x h viewport: the four texels about
// the pixel centre's texture coordinate, weighted by its fractions.
double stretchedChannel(int x, int y, int w, int h, int c) {
    const double u = (x + 0.5) * 640.0 / w - 0.5, v = (y + 0.5) * 360.0 / h - 0.5;
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const double a = u - i, b = v - j;
    return (1 - a) * (1 - b) * texelChannel(i, j, c) + a * (1 - b) * texelChannel(i + 1, j, c) +
           (1 - a) * b * texelChannel(i, j + 1, c) + a * b * texelChannel(i + 1, j + 1, c);
}

int checkGlEdges(const Image& img, int ox, int oy, int w, int h) {
    if (w < 2 || h < 2 || ox < 0 || oy < 0 || ox + w > img.w || oy + h > img.h) return 2;
    constexpr double kTolerance = 4.0;  // the filter's own rounding of weights and results
    int checked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (y != 0 && y != h - 1 && x != 0 && x != w - 1) continue;
            const unsigned char* p = img.at(ox + x, oy + y);
            for (int c = 0; c < 3; ++c) {
                const double want = stretchedChannel(x, y, w, h, c);
                if (std::fabs(p[c] - want) <= kTolerance) continue;
                std::printf("screen (%d, %d) channel %d: got %d, want %.1f\n", ox + x, oy + y, c, p[c], want);
                return 1;
            }
            ++checked;
        }
    std::printf("%d edge pixels match\n", checked);
    return 0;
}

int checkText(const Image& img, int ox, int oy, const char* font_path, int tx, int ty, const int rgb[3],
              const char* text) {
    unsigned char font[4096];
    FILE* f = std::fopen(font_path, "rb");
    if (!f) return 2;
    bool ok = std::fread(font, 1, sizeof font, f) == sizeof font;
    std::fclose(f);
    if (!ok || ox < 0 || oy < 0 || ox + 640 > img.w || oy + 360 > img.h) return 2;
    int checked = 0;
    for (int i = 0; text[i] != 0; ++i)
        for (int j = 0; j < 16; ++j)
            for (int h = 0; h < 8; ++h) {
                int px = tx + 8 * i + h, py = ty + j;
                if (!(font[16 * (unsigned char)text[i] + j] & (0x80 >> h)) || px <= 0 || py <= 0 || px >= 640 ||
                    py >= 360)
                    continue;
                const unsigned char* p = img.at(ox + px, oy + py);
                if (p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2]) {
                    std::printf("frame (%d, %d) of \"%s\": got %d %d %d, want %d %d %d\n", px, py, text, p[0],
                                p[1], p[2], rgb[0], rgb[1], rgb[2]);
                    return 1;
                }
                ++checked;
            }
    std::printf("%d glyph pixels of \"%s\" match\n", checked, text);
    return checked > 0 ? 0 : 1;
}

using Rule = bool (*)(const unsigned char* p);

Rule ruleNamed(const char* name) {
    if (std::strcmp(name, "bee") == 0)
        return [](const unsigned char* p) { return p[0] == 255 && p[1] > 153 && p[2] < 77; };
    if (std::strcmp(name, "fire") == 0)
        return [](const unsigned char* p) { return p[0] > 204 && p[0] - p[2] > 115 && p[1] < p[0]; };
    if (std::strcmp(name, "spark") == 0)
        return [](const unsigned char* p) { return p[2] > p[1] || (p[0] > 180 && p[1] > 180 && p[2] > 180); };
    return nullptr;
}

struct Box {
    int x, y, w, h;
    bool inside(const Image& img) const {
        return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= img.w && y + h <= img.h;
    }
};

Box boxAt(char** args) { return {std::atoi(args[0]), std::atoi(args[1]), std::atoi(args[2]), std::atoi(args[3])}; }

long rulePixels(const Image& img, Rule rule, const Box& box) {
    long n = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
        for (int x = box.x; x < box.x + box.w; ++x) n += rule(img.at(x, y)) ? 1 : 0;
    return n;
}

int countPixels(const Image& img, Rule rule, const Box& box) {
    if (!box.inside(img)) return 2;
    std::printf("%ld\n", rulePixels(img, rule, box));
    return 0;
}

bool changedMore(const unsigned char* p, const unsigned char* q, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - q[c]) > tolerance) return true;
    return false;
}

int differPixels(const Image& a, Rule rule, const Image& b, int tolerance) {
    if (a.w != b.w || a.h != b.h) return 2;
    long n = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            n += rule(a.at(x, y)) != rule(b.at(x, y)) && changedMore(a.at(x, y), b.at(x, y), tolerance) ? 1 : 0;
    std::printf("%ld\n", n);
    return 0;
}

long changedPixels(const Image& a, const Image& b, const Box& box) {
    long n = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
        for (int x = box.x; x < box.x + box.w; ++x) n += changedMore(a.at(x, y), b.at(x, y), 0) ? 1 : 0;
    return n;
}

bool writePpm(const std::string& path, const Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", img.w, img.h) > 0 &&
              std::fwrite(img.rgb.data(), 1, img.rgb.size(), f) == img.rgb.size();
    return std::fclose(f) == 0 && ok;
}

unsigned channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    unsigned long top = mask >> __builtin_ctzl(mask);
    return unsigned(((pixel & mask) >> __builtin_ctzl(mask)) * 255 / top);
}

// The area of the root window, as the screen shows it now.
bool grab(Display* dpy, const Box& area, Image& img) {
    XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, unsigned(area.w), unsigned(area.h),
                           AllPlanes, ZPixmap);
    if (!xi) return false;
    img.w = area.w;
    img.h = area.h;
    img.rgb.resize(size_t(area.w) * area.h * 3);
    unsigned char* out = img.rgb.data();
    for (int y = 0; y < area.h; ++y)
        for (int x = 0; x < area.w; ++x, out += 3) {
            unsigned long p = XGetPixel(xi, x, y);
            out[0] = channel(p, xi->red_mask);
            out[1] = channel(p, xi->green_mask);
            out[2] = channel(p, xi->blue_mask);
        }
    XDestroyImage(xi);
    return true;
}

using Clock = std::chrono::steady_clock;

Clock::time_point after(const char* seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::atof(seconds)));
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

int grabToFile(Display* dpy, char** args) {
    Image img;
    return grab(dpy, boxAt(args), img) && writePpm(args[4], img) ? 0 : 2;
}

struct Watched {
    Rule rule;
    const char* name;
    Box box;
    long rise, first, most;
    Image best;
};

int watch(Display* dpy, int argc, char** argv) {
    if (argc < 14 || (argc - 8) % 6 != 0) return 2;
    Clock::time_point end = after(argv[2]);
    Box area = boxAt(argv + 3);
    std::string out = argv[7];
    std::vector<Watched> rules;
    for (int i = 8; i < argc; i += 6) {
        Watched w{ruleNamed(argv[i]), argv[i], boxAt(argv + i + 1), std::atol(argv[i + 5]), 0, 0, {}};
        if (w.rule == nullptr) return 2;
        rules.push_back(w);
    }
    Image first, img;
    if (!grab(dpy, area, first)) return 2;
    for (Watched& w : rules) {
        if (!w.box.inside(first)) return 2;
        w.first = w.most = rulePixels(first, w.rule, w.box);
        w.best = first;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    // Short-lived pictures (a burst lasts a few frames) are caught by looking often, not at set times.
    bool done = false;
    while (!done && Clock::now() < end) {
        sleepFor(0.02);
        if (!grab(dpy, area, img)) return 2;
        done = true;
        for (Watched& w : rules) {
            long n = rulePixels(img, w.rule, w.box);
            if (n > w.most) {
                w.most = n;
                w.best = img;
            }
            done = done && w.most > w.first + w.rise;
        }
    }
    bool written = writePpm(out + "-first.ppm", first);
    for (const Watched& w : rules) {
        std::printf("%s %ld %ld\n", w.name, w.first, w.most);
        written = writePpm(out + "-" + w.name + ".ppm", w.best) && written;
    }
    return written ? (done ? 0 : 1) : 2;
}

int steady(Display* dpy, int argc, char** argv) {
    if (argc != 13) return 2;
    Clock::time_point end = after(argv[2]);
    Box area = boxAt(argv + 3), box = boxAt(argv + 7);
    double span = std::atof(argv[11]);
    long most = std::atol(argv[12]), changed = -1;
    Image before, now;
    if (!grab(dpy, area, before) || !box.inside(before)) return 2;
    while (Clock::now() < end) {
        sleepFor(span);
        if (!grab(dpy, area, now)) return 2;
        changed = changedPixels(before, now, box);
        if (changed <= most) break;
        std::swap(before, now);
    }
    std::printf("%ld\n", changed);
    return changed >= 0 && changed <= most ? 0 : 1;
}

// An area off the screen makes XGetImage fail: reported as a usage error, not Xlib's exit status 1.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

int onScreen(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    XSetErrorHandler(ignoreXError);
    int status = 2;
    if (std::strcmp(argv[1], "grab") == 0 && argc == 7) status = grabToFile(dpy, argv + 2);
    if (std::strcmp(argv[1], "watch") == 0) status = watch(dpy, argc, argv);
    if (std::strcmp(argv[1], "steady") == 0) status = steady(dpy, argc, argv);
    XCloseDisplay(dpy);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "grab") == 0 || std::strcmp(argv[1], "watch") == 0 ||
                      std::strcmp(argv[1], "steady") == 0))
        return onScreen(argc, argv);
    Image img;
    if (argc < 5 || !readPpm(argv[1], img)) {
        std::fprintf(stderr,
                     "usage: qm_shotcheck shot.ppm x11|levels|gl x y [w h [scale px py]] | edges x y w h | "
                     "count rule x y w h | differ rule other.ppm [tolerance] | grab|watch|steady ...\n");
        return 2;
    }
    if (std::strcmp(argv[2], "count") == 0 || std::strcmp(argv[2], "differ") == 0) {
        Rule rule = ruleNamed(argv[3]);
        Image other;
        if (rule == nullptr) return 2;
        if (argv[2][0] == 'c') return argc == 8 ? countPixels(img, rule, boxAt(argv + 4)) : 2;
        if (argc != 5 && argc != 6) return 2;
        return readPpm(argv[4], other) ? differPixels(img, rule, other, argc == 6 ? std::atoi(argv[5]) : -1) : 2;
    }
    int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    if (std::strcmp(argv[2], "x11") == 0)
        return argc == 7 ? checkX11(img, x, y, std::atoi(argv[5]), std::atoi(argv[6]))
                         : checkX11(img, x, y, 640, 360);
    if (std::strcmp(argv[2], "levels") == 0) return checkLevels(img, x, y);
    if (std::strcmp(argv[2], "edges") == 0 && argc == 7)
        return checkGlEdges(img, x, y, std::atoi(argv[5]), std::atoi(argv[6]));
    if (std::strcmp(argv[2], "text") == 0 && argc == 12) {
        const int rgb[3] = {std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10])};
        return checkText(img, x, y, argv[5], std::atoi(argv[6]), std::atoi(argv[7]), rgb, argv[11]);
    }
    if (std::strcmp(argv[2], "gl") == 0 && argc == 7) {
        int w = std::atoi(argv[5]), h = std::atoi(argv[6]);
        if (w % 640 || h % 360 || w / 640 != h / 360) return 2;
        return checkGl(img, x, y, w, h, w / 640, 0, 0);
    }
    if (std::strcmp(argv[2], "gl") == 0 && argc == 10)
        return checkGl(img, x, y, std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]),
                       std::atoi(argv[9]));
    return 2;
}
