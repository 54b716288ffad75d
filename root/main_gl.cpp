// quillmoor-gl: the frame stretched over a borderless, maximized window through OpenGL.
#include <GL/gl.h>

#include "platform/window/window_gl.h"
#include "root/program.h"

namespace {

// Runs once from initWindow after the window exists; leaves one texture bound with linear
// filtering, so the frame is smoothed when stretched to the window.
void setUpTexture(AppState& app) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &app.texture);
    glBindTexture(GL_TEXTURE_2D, app.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

void presentTexture(AppState& app) {
    glBindTexture(GL_TEXTURE_2D, app.texture);
    // Uploads the whole frame again on every call; app.pixels holds the RGBA bytes convertFrame
    // wrote this iteration.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(kFrameWidth), static_cast<GLsizei>(kFrameHeight),
                 0, GL_RGBA, GL_UNSIGNED_BYTE, app.pixels);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    // The creation size, also after the window has been resized.
    glViewport(0, 0, app.width, app.height);
    glBegin(GL_QUADS);
    // Texture row 0, the frame's first pixel row, lands on the top edge (t = 0 at y = 1), so the
    // picture is not upside down.
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    xwindow::swapBuffers(app.window);
}

// In order: the window flags, monitor sizing (the window takes the primary monitor's mode size),
// the GL backend, the setup hook and the per-frame present hook.
constexpr root::Program kGlProgram = {
    xwindow::NoBorder | xwindow::Center | xwindow::ScaleToMonitor | xwindow::Maximize | xwindow::Focus |
        xwindow::OpenGL,
    true,
    &xwindow::glxBackend,
    setUpTexture,
    presentTexture,
};
// Pins the combined flag bits, so a change in any flag's value fails the build.
static_assert(kGlProgram.windowFlags == 0x28541);

}  // namespace

int main() { return root::runProgram(kGlProgram); }
