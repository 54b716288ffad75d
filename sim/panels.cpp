/*
 * Draws the player's interface over the rendered picture, meaning the inventory, talk and trade
 * panels, the status bars and the cursor, and applies the clicks made on them. drawPlayerPanels
 * chooses panels by the UI tag, first checking a talk, shop or loot partner with partnerQualifies,
 * then draws the bars and, when asked, the cursor. Inventory rows hit-test the cursor and, on a
 * click, toggle equipment or move one unit to the other inventory. All drawing goes through
 * putPixel, which drops pixels off the frame.
 */
#include "sim/panels.h"

#include <charconv>
#include <string_view>

#include "game/kinds.h"
#include "game/log.h"
#include "sim/text.h"

namespace {

// A set top bit marks a see-through pixel in the book and cursor images; such pixels are skipped.
constexpr uint16_t kTransparent = 0x8000;
constexpr int64_t kTitleY = 52;
constexpr int64_t kGoldOffset = 155;
constexpr int64_t kRowTop = 73;
constexpr int64_t kRowHoverTop = 72;  // hover is strictly inside 72 + 20 b .. 92 + 20 b
constexpr int64_t kRowStep = 20;
constexpr int64_t kMarkOffset = 88;
constexpr int64_t kCountOffset = 104;

constexpr int64_t kTalkLeft = 220, kTalkTop = 250, kTalkWidth = 200, kTalkHeight = 100;
constexpr float kTalkAlpha = 0.1f;
constexpr int64_t kShopX = 223, kShopY = 269;
constexpr int64_t kShopRight = 441, kShopBottom = 287;
constexpr std::string_view kShopText = "shop";

constexpr int64_t kBarLeft = 30;
constexpr int64_t kBarWidth = 50;
constexpr int64_t kBarRightmost = 639;
// Packs three 5-bit channels, the first in the low bits and the third from bit 10, leaving
// kTransparent's bit clear.
constexpr uint16_t rgb5(uint16_t r, uint16_t g, uint16_t b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }
constexpr uint16_t kBarBackground = rgb5(27, 24, 26);
constexpr uint16_t kHealthFill = rgb5(24, 3, 3);
constexpr uint16_t kMiddleFill = rgb5(0, 3, 24);
constexpr uint16_t kStaminaFill = rgb5(0, 18, 3);
constexpr int64_t kHealthTop = 320, kMiddleTop = 329, kStaminaTop = 338;

struct CursorPixel {
    int64_t x;
    int64_t y;
};

// The cursor lies in [0, 640] x [0, 360]; anything else counts as off every button.
int64_t cursorCoord(float v) { return v >= 0.0f && v <= 4096.0f ? static_cast<int64_t>(v) : -1; }
CursorPixel cursorAt(const State& s) { return {cursorCoord(s.ui_cursor_x), cursorCoord(s.ui_cursor_y)}; }

// A pixel counts only if it lies inside width and height and its stride-based index lies inside
// the colour buffer.
bool onFrame(const RenderContext& ctx, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && static_cast<uint64_t>(x) < ctx.width && static_cast<uint64_t>(y) < ctx.height &&
           static_cast<uint64_t>(y) * ctx.stride + static_cast<uint64_t>(x) < ctx.color.size();
}

void putPixel(const RenderContext& ctx, int64_t x, int64_t y, uint16_t c) {
    if (onFrame(ctx, x, y)) ctx.color[static_cast<uint64_t>(y) * ctx.stride + static_cast<uint64_t>(x)] = c;
}

void fillRect(const RenderContext& ctx, int64_t x0, int64_t y0, int64_t w, int64_t h, uint16_t c) {
    for (int64_t y = y0; y < y0 + h; ++y)
        for (int64_t x = x0; x < x0 + w; ++x) putPixel(ctx, x, y, c);
}

void drawLabel(const State& s, const RenderContext& ctx, std::string_view text, int64_t x, int64_t y,
               uint16_t fg) {
    drawText(ctx, text, x, y, s.font, 0.0f, 1.0f, kTextBlack, fg);
}

std::string_view kindName(uint8_t kind) { return nameText(kindInfo(kind).name); }

// The equipment position a kind goes to: hand, light or wear, the first its flags name.
std::optional<uint8_t> equippedStack(const Inventory& inv, uint8_t kind) {
    // A kind with several flags goes to the first of hand, light, wear; a kind with none has no
    // position, so its stack never gets the X mark.
    const KindInfo& row = kindInfo(kind);
    if (row.hand_item) return inv.hand();
    if (row.light_item) return inv.light();
    if (row.wear_item) return inv.wear();
    return std::nullopt;
}

void moveOneUnit(Inventory& from, Inventory& to, uint8_t stack) {
    const uint8_t kind = from.slots[stack].kind;
    // When the receiver cannot take the kind nothing changes, so no unit is lost.
    if (!to.canAdd(kind)) return;
    from.removeOne(stack);
    to.add(kind);
}

void inventoryRow(State& s, const RenderContext& ctx, bool clicked, uint64_t owner, std::optional<uint64_t> other,
                  uint8_t b, int64_t x) {
    Inventory& inv = s.inv[owner];
    // A copy of the stack, so this frame's name and count show the state before any click below.
    const Inventory::Stack stack = inv.slots[b];
    const CursorPixel c = cursorAt(s);
    const int64_t row = static_cast<int64_t>(b);
    // For b = 2 the hover band is y 113 to 131; x must also lie strictly inside the row width.
    const bool hover = x < c.x && c.x < x + kRowWidth && kRowHoverTop + kRowStep * row < c.y &&
                       c.y < kRowHoverTop + kRowStep * (row + 1);
    const uint16_t colour = hover ? kHoverBrown : kTextBlack;
    if (stack.kind == Inventory::kEmpty) return;

    const int64_t y0 = kRowTop + kRowStep * row;
    drawLabel(s, ctx, kindName(stack.kind), x + 1, y0, colour);
    if (equippedStack(inv, stack.kind) == b) drawLabel(s, ctx, "X", x + kMarkOffset, y0, colour);
    // With another inventory a click gives one unit to it; alone, it toggles this slot's
    // equipment.
    if (hover && clicked) {
        if (other) {
            moveOneUnit(inv, s.inv[*other], b);
        } else {
            inv.toggleEquip(b);
        }
    }
    char count[4];
    const auto written = std::to_chars(count, count + sizeof count, stack.count);
    drawLabel(s, ctx, std::string_view(count, static_cast<size_t>(written.ptr - count)), x + kCountOffset, y0,
              colour);
}

void talkPanel(State& s, const RenderContext& ctx, bool clicked) {
    // The panel area is blended pixel by pixel with white at kTalkAlpha; off-frame pixels are
    // skipped.
    for (int64_t y = kTalkTop; y < kTalkTop + kTalkHeight; ++y) {
        for (int64_t x = kTalkLeft; x < kTalkLeft + kTalkWidth; ++x) {
            if (!onFrame(ctx, x, y)) continue;
            uint16_t& px = ctx.color[static_cast<uint64_t>(y) * ctx.stride + static_cast<uint64_t>(x)];
            px = blendPixel(kTalkAlpha, kTextWhite, px);
        }
    }
    const uint64_t partner = s.player.ui.payload.index();
    drawLabel(s, ctx, kindName(s.meta[partner].kind()), kTalkLeft, kTalkTop, kTextBlack);
    const CursorPixel c = cursorAt(s);
    const bool over = kShopX <= c.x && c.x <= kShopRight && kShopY <= c.y && c.y <= kShopBottom;
    // Switching to Shop here makes drawPlayerPanels draw the trade panels in this same frame.
    if (over && clicked) s.player.ui.tag = UiPanel::Shop;
    drawLabel(s, ctx, kShopText, kShopX, kShopY, over ? kHoverBrown : kTextBlack);
}

void tradePanels(State& s, const RenderContext& ctx, bool clicked) {
    const uint64_t partner = s.player.ui.payload.index();
    drawBookPage(s, ctx, false);
    drawBookPage(s, ctx, true);
    // The player's inventory sits on the left with the partner as receiver and the partner's on
    // the right with the player as receiver, so a click on either side moves a unit across.
    inventoryPanel(s, ctx, clicked, s.player.actor, partner, true);
    inventoryPanel(s, ctx, clicked, partner, s.player.actor, false);
}

void drawBar(const RenderContext& ctx, int64_t top, int64_t fill_width, uint16_t fill) {
    fillRect(ctx, kBarLeft, top, kBarWidth, 5, kBarBackground);
    // The fill's right edge is capped at pixel 639; a fill width of 0 gives right 29 and an empty
    // fill in the lower four rows.
    const int64_t right = kBarLeft + fill_width - 1 < kBarRightmost ? kBarLeft + fill_width - 1 : kBarRightmost;
    fillRect(ctx, kBarLeft, top + 1, right - kBarLeft + 1, 4, fill);
}

}  // namespace

// Right-aligns the number in five characters and appends " gold": 42 becomes three spaces, 42,
// then " gold"; a uint16_t has at most five digits.
void goldLabel(char (&out)[kGoldLabelLength], uint16_t gold) {
    char digits[5];
    const auto written = std::to_chars(digits, digits + sizeof digits, gold);
    const size_t n = static_cast<size_t>(written.ptr - digits);
    size_t at = 0;
    for (; at < 5 - n; ++at) out[at] = ' ';
    for (size_t i = 0; i < n; ++i) out[at++] = digits[i];
    for (char ch : std::string_view(" gold")) out[at++] = ch;
}

void drawBookPage(const State& s, const RenderContext& ctx, bool mirrored) {
    constexpr int64_t kSide = static_cast<int64_t>(kBookSide);
    for (int64_t r = 0; r < kSide; ++r) {
        for (int64_t p = 0; p < kSide; ++p) {
            const uint16_t c = s.book_image[r * kSide + p];
            if (c & kTransparent) continue;
            // Mirrored pages draw column p at 639 - p, reflecting the image across the frame's
            // width.
            putPixel(ctx, mirrored ? 639 - p : p, kBookTop + r, c);
        }
    }
}

void inventoryPanel(State& s, const RenderContext& ctx, bool clicked, uint64_t owner,
                    std::optional<uint64_t> other, bool left) {
    const int64_t x = left ? kLeftPanelX : kRightPanelX;
    drawLabel(s, ctx, kindName(s.meta[owner].kind()), x, kTitleY, kTitleBlue);
    char gold[kGoldLabelLength];
    goldLabel(gold, s.inv[owner].gold);
    drawLabel(s, ctx, std::string_view(gold, kGoldLabelLength), x + kGoldOffset, kTitleY, kTitleBlue);
    for (uint8_t b = 0; b < Inventory::kSlotCount; ++b) inventoryRow(s, ctx, clicked, owner, other, b, x);
}

bool partnerQualifies(const State& s, UiState ui) {
    const uint64_t partner = ui.payload.index();
    // The partner must be a used slot inside the actor range; Talk and Shop need a talkable kind,
    // Loot a container or a kind lootable when dead, and any other tag fails.
    if (partner >= kActorCapacity || !s.meta[partner].inUse()) return false;
    const KindInfo& row = kindInfo(s.meta[partner].kind());
    switch (ui.tag) {
        case UiPanel::Talk:
        case UiPanel::Shop:
            return row.talkable != 0;
        case UiPanel::Loot:
            return row.container != 0 || row.lootable_dead != 0;
        default:
            return false;
    }
}

void drawPlayerPanels(State& s, const RenderContext& ctx, bool clicked, bool with_cursor) {
    // With no valid player actor nothing is drawn, not even the bars or cursor.
    if (s.player.actor >= kActorCapacity) return;
    switch (s.player.ui.tag) {
        case UiPanel::Inventory:
            drawBookPage(s, ctx, false);
            inventoryPanel(s, ctx, clicked, s.player.actor, std::nullopt, true);
            break;
        case UiPanel::Talk:
            // A partner that no longer qualifies leaves the panel undrawn while the tag stays as
            // it is.
            if (!partnerQualifies(s, s.player.ui)) break;
            talkPanel(s, ctx, clicked);
            if (s.player.ui.tag == UiPanel::Shop) tradePanels(s, ctx, clicked);
            break;
        case UiPanel::Shop:
        case UiPanel::Loot:
            if (partnerQualifies(s, s.player.ui)) tradePanels(s, ctx, clicked);
            break;
        default:
            break;
    }
    drawStatusBars(s, ctx);
    if (with_cursor) drawCursor(s, ctx);
}

void drawStatusBars(const State& s, const RenderContext& ctx) {
    const game::Res& res = s.res[s.player.actor < kActorCapacity ? s.player.actor : 0];
    // Health maps 0..100 onto 50 pixels (60 gives 30), stamina maps 0..255 (128 gives 25), and the
    // middle bar is always full.
    drawBar(ctx, kHealthTop, static_cast<int64_t>(static_cast<float>(res.health) * 50.0f / 100.0f), kHealthFill);
    drawBar(ctx, kMiddleTop, kBarWidth, kMiddleFill);
    drawBar(ctx, kStaminaTop, static_cast<int64_t>(static_cast<float>(res.stamina) * 50.0f / 255.0f),
            kStaminaFill);
}

void drawCursor(const State& s, const RenderContext& ctx) {
    // The image's top-left corner sits at the cursor pixel; a cursor coordinate of -1 puts it one
    // pixel past the edge, where putPixel clips it.
    const CursorPixel at = cursorAt(s);
    for (int64_t row = 0; row < static_cast<int64_t>(kCursorHeight); ++row) {
        for (int64_t col = 0; col < static_cast<int64_t>(kCursorWidth); ++col) {
            const uint16_t c = s.cursor_image[row * static_cast<int64_t>(kCursorWidth) + col];
            if (c & kTransparent) continue;
            putPixel(ctx, at.x + col, at.y + row, c);
        }
    }
}
