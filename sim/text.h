#pragma once
// Bitmap-font text drawn into the frame on the main thread, after the render jobs: the version
// label, the debug display held on r (inspected actor, statistics line, debug line) and world
// labels. Glyphs are 8 x 16, 16 bytes each, row 0 first, the most significant bit leftmost.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "game/error.h"
#include "game/state.h"
#include "render/context.h"

inline constexpr int64_t kGlyphWidth = 8;
inline constexpr int64_t kGlyphHeight = 16;

inline constexpr uint16_t kTextBlack = 0x0000;
inline constexpr uint16_t kTextWhite = 0x7FFF;
inline constexpr uint16_t kTextYellow = 0x03FF;
inline constexpr uint16_t kTextGrey = 0x4A52;  // 18, 18, 18

inline constexpr std::string_view kVersionText = "0.0.5";
inline constexpr int64_t kVersionX =
    static_cast<int64_t>(kFrameWidth) - kGlyphWidth * static_cast<int64_t>(kVersionText.size());
inline constexpr int64_t kVersionY = 344;

inline constexpr size_t kStatsLineCapacity = 256;
inline constexpr size_t kDebugLineCapacity = 64;
inline constexpr size_t kInspectLineCapacity = 256;
inline constexpr uint8_t kDebugKey = 11;  // event kind of the r key

// Per channel floor(31 * (a * T[s] + (1 - a) * T[d])) in f32, T[k] = k / 31; bit 15 clear.
uint16_t blendPixel(float a, uint16_t s, uint16_t d);

// One line, every byte a glyph. Negative positions start at 0 instead of clipping; row 0 and
// column 0 of the frame are never written; a pixel whose alpha is 0 is left alone.
void drawText(const RenderContext& ctx, std::string_view text, int64_t x, int64_t y, const uint8_t* font,
              float bg_alpha, float fg_alpha, uint16_t bg, uint16_t fg);

// The freefly-mode version label at the bottom right.
void drawVersionLabel(const State& s, const RenderContext& ctx);

// Whether the debug display is wanted this frame (the r key is held).
bool debugDisplayHeld(const State& s);

// The inspected-actor lines (when an actor is given), then the statistics line at the top left
// and the debug line at the bottom left. Draws unconditionally; the caller checks the r key.
void drawDebugDisplay(const State& s, const RenderContext& ctx, std::optional<uint64_t> inspected);

// The State's world labels over their projected positions (none exist yet).
void drawWorldLabels(const State& s, const RenderContext& ctx);

// Line formatters: the line's length in `out`, or NoSpaceLeft when it does not fit (the
// statistics line also fails with Unexpected when the frame time is not a convertible number).
Result<size_t> formatStatsLine(const State& s, std::span<char> out);
Result<size_t> formatDebugLine(const State& s, std::span<char> out);

// Agents show four inspection lines, every other actor three.
uint32_t inspectedLineCount(uint64_t actor);
Result<size_t> formatInspectedLine(const State& s, uint64_t actor, uint32_t line, std::span<char> out);

// Screen position of a world point through the context's camera, truncated toward zero; none
// when the result is not a number or beyond the integer range.
struct ScreenPoint {
    int64_t x;
    int64_t y;
};
std::optional<ScreenPoint> projectToPixel(const RenderContext& ctx, Vec3 p);
