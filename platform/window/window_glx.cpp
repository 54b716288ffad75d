#include <GL/glx.h>

#include <type_traits>

#include "platform/window/window_gl.h"
#include "platform/window/window_internal.h"

namespace xwindow {
namespace {

XVisualInfo* chooseGlVisual(Display* dpy, int screen) {
  int attrs[] = {GLX_RGBA,       GLX_DOUBLEBUFFER, GLX_RED_SIZE,   8, GLX_GREEN_SIZE, 8,
                 GLX_BLUE_SIZE,  8,                GLX_DEPTH_SIZE, 24, None};
  return glXChooseVisual(dpy, screen, attrs);
}

bool attachContext(Window* win, XVisualInfo* visual) {
  Display* dpy = display();
  GLXContext ctx = glXCreateContext(dpy, visual, nullptr, True);
  if (!ctx) return false;
  if (!glXMakeCurrent(dpy, win->handle, ctx)) {
    glXDestroyContext(dpy, ctx);
    return false;
  }
  win->glContext = ctx;
  return true;
}

void detachContext(Window* win) {
  if (!win->glContext) return;
  Display* dpy = display();
  glXMakeCurrent(dpy, None, nullptr);
  glXDestroyContext(dpy, static_cast<GLXContext>(win->glContext));
  win->glContext = nullptr;
}

}  // namespace

static_assert(std::is_trivially_destructible_v<GlBackend>);
const GlBackend glxBackend = {chooseGlVisual, attachContext, detachContext};

void swapBuffers(Window* win) { glXSwapBuffers(display(), win->handle); }

}  // namespace xwindow
