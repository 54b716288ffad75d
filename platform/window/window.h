#pragma once
// The window layer: one X11 window with its events, the primary monitor, a surface over
// caller-owned RGBA8 pixels and, through the GLX backend, an OpenGL context.
#include <cstddef>
#include <cstdint>

namespace xwindow {

struct Window;
struct Surface;
struct GlBackend;

// Window properties; the values are those of the window flag word the roots use.
enum WindowFlag : uint32_t {
    NoBorder = 0x1,
    Center = 0x40,
    ScaleToMonitor = 0x100,  // accepted and kept in the word, but the size is never scaled
    Maximize = 0x400,
    Focus = 0x8000,
    OpenGL = 0x20000,
};

struct MonitorMode {
    int32_t w, h;
    uint32_t refreshRate;
    uint8_t red, blue, green;
};

struct Monitor {
    int32_t x, y;
    char name[128];
    float scaleX, scaleY;
    float pixelRatio;
    float physW, physH;
    MonitorMode mode;
};

// Key values by physical position (the legend on a US keyboard).
enum Key : uint8_t {
    KeyNone = 0,
    KeyReturn = 10,
    KeyEscape = 27,
    KeySpace = 32,
    Key0 = '0',
    Key1,
    Key2,
    Key3,
    Key4,
    Key5,
    Key6,
    Key7,
    Key8,
    Key9,
    KeyA = 'a',
    KeyB,
    KeyC,
    KeyD,
    KeyE,
    KeyF,
    KeyG,
    KeyH,
    KeyI,
    KeyJ,
    KeyK,
    KeyL,
    KeyM,
    KeyN,
    KeyO,
    KeyP,
    KeyQ,
    KeyR,
    KeyS,
    KeyT,
    KeyU,
    KeyV,
    KeyW,
    KeyX,
    KeyY,
    KeyZ,
    KeyTab = 128,
    KeyBackSpace,
    KeyUp,
    KeyDown,
    KeyLeft,
    KeyRight,
    KeyF1 = 140,
    KeyF2,
    KeyF3,
    KeyF4,
    KeyF5,
    KeyF6,
    KeyF7,
    KeyF8,
    KeyF9,
    KeyF10,
    KeyF11,
    KeyF12,
    KeyShiftL = 154,
    KeyControlL = 155,
    KeyShiftR = 156,
    KeyControlR = 157,
};

enum class EventType : uint8_t {
    KeyPressed,
    KeyReleased,
    MouseButtonPressed,
    MouseButtonReleased,
    MouseMotion,
    Quit,
};

enum MouseButton : uint8_t { ButtonLeft = 0, ButtonMiddle = 1, ButtonRight = 2, ButtonOther = 3 };

struct Event {
    EventType type;
    uint8_t key;     // Key, for key events
    bool repeat;     // a press of a key that is already down
    uint8_t button;  // MouseButton, for button events
    float dx, dy;    // raw relative motion
    int32_t x, y;    // pointer position in window pixels that goes with the motion
};

// Where the layer's blocks come from: `alloc` gives a zero-filled block or null. The program
// sets it before its first window; until then the C library's calloc and free serve.
struct Allocation {
    void* (*alloc)(size_t bytes);
    void (*free)(void* block);
};
void setAllocation(Allocation hooks);

// Opens the display connection on first use; a zero record when there is no display.
Monitor primaryMonitor();

// Null when there is no display or the window cannot be made. The OpenGL flag needs `gl`.
Window* createWindow(const char* title, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                     const GlBackend* gl = nullptr);
// A surface over `pixels` (w x h RGBA8, kept by the caller); null on failure.
Surface* createSurface(uint8_t* pixels, int32_t w, int32_t h);

void captureMouse(Window* win);
void showMouse(Window* win, bool show);
// Takes the next event of interest; false when the queue holds none.
bool checkEvent(Window* win, Event* out);
void setShouldClose(Window* win, bool close);
bool shouldClose(const Window* win);
// Copies the surface 1:1 to the window's top-left corner and flushes.
void blitSurface(Window* win, Surface* surface);
void freeSurface(Surface* surface);
// Destroys the window; closing the last one closes the display connection.
void closeWindow(Window* win);

}  // namespace xwindow
