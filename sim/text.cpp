/*
 * Draws 8 x 16 bitmap text into the 15-bit colour buffer by blending each glyph pixel with what is
 * already there, and builds the lines the debug display shows. Each formatter writes into a
 * caller's span through a LineBuffer and hands it to finish, so a line that overflows is reported
 * as NoSpaceLeft rather than drawn cut short. The draw functions format first, then pass each line
 * to drawText at a fixed corner or at a point projected from the world. drawText checks the
 * buffer's size with colorFits before it touches any pixel.
 */
#include "sim/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "game/log.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {

// The same row as kVersionY, so the debug line shares the bottom row with the version label.
constexpr int64_t kDebugLineY = 344;
constexpr float kLineBgAlpha = 0.25f;
constexpr float kLineFgAlpha = 1.0f;
constexpr float kVersionBgAlpha = 0.1f;
constexpr float kVersionFgAlpha = 0.8f;

// Indexed by the numeric value of an agent's activity tag; a tag past the end is printed as its
// number instead.
constexpr std::string_view kActionNames[] = {
    "Idle", "MoveLoc", "MoveTarget", "Attack", "Reproduce", "Take", "Talk", "PlayerControlled", "Inanimate",
};

// Mixes two 5-bit levels through channel_levels, then clamps to 0..31, with NaN going to 0. With
// levels of k/31, a = 0.5, s = 31 and d = 0 give 31 * 0.5 = 15.5, which truncates to 15.
uint32_t blendChannel(float a, float one_minus_a, uint32_t s, uint32_t d) {
    float v = 31.0f * (a * channel_levels[s] + one_minus_a * channel_levels[d]);
    if (!(v > 0.0f)) return 0;
    if (v >= 31.0f) return 31;
    return static_cast<uint32_t>(v);
}

// Red is in bits 0-4, green in 5-9 and blue in 10-14; bit 15 of both inputs is dropped, so the
// result always has it clear.
uint16_t blend(float a, float one_minus_a, uint16_t s, uint16_t d) {
    uint32_t r = blendChannel(a, one_minus_a, s & 31, d & 31);
    uint32_t g = blendChannel(a, one_minus_a, (s >> 5) & 31, (d >> 5) & 31);
    uint32_t b = blendChannel(a, one_minus_a, (s >> 10) & 31, (d >> 10) & 31);
    return static_cast<uint16_t>(r | g << 5 | b << 10);
}

// The colour buffer holds every pixel of width x height at the context's stride.
bool colorFits(const RenderContext& ctx) {
    // Capping height and stride at 2^20 keeps (height - 1) * stride below 2^40, so the size check
    // cannot overflow. For example, 640 x 360 at stride 640 needs 359 * 640 + 640 = 230400 pixels.
    constexpr uint64_t kLimit = uint64_t{1} << 20;
    if (ctx.width == 0 || ctx.height == 0 || ctx.width > ctx.stride) return false;
    if (ctx.height > kLimit || ctx.stride > kLimit) return false;
    return ctx.color.data() && ctx.color.size() >= (ctx.height - 1) * ctx.stride + ctx.width;
}

std::optional<int64_t> truncToInt(float v) {
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too; 2^63 itself is out of int64 range.
    if (!(v >= -0x1p63f && v < 0x1p63f)) return std::nullopt;
    return static_cast<int64_t>(v);
}

// buf[0] is kept free for the sign, and a uint64 has at most 20 digits, so 24 bytes always fit.
// The field is padded on the left with spaces, and the sign counts toward the width: 42 with '+'
// at width 5 gives "  +42".
void putDigits(LineBuffer& out, uint64_t magnitude, char sign, size_t width) {
    char buf[24];
    char* start = buf + 1;
    auto res = std::to_chars(start, buf + sizeof buf, magnitude);
    if (sign != 0) *--start = sign;
    size_t n = static_cast<size_t>(res.ptr - start);
    if (n < width) out.putRepeated(' ', width - n);
    out.put(std::string_view(start, n));
}

void putUnsigned(LineBuffer& out, uint64_t v, size_t width) { putDigits(out, v, 0, width); }

void putSigned(LineBuffer& out, int64_t v, size_t width) {
    // Negating in unsigned arithmetic yields the right magnitude even for the most negative int64,
    // where signed negation would overflow. Zero and positive values get a '+'.
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    putDigits(out, magnitude, v < 0 ? '-' : '+', width);
}

// One put that did not fit fails the whole line, so a partial line is never returned.
Result<size_t> finish(const LineBuffer& line) {
    if (line.overflow) return std::unexpected(Error::NoSpaceLeft);
    return line.len;
}

void drawLine(const State& s, const RenderContext& ctx, std::string_view text, int64_t x, int64_t y, uint16_t fg) {
    drawText(ctx, text, x, y, s.font, kLineBgAlpha, kLineFgAlpha, kTextBlack, fg);
}

void drawInspected(const State& s, const RenderContext& ctx, uint64_t actor) {
    std::optional<ScreenPoint> at = projectToPixel(ctx, s.pos[actor]);
    if (!at) return;
    uint32_t count = inspectedLineCount(actor);
    for (uint32_t line = 0; line < count; ++line) {
        char buf[kInspectLineCapacity];
        Result<size_t> len = formatInspectedLine(s, actor, line, buf);
        int64_t y;
        // A line that fails to format, or whose row would overflow int64, is skipped while the
        // other lines are still drawn. Line i sits kGlyphHeight * i pixels below the projected
        // point.
        if (!len || __builtin_add_overflow(at->y, kGlyphHeight * line, &y)) continue;
        // The first line, the model name, is yellow; the rest are grey.
        drawLine(s, ctx, std::string_view(buf, *len), at->x, y, line == 0 ? kTextYellow : kTextGrey);
    }
}

}  // namespace

uint16_t blendPixel(float a, uint16_t s, uint16_t d) { return blend(a, 1.0f - a, s, d); }

void drawText(const RenderContext& ctx, std::string_view text, int64_t x, int64_t y, const uint8_t* font,
              float bg_alpha, float fg_alpha, uint16_t bg, uint16_t fg) {
    if (text.empty() || font == nullptr || !colorFits(ctx)) return;
    uint64_t x0 = x < 0 ? 0 : static_cast<uint64_t>(x);
    uint64_t y0 = y < 0 ? 0 : static_cast<uint64_t>(y);
    if (x0 >= ctx.width || y0 >= ctx.height) return;

    const float bg_rest = 1.0f - bg_alpha;
    const float fg_rest = 1.0f - fg_alpha;
    // Counts the glyph cells that start inside the frame, rounding up so a partly visible last
    // glyph is clipped rather than dropped: width 640 and x0 636 give (4 + 7) / 8 = 1.
    const uint64_t glyphs = std::min<uint64_t>(text.size(), (ctx.width - x0 + kGlyphWidth - 1) / kGlyphWidth);
    const uint64_t rows = std::min<uint64_t>(kGlyphHeight, ctx.height - y0);
    for (uint64_t i = 0; i < glyphs; ++i) {
        // The byte is read as unsigned, so any value 0..255 selects a glyph, and font must hold
        // 256 * 16 bytes.
        const uint8_t* glyph = font + kGlyphHeight * static_cast<uint8_t>(text[i]);
        const uint64_t left = x0 + kGlyphWidth * i;
        const uint64_t columns = std::min<uint64_t>(kGlyphWidth, ctx.width - left);
        for (uint64_t j = 0; j < rows; ++j) {
            const uint64_t py = y0 + j;
            if (py == 0) continue;
            const uint8_t bits = glyph[j];
            for (uint64_t h = 0; h < columns; ++h) {
                const uint64_t px = left + h;
                if (px == 0) continue;
                // Column h tests bit 7 - h, so the most significant bit is the leftmost pixel.
                const bool set = (bits & (0x80u >> h)) != 0;
                const float a = set ? fg_alpha : bg_alpha;
                if (a == 0.0f) continue;
                const uint64_t at = py * ctx.stride + px;
                storeColor(ctx, at, blend(a, set ? fg_rest : bg_rest, set ? fg : bg, loadColor(ctx, at)));
            }
        }
    }
}

void drawVersionLabel(const State& s, const RenderContext& ctx) {
    drawText(ctx, kVersionText, kVersionX, kVersionY, s.font, kVersionBgAlpha, kVersionFgAlpha, kTextBlack,
             kTextWhite);
}

bool debugDisplayHeld(const State& s) { return s.key_down[kDebugKey] != 0; }

void drawDebugDisplay(const State& s, const RenderContext& ctx, std::optional<uint64_t> inspected) {
    // The bounds check comes first because drawInspected indexes s.pos with the actor.
    if (inspected && *inspected < kActorCapacity) drawInspected(s, ctx, *inspected);

    char stats[kStatsLineCapacity];
    Result<size_t> stats_len = formatStatsLine(s, stats);
    // If formatting fails, a fixed fallback text is drawn in place of the line.
    drawLine(s, ctx, stats_len ? std::string_view(stats, *stats_len) : "stats error", 0, 0, kTextWhite);

    char debug[kDebugLineCapacity];
    Result<size_t> debug_len = formatDebugLine(s, debug);
    drawLine(s, ctx, debug_len ? std::string_view(debug, *debug_len) : "debug error", 0, kDebugLineY, kTextWhite);
}

void drawWorldLabels(const State& s, const RenderContext& ctx) {
    // The count is clamped to the array so that a larger label_count cannot read past labels.
    uint64_t count = std::min<uint64_t>(s.label_count, kLabelCapacity);
    for (uint64_t i = 0; i < count; ++i) {
        const WorldLabel& label = s.labels[i];
        // Behind the camera the projection would mirror the label onto the screen.
        if (!(dot(ctx.forward, label.pos - ctx.camera) > 0.0f)) continue;
        std::optional<ScreenPoint> at = projectToPixel(ctx, label.pos);
        if (!at) continue;
        size_t len = std::min<size_t>(label.text_len, sizeof label.text);
        drawLine(s, ctx, std::string_view(label.text, len), at->x, at->y, label.color);
    }
}

Result<size_t> formatStatsLine(const State& s, std::span<char> out) {
    const float avg = s.frame_ms_avg;
    // Splits the average into a whole and a fractional part: 16.37 gives ms 16 and tenths 3,
    // printed as "  +16.3ms". A NaN average fails in truncToInt and returns Unexpected.
    const float whole = std::floor(avg);
    std::optional<int64_t> ms = truncToInt(whole);
    if (!ms) return std::unexpected(Error::Unexpected);
    const uint64_t tenths = static_cast<uint64_t>((avg - whole) * 10.0f);

    LineBuffer line{out.data(), 0, out.size(), false};
    putSigned(line, *ms, 5);
    line.put(".");
    putUnsigned(line, tenths, 0);
    line.put("ms Ist:");
    putUnsigned(line, s.stat_instances, 5);
    line.put(" Pt:");
    putUnsigned(line, s.stat_splats, 7);
    line.put(" Tri:");
    putUnsigned(line, s.stat_triangles, 7);
    line.put(" Px:");
    putUnsigned(line, s.stat_pixels, 8);
    return finish(line);
}

Result<size_t> formatDebugLine(const State& s, std::span<char> out) {
    LineBuffer line{out.data(), 0, out.size(), false};
    line.put("f0:");
    logAppend(line, Fixed{s.debug_f0, 3, 0});
    line.put(" f1:");
    logAppend(line, Fixed{s.debug_f1, 3, 0});
    line.put(" p:");
    logAppend(line, s.camera_pos);
    return finish(line);
}

// Slots below kAgentCapacity are agents and get a fourth line, their activity.
uint32_t inspectedLineCount(uint64_t actor) { return actor < kAgentCapacity ? 4 : 3; }

Result<size_t> formatInspectedLine(const State& s, uint64_t actor, uint32_t line_index, std::span<char> out) {
    // Both indices are checked here before any state array is read.
    if (actor >= kActorCapacity || line_index >= inspectedLineCount(actor))
        return std::unexpected(Error::Unexpected);
    LineBuffer line{out.data(), 0, out.size(), false};
    switch (line_index) {
        case 0: {
            uint64_t model = s.actor_model[actor];
            // A model index out of range leaves the name line empty, though it still succeeds.
            if (model < kModelCapacity) line.put(nameText(s.models[model].name));
            break;
        }
        case 1:
            line.put("freefall:");
            logAppend(line, s.meta[actor].has(game::Meta::kFreefall));
            break;
        case 2:
            line.put("v:");
            logAppend(line, s.vel[actor]);
            break;
        default: {
            auto tag = static_cast<uint8_t>(s.agents[actor].activity.tag);
            // The activity line is "." followed by either the action name or the raw tag number.
            line.put(".");
            if (tag < std::size(kActionNames)) {
                line.put(kActionNames[tag]);
            } else {
                putUnsigned(line, tag, 0);
            }
            break;
        }
    }
    return finish(line);
}

// Each screen coordinate is truncated toward zero; if either one is NaN or beyond int64, there is
// no point.
std::optional<ScreenPoint> projectToPixel(const RenderContext& ctx, Vec3 p) {
    const Projected at = project(ctx, p);
    std::optional<int64_t> x = truncToInt(at.sx);
    std::optional<int64_t> y = truncToInt(at.sy);
    if (!x || !y) return std::nullopt;
    return ScreenPoint{*x, *y};
}
