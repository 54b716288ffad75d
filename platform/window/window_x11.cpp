#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "platform/window/key_codes.h"
#include "platform/window/window_internal.h"

namespace xwindow {
namespace {

struct Connection {
    Display* dpy;
    int screen;
    int xiOpcode;  // 0: no XInput2, so no raw motion
    bool detectableRepeat;
    int windowCount;
    unsigned errors;  // X protocol errors so far
    Atom wmProtocols, wmDeleteWindow, motifHints, netState, netMaxVert, netMaxHorz;
};
Connection conn;
static_assert(std::is_trivially_destructible_v<Connection>);

// X protocol errors (a focus request racing the window manager, a failed grab) must not
// end the process, which is what Xlib's default handler does. They are counted, so that a
// window the server refuses is reported as not made.
int countXError(Display*, XErrorEvent*) {
    ++conn.errors;
    return 0;
}

bool openConnection() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XSetErrorHandler(countXError);
    conn = {};
    conn.dpy = dpy;
    conn.screen = DefaultScreen(dpy);
    int event = 0, error = 0, opcode = 0;
    if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(dpy, &major, &minor) == Success) conn.xiOpcode = opcode;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    conn.detectableRepeat = supported;
    conn.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    conn.wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    conn.motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    conn.netState = XInternAtom(dpy, "_NET_WM_STATE", False);
    conn.netMaxVert = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    conn.netMaxHorz = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    return true;
}

float inches(int mm) { return static_cast<float>(mm) / 25.4f; }

// Dots per inch as a whole number, so a 96 dpi desktop gives exactly 96 despite the
// millimetre sizes being rounded. Zero sizes (virtual servers) count as 96.
float dotsPerInch(int pixels, int mm) {
    if (pixels <= 0 || mm <= 0) return 96.0f;
    return std::nearbyint(static_cast<float>(pixels) * 25.4f / static_cast<float>(mm));
}

uint8_t maskBits(unsigned long mask) { return static_cast<uint8_t>(__builtin_popcountl(mask)); }

struct OutputChoice {
    XRROutputInfo* output;
    XRRCrtcInfo* crtc;
};

// The primary output, else the first connected output that shows a picture.
OutputChoice chooseOutput(XRRScreenResources* res, ::Window root) {
    RROutput primary = XRRGetOutputPrimary(conn.dpy, root);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < res->noutput; ++i) {
            if (pass == 0 && res->outputs[i] != primary) continue;
            XRROutputInfo* out = XRRGetOutputInfo(conn.dpy, res, res->outputs[i]);
            if (!out) continue;
            if (out->connection == RR_Connected && out->crtc) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(conn.dpy, res, out->crtc);
                if (crtc) return {out, crtc};
            }
            XRRFreeOutputInfo(out);
        }
    }
    return {nullptr, nullptr};
}

uint32_t refreshRate(const XRRScreenResources* res, RRMode mode) {
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        if (m.id != mode) continue;
        if (m.dotClock == 0 || m.hTotal == 0 || m.vTotal == 0) return 0;
        double hz = static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * m.vTotal);
        return static_cast<uint32_t>(std::nearbyint(hz));
    }
    return 0;
}

// Name, position, mode and physical size of the chosen XRandR output, when there is one.
void readOutput(Monitor& m, int& mmW, int& mmH) {
    int event = 0, error = 0;
    if (!XRRQueryExtension(conn.dpy, &event, &error)) return;
    ::Window root = RootWindow(conn.dpy, conn.screen);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(conn.dpy, root);
    if (!res) return;
    OutputChoice c = chooseOutput(res, root);
    if (c.output) {
        size_t len = std::min<size_t>(static_cast<size_t>(c.output->nameLen), sizeof m.name - 1);
        std::memcpy(m.name, c.output->name, len);
        m.x = c.crtc->x;
        m.y = c.crtc->y;
        m.mode.w = static_cast<int32_t>(c.crtc->width);
        m.mode.h = static_cast<int32_t>(c.crtc->height);
        m.mode.refreshRate = refreshRate(res, c.crtc->mode);
        mmW = static_cast<int>(c.output->mm_width);
        mmH = static_cast<int>(c.output->mm_height);
        XRRFreeCrtcInfo(c.crtc);
        XRRFreeOutputInfo(c.output);
    }
    XRRFreeScreenResources(res);
}

Monitor queryMonitor() {
    Monitor m{};
    Display* dpy = conn.dpy;
    int screenW = DisplayWidth(dpy, conn.screen), screenH = DisplayHeight(dpy, conn.screen);
    m.mode.w = screenW;
    m.mode.h = screenH;
    Visual* visual = DefaultVisual(dpy, conn.screen);
    m.mode.red = maskBits(visual->red_mask);
    m.mode.green = maskBits(visual->green_mask);
    m.mode.blue = maskBits(visual->blue_mask);
    int mmW = 0, mmH = 0;
    readOutput(m, mmW, mmH);
    if (mmW <= 0 || mmH <= 0) {  // no physical size from the output: the screen's, in proportion
        if (screenW > 0 && screenH > 0) {
            mmW = static_cast<int>(static_cast<long>(DisplayWidthMM(dpy, conn.screen)) * m.mode.w / screenW);
            mmH = static_cast<int>(static_cast<long>(DisplayHeightMM(dpy, conn.screen)) * m.mode.h / screenH);
        }
    }
    float dpiX = dotsPerInch(m.mode.w, mmW), dpiY = dotsPerInch(m.mode.h, mmH);
    m.scaleX = dpiX / 96.0f;
    m.scaleY = dpiY / 96.0f;
    m.pixelRatio = dpiX >= 192.0f ? 2.0f : 1.0f;
    m.physW = mmW > 0 ? inches(mmW) : 0.0f;
    m.physH = mmH > 0 ? inches(mmH) : 0.0f;
    return m;
}

bool keyIsDown(const Window* win, unsigned code) { return win->keyDown[code >> 3] & (1u << (code & 7)); }
void setKeyDown(Window* win, unsigned code, bool down) {
    uint8_t bit = static_cast<uint8_t>(1u << (code & 7));
    if (down)
        win->keyDown[code >> 3] |= bit;
    else
        win->keyDown[code >> 3] &= static_cast<uint8_t>(~bit);
}

// After the focus has gone, the release of a key held then goes to another window: each key
// still down is let go here, one event per call, so no held flag outlives the key.
bool releaseHeldKey(Window* win, Event* out) {
    if (!win->releaseHeld) return false;
    for (unsigned code = 0; code < 256; ++code) {
        if (!keyIsDown(win, code)) continue;
        setKeyDown(win, code, false);
        *out = {};
        out->type = EventType::KeyReleased;
        out->key = keyFromCode(code);
        return true;
    }
    win->releaseHeld = false;
    return false;
}

void setBorderless(::Window handle) {
    // flags, functions, decorations, input mode, status: only the decorations, none of them
    long hints[5] = {2, 0, 0, 0, 0};
    XChangeProperty(conn.dpy, handle, conn.motifHints, conn.motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

void setMaximized(::Window handle) {
    Atom states[2] = {conn.netMaxVert, conn.netMaxHorz};
    XChangeProperty(conn.dpy, handle, conn.netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 2);
}

// Mapping is asynchronous; grabbing or focusing before MapNotify fails.
void waitUntilMapped(::Window handle) {
    pollfd fd{ConnectionNumber(conn.dpy), POLLIN, 0};
    for (int attempt = 0; attempt < 200; ++attempt) {
        XEvent ev;
        if (XCheckTypedWindowEvent(conn.dpy, handle, MapNotify, &ev)) return;
        XFlush(conn.dpy);
        poll(&fd, 1, 25);
    }
}

Cursor makeBlankCursor(::Window handle) {
    char zero = 0;
    Pixmap pm = XCreateBitmapFromData(conn.dpy, handle, &zero, 1, 1);
    XColor black{};
    Cursor c = XCreatePixmapCursor(conn.dpy, pm, pm, &black, &black, 0, 0);
    XFreePixmap(conn.dpy, pm);
    return c;
}

void recentre(Window* win) { XWarpPointer(conn.dpy, None, win->handle, 0, 0, 0, 0, win->w / 2, win->h / 2); }

// The re-centred pointer plus the motion rounded toward zero. Device values are outside
// input: one beyond any screen is clamped before it becomes an integer.
int32_t pointerAfter(int32_t centre, float motion) {
    constexpr float kLimit = 1 << 24;
    float d = std::isnan(motion) ? 0.0f : std::clamp(motion, -kLimit, kLimit);
    return centre + static_cast<int32_t>(d);
}

bool rawMotion(Window* win, XGenericEventCookie* cookie, Event* out) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    double d[2] = {0.0, 0.0};
    bool moved = false;
    const double* value = raw->raw_values;
    for (int axis = 0; axis < 2 && axis < raw->valuators.mask_len * 8; ++axis) {
        if (!XIMaskIsSet(raw->valuators.mask, axis)) continue;
        d[axis] = *value++;
        moved = true;
    }
    if (!moved) return false;
    *out = {};
    out->type = EventType::MouseMotion;
    out->dx = static_cast<float>(d[0]);
    out->dy = static_cast<float>(d[1]);
    out->x = pointerAfter(win->w / 2, out->dx);
    out->y = pointerAfter(win->h / 2, out->dy);
    recentre(win);
    return true;
}

// Without detectable auto-repeat a held key sends release/press pairs with one time stamp.
bool isRepeatRelease(const XKeyEvent& release) {
    if (conn.detectableRepeat || !XEventsQueued(conn.dpy, QueuedAfterReading)) return false;
    XEvent next;
    XPeekEvent(conn.dpy, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

uint8_t buttonOf(unsigned xbutton) {
    switch (xbutton) {
        case Button1:
            return ButtonLeft;
        case Button2:
            return ButtonMiddle;
        case Button3:
            return ButtonRight;
        default:
            return ButtonOther;
    }
}

// One X event into `out`; false for events of no interest.
bool translate(Window* win, XEvent& ev, Event* out) {
    *out = {};
    switch (ev.type) {
        case KeyPress: {
            unsigned code = ev.xkey.keycode & 0xFF;
            out->type = EventType::KeyPressed;
            out->key = keyFromCode(code);
            out->repeat = keyIsDown(win, code);
            setKeyDown(win, code, true);
            return true;
        }
        case KeyRelease: {
            if (isRepeatRelease(ev.xkey)) return false;
            unsigned code = ev.xkey.keycode & 0xFF;
            out->type = EventType::KeyReleased;
            out->key = keyFromCode(code);
            setKeyDown(win, code, false);
            return true;
        }
        case ButtonPress:
        case ButtonRelease:
            out->type = ev.type == ButtonPress ? EventType::MouseButtonPressed : EventType::MouseButtonReleased;
            out->button = buttonOf(ev.xbutton.button);
            return true;
        case ClientMessage:
            if (ev.xclient.message_type != conn.wmProtocols || ev.xclient.format != 32 ||
                static_cast<Atom>(ev.xclient.data.l[0]) != conn.wmDeleteWindow)
                return false;
            out->type = EventType::Quit;
            return true;
        case ConfigureNotify:
            win->w = ev.xconfigure.width;
            win->h = ev.xconfigure.height;
            return false;
        case FocusOut:
            if (ev.xfocus.detail != NotifyInferior) win->releaseHeld = true;
            return false;
        case DestroyNotify:
            // Destroyed by another client: the run ends as on a close request.
            if (ev.xdestroywindow.window != win->handle) return false;
            win->destroyed = true;
            out->type = EventType::Quit;
            return true;
        default:
            return false;
    }
}

}  // namespace

Display* display() {
    if (!conn.dpy && !openConnection()) return nullptr;
    return conn.dpy;
}

Monitor primaryMonitor() {
    if (!display()) return Monitor{};
    return queryMonitor();
}

namespace {

// Position after the centring flag. The size is never scaled by the monitor's dots per inch:
// the OpenGL root asks for the mode's size and draws its viewport at exactly that size, so a
// scaled window would hang over two edges of the screen (above 96 dpi) or leave a strip
// bare (below it).
void applyPlacement(uint32_t flags, int32_t& x, int32_t& y, int32_t w, int32_t h) {
    if (!(flags & Center)) return;
    Monitor mon = queryMonitor();
    x = mon.x + (mon.mode.w - w) / 2;
    y = mon.y + (mon.mode.h - h) / 2;
}

// The X window with its colormap; false when the server gives none.
bool createNativeWindow(Window* win, Visual* visual, int depth, int32_t x, int32_t y) {
    Display* dpy = conn.dpy;
    ::Window root = RootWindow(dpy, conn.screen);
    win->colormap = XCreateColormap(dpy, root, visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = win->colormap;
    attrs.background_pixel = BlackPixel(dpy, conn.screen);
    attrs.border_pixel = 0;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                       FocusChangeMask;
    win->handle =
        XCreateWindow(dpy, root, x, y, static_cast<unsigned>(win->w), static_cast<unsigned>(win->h), 0, depth,
                      InputOutput, visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    if (win->handle) return true;
    XFreeColormap(dpy, win->colormap);
    return false;
}

// Title, close protocol, position, input hint and the border and maximize requests.
void setWindowProperties(::Window handle, const char* title, int32_t x, int32_t y, uint32_t flags) {
    Display* dpy = conn.dpy;
    XStoreName(dpy, handle, title);
    XSetWMProtocols(dpy, handle, &conn.wmDeleteWindow, 1);
    XSizeHints size{};
    size.flags = PPosition | USPosition;
    size.x = x;
    size.y = y;
    XSetWMNormalHints(dpy, handle, &size);
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(dpy, handle, &wmHints);
    if (flags & NoBorder) setBorderless(handle);
    if (flags & Maximize) setMaximized(handle);
}

// Maps the window and waits until it shows, then raises and focuses it when asked.
void showWindow(::Window handle, uint32_t flags) {
    XMapWindow(conn.dpy, handle);
    waitUntilMapped(handle);
    if (flags & Focus) {
        XRaiseWindow(conn.dpy, handle);
        XSetInputFocus(conn.dpy, handle, RevertToParent, CurrentTime);
    }
    XSync(conn.dpy, False);
}

}  // namespace

Window* createWindow(const char* title, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                     const GlBackend* gl) {
    Display* dpy = display();
    if (!dpy || w <= 0 || h <= 0) return nullptr;
    if ((flags & OpenGL) && !gl) return nullptr;
    applyPlacement(flags, x, y, w, h);

    XVisualInfo* glVisual = (flags & OpenGL) ? gl->chooseVisual(dpy, conn.screen) : nullptr;
    if ((flags & OpenGL) && !glVisual) return nullptr;
    Visual* visual = glVisual ? glVisual->visual : DefaultVisual(dpy, conn.screen);
    int depth = glVisual ? glVisual->depth : DefaultDepth(dpy, conn.screen);

    XSync(dpy, False);  // errors of earlier requests are not this window's
    const unsigned errorsBefore = conn.errors;
    auto* win = static_cast<Window*>(layerAlloc(sizeof(Window)));
    if (win) {
        win->w = w;
        win->h = h;
    }
    if (!win || !createNativeWindow(win, visual, depth, x, y)) {
        if (glVisual) XFree(glVisual);
        layerFree(win);
        return nullptr;
    }
    setWindowProperties(win->handle, title, x, y, flags);
    win->blankCursor = makeBlankCursor(win->handle);
    ++conn.windowCount;

    bool made = true;
    if (glVisual) {
        win->gl = gl;
        made = gl->attach(win, glVisual);
        XFree(glVisual);
        if (!made) win->gl = nullptr;
    }
    // The server answers a refused request only with an error, after the handle is returned.
    XSync(dpy, False);
    if (!made || conn.errors != errorsBefore) {
        closeWindow(win);
        return nullptr;
    }
    showWindow(win->handle, flags);
    return win;
}

void captureMouse(Window* win) {
    Display* dpy = conn.dpy;
    Cursor cursor = win->cursorHidden ? win->blankCursor : None;
    unsigned mask = ButtonPressMask | ButtonReleaseMask;
    // A window manager may still hold the pointer for a moment after the window appears.
    // Not owner_events: with it the server reports every raw motion to the grabbing client twice.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int status = XGrabPointer(dpy, win->handle, False, mask, GrabModeAsync, GrabModeAsync, win->handle, cursor,
                                  CurrentTime);
        if (status == GrabSuccess) break;
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    if (conn.xiOpcode) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask selection{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(dpy, RootWindow(dpy, conn.screen), &selection, 1);
    }
    win->captured = true;
    recentre(win);
    XFlush(dpy);
}

void showMouse(Window* win, bool show) {
    win->cursorHidden = !show;
    Cursor cursor = show ? None : win->blankCursor;
    if (show)
        XUndefineCursor(conn.dpy, win->handle);
    else
        XDefineCursor(conn.dpy, win->handle, cursor);
    if (win->captured)
        XChangeActivePointerGrab(conn.dpy, ButtonPressMask | ButtonReleaseMask, cursor, CurrentTime);
    XFlush(conn.dpy);
}

bool checkEvent(Window* win, Event* out) {
    Display* dpy = conn.dpy;
    while (!releaseHeldKey(win, out)) {
        if (!XPending(dpy)) return false;
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == GenericEvent) {
            XGenericEventCookie* cookie = &ev.xcookie;
            if (cookie->extension != conn.xiOpcode || !XGetEventData(dpy, cookie)) continue;
            bool motion = cookie->evtype == XI_RawMotion && win->captured && rawMotion(win, cookie, out);
            XFreeEventData(dpy, cookie);
            if (motion) return true;
            continue;
        }
        if (translate(win, ev, out)) return true;
    }
    return true;
}

void setShouldClose(Window* win, bool close) { win->closeRequested = close; }

bool shouldClose(const Window* win) { return win->closeRequested; }

namespace {

// An 8-bit channel value at each of its 256 levels, scaled to the bits of `mask` and put in
// their place (5 bits on a 16-bit display, 10 on a 30-bit one).
void fillChannel(uint32_t (&levels)[256], unsigned long mask) {
    if (mask == 0 || mask > 0xFFFFFFFFul) return;
    const unsigned shift = static_cast<unsigned>(__builtin_ctzl(mask));
    const uint32_t top = static_cast<uint32_t>(mask >> shift);
    for (uint32_t c = 0; c < 256; ++c) levels[c] = (c * top + 127) / 255 << shift;
}

template <class Word>
void writeNative(Surface* surface) {
    const uint8_t* src = surface->pixels;
    auto* rows = static_cast<char*>(surface->native);
    for (int32_t y = 0; y < surface->h; ++y) {
        auto* dst = reinterpret_cast<Word*>(rows + static_cast<size_t>(y) * surface->image->bytes_per_line);
        for (int32_t x = 0; x < surface->w; ++x, src += 4)
            dst[x] = static_cast<Word>(surface->channel[0][src[0]] | surface->channel[1][src[1]] |
                                       surface->channel[2][src[2]]);
    }
}

}  // namespace

// Any TrueColor display whose pixels are 16 or 32 bits wide: 16-, 24- and 30-bit screens.
Surface* createSurface(uint8_t* pixels, int32_t w, int32_t h) {
    Display* dpy = display();
    if (!dpy || !pixels || w <= 0 || h <= 0) return nullptr;
    Visual* visual = DefaultVisual(dpy, conn.screen);
    if (visual->c_class != TrueColor) return nullptr;
    auto* surface = static_cast<Surface*>(layerAlloc(sizeof(Surface)));
    if (!surface) return nullptr;
    surface->image = XCreateImage(dpy, visual, static_cast<unsigned>(DefaultDepth(dpy, conn.screen)), ZPixmap, 0,
                                  nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    const int bits = surface->image ? surface->image->bits_per_pixel : 0;
    if (bits == 16 || bits == 32)
        surface->native = layerAlloc(static_cast<size_t>(surface->image->bytes_per_line) * static_cast<size_t>(h));
    if (!surface->native) {
        freeSurface(surface);
        return nullptr;
    }
    surface->image->data = static_cast<char*>(surface->native);
    surface->image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    fillChannel(surface->channel[0], visual->red_mask);
    fillChannel(surface->channel[1], visual->green_mask);
    fillChannel(surface->channel[2], visual->blue_mask);
    surface->pixels = pixels;
    surface->w = w;
    surface->h = h;
    return surface;
}

void blitSurface(Window* win, Surface* surface) {
    if (win->destroyed) return;
    if (surface->image->bits_per_pixel == 16)
        writeNative<uint16_t>(surface);
    else
        writeNative<uint32_t>(surface);
    // The server clips to the window: a smaller window shows the top-left part.
    XPutImage(conn.dpy, win->handle, DefaultGC(conn.dpy, conn.screen), surface->image, 0, 0, 0, 0,
              static_cast<unsigned>(surface->w), static_cast<unsigned>(surface->h));
    XFlush(conn.dpy);
}

void freeSurface(Surface* surface) {
    if (!surface) return;
    if (surface->image) {
        surface->image->data = nullptr;  // ours, not Xlib's to free
        XDestroyImage(surface->image);
    }
    layerFree(surface->native);
    layerFree(surface);
}

void closeWindow(Window* win) {
    if (!win) return;
    Display* dpy = conn.dpy;
    if (win->gl) win->gl->detach(win);
    if (win->captured) XUngrabPointer(dpy, CurrentTime);
    if (!win->destroyed) XDestroyWindow(dpy, win->handle);
    if (win->blankCursor) XFreeCursor(dpy, win->blankCursor);
    XFreeColormap(dpy, win->colormap);
    layerFree(win);
    if (--conn.windowCount <= 0) {
        XCloseDisplay(dpy);
        conn = {};
    }
}

}  // namespace xwindow
