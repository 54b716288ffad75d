#pragma once
// Records shared by the translation units of the window layer.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"

namespace xwindow {

struct GlBackend {
    // A visual that carries an OpenGL context, or null; freed by the caller with XFree.
    XVisualInfo* (*chooseVisual)(Display* dpy, int screen);
    // Creates the window's context and makes it current on the calling thread.
    bool (*attach)(Window* win, XVisualInfo* visual);
    void (*detach)(Window* win);
};

struct Window {
    ::Window handle;
    Colormap colormap;
    Cursor blankCursor;
    int32_t w, h;
    bool closeRequested;
    bool destroyed;    // by another client: nothing may be drawn into it or asked of it
    bool releaseHeld;  // the focus went away: every key still down gets its release
    bool captured;
    bool cursorHidden;
    const GlBackend* gl;
    void* glContext;
    uint8_t keyDown[32];  // one bit per X key code
};

struct Surface {
    uint8_t* pixels;  // the caller's RGBA8 picture
    int32_t w, h;
    XImage* image;
    void* native;              // the display's own pixels behind `image`, 16 or 32 bits each
    uint32_t channel[3][256];  // red, green and blue bytes placed in the display's masks
};

// The display connection, opened on first use; null when no display can be reached.
Display* display();

// Every block of the layer comes from here (zero-filled), through the program's Allocation.
void* layerAlloc(size_t bytes);
void layerFree(void* block);

}  // namespace xwindow
