// quillmoor-x11: the frame copied 1:1 into a 640 x 360 window as an X11 image.
#include "root/program.h"

namespace {

void noPresentationState(AppState&) {}

void blitFrame(AppState& app) { xwindow::blitSurface(app.window, app.surface); }

constexpr root::Program kX11Program = {
    xwindow::Center | xwindow::Focus, false, nullptr, noPresentationState, blitFrame,
};

}  // namespace

int main() { return root::runProgram(kX11Program); }
