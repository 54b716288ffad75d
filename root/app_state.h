#pragma once
// The program root's own block: frame counter, the frame's input, the window and the RGBA8
// staging picture.
#include <cstddef>
#include <cstdint>

#include "game/state.h"
#include "platform/window/window.h"

struct AppState {
    uint64_t frames;
    window::WindowBuffer events;
    xwindow::Window* window;
    xwindow::Surface* surface;
    uint32_t texture;
    int32_t width;
    int32_t height;
    uint8_t pixels[kFramePixels * 4];
};
static_assert(sizeof(AppState) == 933936 && alignof(AppState) == 8);
static_assert(offsetof(AppState, events) == 8);
static_assert(offsetof(AppState, window) == 12304);
static_assert(offsetof(AppState, texture) == 12320);
static_assert(offsetof(AppState, width) == 12324);
static_assert(offsetof(AppState, pixels) == 12332);
