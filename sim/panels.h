#pragma once
// Player-mode interface over the finished picture: the open panel (inventory, talk, shop or
// loot, drawn on the book image) with its clicks, the three status bars, and the cursor.
#include <cstdint>
#include <optional>

#include "game/state.h"
#include "render/context.h"

inline constexpr uint16_t kTitleBlue = 0x3C00;   // 0, 0, 15
inline constexpr uint16_t kHoverBrown = 0x00EF;  // 15, 7, 0
inline constexpr int64_t kBookTop = 15;
inline constexpr int64_t kLeftPanelX = 45;
inline constexpr int64_t kRightPanelX = 360;
inline constexpr int64_t kRowWidth = 235;
inline constexpr uint64_t kGoldLabelLength = 10;

// The gold right-aligned in five characters and " gold": always ten bytes.
void goldLabel(char (&out)[kGoldLabelLength], uint16_t gold);

// The book image at (0, 15), transparent pixels skipped; mirrored, column p lands at x 639 - p.
void drawBookPage(const State& s, const RenderContext& ctx, bool mirrored);

// One inventory with title, gold and eight rows at x 45 (left) or 360. With `other`, a click on
// a row moves one unit into the other inventory; without, it equips or takes off.
void inventoryPanel(State& s, const RenderContext& ctx, bool clicked, uint64_t owner,
                    std::optional<uint64_t> other, bool left);

// Whether the partner named by an open talk, shop or loot panel can still be shown: in use and
// of a kind that panel is for.
bool partnerQualifies(const State& s, UiState ui);

// The panel of the current tag with its clicks (the shop button of the talk panel switches to
// the shop view at once), then the status bars, then the cursor when `with_cursor`.
void drawPlayerPanels(State& s, const RenderContext& ctx, bool clicked, bool with_cursor);

// Health, a full middle bar and stamina at the bottom left, over anything drawn before.
void drawStatusBars(const State& s, const RenderContext& ctx);

// The cursor image at the truncated cursor position, clipped at the right and bottom edges.
void drawCursor(const State& s, const RenderContext& ctx);
