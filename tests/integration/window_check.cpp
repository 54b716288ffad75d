// Test helper: checks of the window layer that need a display but no program.
//   qm_windowcheck refused   a window the server refuses (a visual with a depth it does not
//                            have) is reported as not made, and windows made before and
//                            after it work
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

#include "platform/window/window_internal.h"

namespace {

// The default visual, claimed at a depth the server has no such visual for.
XVisualInfo* wrongDepthVisual(Display* dpy, int screen) {
    XVisualInfo want{};
    want.visualid = XVisualIDFromVisual(DefaultVisual(dpy, screen));
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &want, &count);
    if (info) info->depth = 7;
    return info;
}
bool attachNothing(xwindow::Window*, XVisualInfo*) { return true; }
void detachNothing(xwindow::Window*) {}

constexpr xwindow::GlBackend kRefusedBackend = {wrongDepthVisual, attachNothing, detachNothing};

// A window stays open throughout, so all three share one display connection.
int checkRefused() {
    xwindow::Window* first = xwindow::createWindow("first", 0, 0, 64, 64, 0);
    if (!first) {
        std::printf("no display to check on\n");
        return 1;
    }
    xwindow::Window* bad = xwindow::createWindow("refused", 0, 0, 64, 64, xwindow::OpenGL, &kRefusedBackend);
    if (bad) {
        std::printf("a window with a refused visual was reported as made\n");
        return 1;
    }
    xwindow::Window* good = xwindow::createWindow("good", 0, 0, 64, 64, 0);
    if (!good) {
        std::printf("the window after the refused one was not made\n");
        return 1;
    }
    xwindow::closeWindow(good);
    xwindow::closeWindow(first);
    std::printf("refused: ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "refused") == 0) return checkRefused();
    std::fprintf(stderr, "usage: qm_windowcheck refused\n");
    return 2;
}
