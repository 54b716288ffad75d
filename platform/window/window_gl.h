#pragma once
// The OpenGL side of the window layer, kept apart so that a program without OpenGL links
// nothing of GLX.
#include "platform/window/window.h"

namespace xwindow {

// Pass to createWindow together with the OpenGL flag.
extern const GlBackend glxBackend;

// Swaps the front and back buffers of the window's OpenGL context.
void swapBuffers(Window* win);

}  // namespace xwindow
