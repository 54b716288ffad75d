#include <GL/glx.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include <initializer_list>
#include <type_traits>

#include "platform/window/window_gl.h"
#include "platform/window/window_internal.h"

namespace xwindow {
namespace {

// The deepest colour the screen offers, so 16- and 30-bit displays have a visual too; a
// depth buffer when there is one (the one quad drawn does not need it).
XVisualInfo* chooseGlVisual(Display* dpy, int screen) {
    for (int depthBits : {1, 0}) {
        int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1,   GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE,
                       1,        GLX_DEPTH_SIZE,   depthBits,    None};
        if (XVisualInfo* visual = glXChooseVisual(dpy, screen, attrs)) return visual;
    }
    return nullptr;
}

#if QM_SANITIZE
// The leak checker reports at exit what the OpenGL driver still holds; once the driver has
// been unloaded its frames have no name, and no suppression can name it. Keep it loaded.
int keepDriverLoaded(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
#endif

bool attachContext(Window* win, XVisualInfo* visual) {
    Display* dpy = display();
    GLXContext ctx = glXCreateContext(dpy, visual, nullptr, True);
    if (!ctx) return false;
    if (!glXMakeCurrent(dpy, win->handle, ctx)) {
        glXDestroyContext(dpy, ctx);
        return false;
    }
    win->glContext = ctx;
#if QM_SANITIZE
    dl_iterate_phdr(keepDriverLoaded, nullptr);
#endif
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

void swapBuffers(Window* win) {
    if (!win->destroyed) glXSwapBuffers(display(), win->handle);
}

}  // namespace xwindow
