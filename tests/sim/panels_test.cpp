/*
 * Checks the player's book panels pixel by pixel: inventory rows with hover and click, equipping,
 * one-unit transfers between the player and a loot or shop partner, the talk box and its shop
 * button, the mirrored book page, the three status bars and the cursor. Each test starts from
 * panelWorld, draws into a Picture that reads kGrey16 wherever nothing was drawn, and reads
 * colours or text back at fixed coordinates. Drawing and clicking happen in one call, so a frame
 * drawn with a click still shows the state from before it, and several tests check that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/actors.h"
#include "sim/panels.h"
#include "sim/player.h"
#include "sim/text.h"
#include "tests/sim/text_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_state.h"

namespace {

constexpr uint16_t kBlack = 0x0000;
// Colours pack three 5-bit channels at shifts 0, 5 and 10, so kBarBackground is 27 + 768 + 26624 =
// 27419 and 0x7FFF sets all three channels to 31.
constexpr uint16_t kBarBackground = 27 | 24 << 5 | 26 << 10;
constexpr uint16_t kHealthFill = 24 | 3 << 5 | 3 << 10;
constexpr uint16_t kStaminaFill = 0 | 18 << 5 | 3 << 10;
constexpr uint16_t kPage = 20 | 18 << 5 | 12 << 10;
constexpr uint16_t kCursorWhite = 0x7FFF;

// A player with the starting kit, a font whose glyphs are solid on top and tell the bytes apart
// below, an opaque plain book page and a cursor image that is solid white.
State& panelWorld() {
    // Every call goes through resetTestState, so the tests that call panelWorld inside their case
    // loop start each case from the same world.
    State& s = resetTestState();
    writeStateDefaults(s);
    const TestFont font = TestFont::byValue();
    std::memcpy(s.font, font.data(), font.bytes.size());
    for (uint16_t& px : s.book_image) px = kPage;
    for (uint16_t& px : s.cursor_image) px = kCursorWhite;
    // The capture lives to the end of the function, so whatever switchPlayerMode logs goes to it.
    LogCapture quiet;
    switchPlayerMode(s);
    return s;
}

// A 640 x 360 picture pre-filled with kGrey16; reading kGrey16 back is how the tests tell that
// nothing was drawn at a pixel.
struct Picture : TestPicture {
    Picture() : TestPicture(640, 360, kGrey16) {}
};

// The panels read these two fields for both hover and clicks, in picture pixels.
void pointAt(State& s, float x, float y) {
    s.ui_cursor_x = x;
    s.ui_cursor_y = y;
}

// EXPECT rather than ASSERT: a failed spawn is reported, but r.index is still returned and the
// test goes on.
uint64_t spawnPartner(State& s, uint8_t kind) {
    const SpawnResult r = spawnActor(s, kinds[kind]);
    EXPECT_TRUE(r.ok);
    return r.index;
}

// The count is right-aligned in five characters before " gold": 0 gives four spaces then 0, and
// 65535 fills all five.
TEST(Panels, GoldLabelIsAlwaysTenBytes) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "    0 gold"}, {2400, " 2400 gold"}, {65535, "65535 gold"}};
    for (const auto& [gold, text] : cases) {
        // The buffer holds exactly the label, so the string below is built from the explicit
        // length rather than from a terminator.
        char out[kGoldLabelLength];
        goldLabel(out, gold);
        EXPECT_EQ(std::string(out, kGoldLabelLength), text);
    }
}

// From the cases, row b spans x from 46 to just under 280 and y from 73 + 20b to just under 92 +
// 20b, so y = 92 hovers no row and fractions such as 91.9 still count for row 0.
TEST(Panels, RowHoverIsStrictlyInsideTheRow) {
    struct Case {
        float x, y;
        int row;  // hovered row, -1 for none
    };
    const Case cases[] = {{100, 80, 0},  {280, 80, -1}, {279, 80, 0},  {45, 80, -1}, {46, 80, 0},
                          {100, 72, -1}, {100, 73, 0},  {100, 92, -1}, {100, 93, 1}, {100.9f, 91.9f, 0}};
    for (const Case& c : cases) {
        State& s = panelWorld();
        Picture pic;
        pic.ctx.state = &s;
        pointAt(s, c.x, c.y);
        // The third argument is false here, so this call draws and hovers but clicks nothing.
        inventoryPanel(s, pic.ctx, false, s.player.actor, std::nullopt, true);
        for (int b = 0; b < 4; ++b) {
            // The font is solid along each glyph's top, so the first text pixel of row b at (46,
            // 74 + 20b) carries the row's text colour: kHoverBrown when hovered, kBlack otherwise.
            const uint16_t name = pic.at(46, static_cast<uint64_t>(74 + 20 * b));
            EXPECT_EQ(name, b == c.row ? kHoverBrown : kBlack) << c.x << "," << c.y << " row " << b;
        }
        EXPECT_EQ(pic.at(46, 54), kTitleBlue);
        EXPECT_EQ(pic.at(201, 54), kTitleBlue);  // the gold label starts at x + 155
        EXPECT_EQ(pic.at(46, 74 + 20 * 4), kGrey16) << "empty rows draw nothing";
    }
}

TEST(Panels, EquipMarkAndTogglesInTheOwnInventory) {
    State& s = panelWorld();
    const uint64_t me = s.player.actor;
    Inventory& inv = s.inv[me];
    // Adds a fifth row, row 4, holding an item that has no equip position.
    inv.slots[4] = {Wood, 3};

    Picture pic;
    pointAt(s, 100, 73 + 60 + 5);  // the Staff, equipped in the hand
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    EXPECT_EQ(pic.at(134, 134), kHoverBrown) << "the mark shows the state before the click";
    EXPECT_EQ(pic.at(134, 74), kGrey16) << "the arrows are not equipped";
    // The click on the equipped Staff took it out of the hand: hand() now reads 15, the same value
    // the transfer test sees after the Staff has left.
    EXPECT_EQ(inv.hand(), 15);

    pointAt(s, 100, 78);  // the arrows
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    // Clicking the arrows in row 0 puts slot 0 in the hand.
    EXPECT_EQ(inv.hand(), 0);
    const uint16_t before = inv.equip;
    pointAt(s, 100, 73 + 80 + 5);  // wood has no position
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    // The whole equip word is compared, so clicking the wood moved no position at all.
    EXPECT_EQ(inv.equip, before);
    pointAt(s, 100, 73 + 20 + 5);  // the torch goes to the light position
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    // The torch in slot 1 takes the light position while the hand keeps slot 0, so the two
    // positions change independently.
    EXPECT_EQ(inv.light(), 1);
    EXPECT_EQ(inv.hand(), 0);
}

TEST(Panels, TransfersMoveOneUnitAndRespectAFullInventory) {
    State& s = panelWorld();
    const uint64_t me = s.player.actor;
    const uint64_t chest = spawnPartner(s, Chest);
    // The chest opens as a Loot partner: the player's panel is drawn on the left and the chest's
    // on the right.
    s.player.ui = UiState{game::ActorRef::to(chest), UiPanel::Loot};
    // All eight chest slots full of wood, so the chest has no free slot for the arrows.
    for (uint8_t b = 0; b < 8; ++b) s.inv[chest].slots[b] = {Wood, 255};

    Picture pic;
    pointAt(s, 100, 78);  // my arrows, into a chest full of wood
    drawPlayerPanels(s, pic.ctx, true, false);
    // The full chest refused the arrows, so slot 0 still holds its 255.
    EXPECT_EQ(s.inv[me].slots[0].count, 255);

    // Emptying slot 7 (kind 0xFF, count 0) gives the chest exactly one free slot.
    s.inv[chest].slots[7] = {0xFF, 0};
    pointAt(s, 100, 73 + 60 + 5);  // the last Staff, equipped
    Picture during;
    drawPlayerPanels(s, during.ctx, true, false);
    // A single unit moved: the player's last Staff left slot 3 empty and, being gone, no longer
    // holds the hand.
    EXPECT_EQ(s.inv[me].slots[3].kind, 0xFF);
    EXPECT_EQ(s.inv[me].hand(), 15);
    EXPECT_EQ(s.inv[chest].slots[7].kind, Staff);
    EXPECT_EQ(s.inv[chest].slots[7].count, 1);
    // The row was drawn before the move within the same call, which is why name, mark and count
    // come from the earlier state.
    EXPECT_EQ(readText(during, 46, 133, 5, kHoverBrown), "Staff") << "the row still shows the old name";
    EXPECT_EQ(readText(during, 133, 133, 1, kHoverBrown), "X") << "and the old mark";
    EXPECT_EQ(readText(during, 149, 133, 1, kHoverBrown), "1") << "and the old count";

    pointAt(s, 400, 73 + 140 + 5);  // the chest's Staff back to me, right panel row 7
    drawPlayerPanels(s, pic.ctx, true, false);
    EXPECT_EQ(s.inv[chest].slots[7].kind, 0xFF);
    // The Staff comes back to slot 3, the slot it left; the right panel's rows use the same y as
    // the left panel's.
    EXPECT_EQ(s.inv[me].slots[3].kind, Staff);
    EXPECT_EQ(s.inv[me].hand(), 15) << "moving in does not equip";
    // Transfers move items only: the player keeps the starting 2400 gold and the chest its 0.
    EXPECT_EQ(s.inv[me].gold, 2400);
    EXPECT_EQ(s.inv[chest].gold, 0);
}

TEST(Panels, TheMirroredPageMeetsTheLeftPage) {
    State& s = panelWorld();
    for (uint64_t r = 0; r < kBookSide; ++r) {
        // Marks three columns on every row: 339 and 0 with distinct colours, and 100 with the
        // transparent bit set.
        s.book_image[r * kBookSide + 339] = 0x001F;
        s.book_image[r * kBookSide + 0] = 0x03E0;
        s.book_image[r * kBookSide + 100] = 0x8000 | 0x7C00;  // transparent
    }
    Picture pic;
    drawBookPage(s, pic.ctx, false);
    // Unmirrored, column c lands at x = c and the page covers y 15 through 354, so rows 14 and 355
    // stay grey; the transparent column leaves the background showing.
    EXPECT_EQ(pic.at(339, 15), 0x001F);
    EXPECT_EQ(pic.at(0, 354), 0x03E0);
    EXPECT_EQ(pic.at(100, 100), kGrey16);
    EXPECT_EQ(pic.at(0, 14), kGrey16);
    EXPECT_EQ(pic.at(0, 355), kGrey16);
    drawBookPage(s, pic.ctx, true);
    // Mirrored, column c lands at x = 639 - c: 339 goes to 300, 0 to 639 and 100 to 539.
    EXPECT_EQ(pic.at(300, 15), 0x001F);
    EXPECT_EQ(pic.at(639, 354), 0x03E0);
    EXPECT_EQ(pic.at(539, 100), kGrey16);
}

TEST(Panels, TheShopButtonOpensTheShopViewInTheSameFrame) {
    State& s = panelWorld();
    const uint64_t man = spawnPartner(s, Man);
    s.inv[man].slots[0] = {Wood, 2};
    // A Talk partner that carries two wood, so any transfer a click made would show in the
    // inventory comparisons below.
    s.player.ui = UiState{game::ActorRef::to(man), UiPanel::Talk};

    Picture pic;
    pointAt(s, 300, 280);  // over the button, not over the word
    drawPlayerPanels(s, pic.ctx, false, false);
    EXPECT_EQ(s.player.ui.tag, UiPanel::Talk);
    EXPECT_EQ(readText(pic, 223, 269, 4, kHoverBrown), "shop");
    EXPECT_EQ(readText(pic, 220, 250, 3, kBlack), "Man") << "the partner's name";
    // The talk box is a 10% white blend over the background, and its last column is x = 419 on row
    // 349.
    EXPECT_EQ(pic.at(419, 349), blendPixel(0.1f, 0x7FFF, kGrey16));
    EXPECT_EQ(pic.at(420, 349), kGrey16);

    // The click on the button, wherever the cursor stands on it, opens the shop view at once and
    // moves nothing, also where it stands within a panel's row width: the button is below the rows.
    for (const float x : {300.0f, 250.0f, 400.0f}) {
        // A click over the button switched the previous round to Shop, so each round starts in
        // Talk again.
        s.player.ui.tag = UiPanel::Talk;
        const Inventory mine = s.inv[s.player.actor], his = s.inv[man];
        pointAt(s, x, 280);
        Picture shop;
        drawPlayerPanels(s, shop.ctx, true, false);
        EXPECT_EQ(s.player.ui.tag, UiPanel::Shop) << x;
        EXPECT_EQ(s.player.ui.payload.index(), man) << x;
        EXPECT_EQ(readText(shop, 360, 52, 3, kTitleBlue), "Man") << "the partner's panel, this frame";
        // The book page is drawn on the right side in the same frame as the switch.
        EXPECT_EQ(shop.at(600, 300), kPage) << x;
        EXPECT_EQ(std::memcmp(&mine, &s.inv[s.player.actor], sizeof mine), 0) << "the click moved nothing " << x;
        EXPECT_EQ(std::memcmp(&his, &s.inv[man], sizeof his), 0) << "the click moved nothing " << x;
    }
}

TEST(Panels, TheShopButtonSpansX223To441AndY269To287) {
    State& s = panelWorld();
    const uint64_t man = spawnPartner(s, Man);
    struct Case {
        float x, y;
        bool over;
    };
    // Over means 223 ≤ x < 442 and 269 ≤ y < 288: 222.9 and 268.9 fall outside, 441.9 and 287.9
    // inside, 442 and 288 outside.
    const Case cases[] = {{223, 269, true},  {441, 287, true},  {222.9f, 280, false},   {300, 268.9f, false},
                          {442, 280, false}, {300, 288, false}, {223.9f, 269.9f, true}, {441.9f, 287.9f, true}};
    for (const Case& c : cases) {
        // Reset for each case, since a click over the button leaves the panel in Shop.
        s.player.ui = UiState{game::ActorRef::to(man), UiPanel::Talk};
        pointAt(s, c.x, c.y);
        Picture hover;
        drawPlayerPanels(s, hover.ctx, false, false);
        // Hover and click agree: the word turns kHoverBrown exactly where the click then opens the
        // shop.
        EXPECT_EQ(readText(hover, 223, 269, 4, c.over ? kHoverBrown : kBlack), "shop") << c.x << "," << c.y;
        Picture click;
        drawPlayerPanels(s, click.ctx, true, false);
        EXPECT_EQ(s.player.ui.tag, c.over ? UiPanel::Shop : UiPanel::Talk) << c.x << "," << c.y;
    }
}

// Each panel names its own owner and that owner's gold; the talk box names the partner.
TEST(Panels, TitlesGoldAndTheTalkBoxNameTheirOwnActor) {
    State& s = panelWorld();
    const uint64_t chest = spawnPartner(s, Chest);
    s.inv[chest].gold = 75;
    s.player.ui = UiState{game::ActorRef::to(chest), UiPanel::Loot};
    Picture loot;
    drawPlayerPanels(s, loot.ctx, false, false);
    // The player's own panel is titled with its kind, Man, and the starting 2400 gold as a
    // ten-byte label.
    EXPECT_EQ(readText(loot, 45, 52, 3, kTitleBlue), "Man");
    EXPECT_EQ(readText(loot, 200, 52, 10, kTitleBlue), " 2400 gold");
    EXPECT_EQ(readText(loot, 360, 52, 5, kTitleBlue), "Chest");
    // The chest's 75 comes out right-aligned, three spaces then 75.
    EXPECT_EQ(readText(loot, 515, 52, 10, kTitleBlue), "   75 gold");

    const uint64_t morvalen = spawnPartner(s, Morvalen);
    s.player.ui = UiState{game::ActorRef::to(morvalen), UiPanel::Talk};
    Picture talk;
    drawPlayerPanels(s, talk.ctx, false, false);
    EXPECT_EQ(readText(talk, 220, 250, 8, kBlack), "Morvalen");
}

TEST(Panels, APartnerThatNoLongerQualifiesShowsNothingAndKeepsTheTag) {
    State& s = panelWorld();
    const uint64_t me = s.player.actor;
    const uint64_t chest = spawnPartner(s, Chest);
    const uint64_t man = spawnPartner(s, Man);
    struct Case {
        const char* what;
        uint64_t partner;
        UiPanel tag;
        uint16_t meta;
    };
    const Case cases[] = {
        {"freed chest", chest, UiPanel::Loot, game::Meta::make(0, Chest).word},
        {"chest slot reused by wood", chest, UiPanel::Loot, game::Meta::make(game::Meta::kInUse, Wood).word},
        {"talker slot reused by a bee", man, UiPanel::Talk, game::Meta::make(game::Meta::kInUse, Bee).word},
        {"shop partner freed", man, UiPanel::Shop, game::Meta::make(0, Man).word},
        {"partner beyond the slots", kActorCapacity + 5, UiPanel::Loot, 0},
    };
    for (const Case& c : cases) {
        // Only in-range partners get a meta word, since the last case's index lies past s.meta;
        // each case overwrites the previous case's word for the same slot.
        if (c.partner < kActorCapacity) s.meta[c.partner].word = c.meta;
        s.player.ui = UiState{game::ActorRef::to(c.partner), c.tag};
        const Inventory mine = s.inv[me];
        pointAt(s, 100, 78);
        Picture pic;
        drawPlayerPanels(s, pic.ctx, true, false);
        // Clicking where the arrows' row would be neither changes the tag nor moves anything.
        EXPECT_EQ(s.player.ui.tag, c.tag) << c.what;
        EXPECT_EQ(std::memcmp(&mine, &s.inv[me], sizeof mine), 0) << c.what;
        // (5, 100) lies on the left book page and (230, 260) inside the talk box, so kGrey16 at
        // both shows that neither was drawn.
        EXPECT_EQ(pic.at(5, 100), kGrey16) << c.what;
        EXPECT_EQ(pic.at(230, 260), kGrey16) << c.what;
    }
}

TEST(Panels, StatusBarWidths) {
    struct Case {
        uint8_t health, stamina;
        int64_t health_px, stamina_px;
    };
    // Health fills half its value in pixels, rounded down, so 255 gives 127 pixels, past the
    // 50-pixel background; stamina fills 50/255 of a pixel per point, rounded down, so 128 gives
    // 25 and 5 gives 0.
    const Case cases[] = {{100, 255, 50, 50}, {1, 0, 0, 0}, {255, 128, 127, 25}, {99, 5, 49, 0}};
    for (const Case& c : cases) {
        State& s = panelWorld();
        s.res[s.player.actor].health = c.health;
        s.res[s.player.actor].stamina = c.stamina;
        Picture pic;
        drawStatusBars(s, pic.ctx);
        int64_t health = 0, stamina = 0;
        for (uint64_t x = 0; x < 640; ++x) {
            // Fill pixels are counted across the whole row, so the width is measured wherever the
            // fill starts.
            health += pic.at(x, 322) == kHealthFill;
            stamina += pic.at(x, 340) == kStaminaFill;
        }
        EXPECT_EQ(health, c.health_px) << int(c.health);
        EXPECT_EQ(stamina, c.stamina_px) << int(c.stamina);
        // With no fill, (30, 321) shows the background instead.
        if (c.health_px > 0) {
            EXPECT_EQ(pic.at(30, 321), kHealthFill);
        }
        // The background spans x 30 through 79: its top row at 320 reaches x 79, and the
        // always-full middle bar at y 331 leaves x 29 and x 80 untouched.
        EXPECT_EQ(pic.at(79, 320), kBarBackground);
        EXPECT_EQ(pic.at(30, 331), 0 | 3 << 5 | 24 << 10);
        EXPECT_EQ(pic.at(80, 331), kGrey16);
        EXPECT_EQ(pic.at(29, 331), kGrey16);
    }
}

// Each bar is a 50 x 5 background with its fill on the lower four rows; the middle one is always
// full. With health and stamina at 0 their backgrounds show whole.
TEST(Panels, BarBackgroundsAreFiveRowsAndTheMiddleBarIsFull) {
    State& s = panelWorld();
    s.res[s.player.actor].health = 0;
    s.res[s.player.actor].stamina = 0;
    Picture pic;
    drawStatusBars(s, pic.ctx);
    constexpr uint16_t kMiddleFill = 0 | 3 << 5 | 24 << 10;
    for (const uint64_t top : {320u, 329u, 338u}) {
        for (uint64_t y = top; y < top + 5; ++y) {
            int64_t background = 0, middle = 0;
            for (uint64_t x = 0; x < 640; ++x) {
                background += pic.at(x, y) == kBarBackground;
                middle += pic.at(x, y) == kMiddleFill;
            }
            // Rows 330 to 333 are the middle bar's fill; every other bar row must hold 50
            // background pixels.
            const bool fill_row = top == 329 && y > top;
            EXPECT_EQ(background, fill_row ? 0 : 50) << y;
            EXPECT_EQ(middle, fill_row ? 50 : 0) << y;
            EXPECT_EQ(pic.at(30, y), fill_row ? kMiddleFill : kBarBackground) << y;
            EXPECT_EQ(pic.at(79, y), fill_row ? kMiddleFill : kBarBackground) << y;
        }
        // The rows just above and below each bar stay untouched, so each bar is exactly five rows
        // high.
        EXPECT_FALSE(pic.rowTouched(top - 1, kGrey16)) << top;
        EXPECT_FALSE(pic.rowTouched(top + 5, kGrey16)) << top;
    }
}

TEST(Panels, CursorIsClippedAtTheRightAndBottomAndDrawnOnlyWhenAsked) {
    State& s = panelWorld();
    s.cursor_image[1] = 0x8000;  // transparent pixel in row 0
    s.player.ui.tag = UiPanel::Inventory;
    // The fractions are dropped: the cursor image's top-left pixel goes to (636, 350).
    pointAt(s, 636.7f, 350.2f);
    Picture pic;
    drawPlayerPanels(s, pic.ctx, false, true);
    EXPECT_EQ(pic.at(636, 350), kCursorWhite);
    // (637, 350) is the image's transparent pixel at index 1, and (635, 350) lies left of the
    // image.
    EXPECT_NE(pic.at(637, 350), kCursorWhite);
    // The image is clipped, not dropped, at the picture's last column and row.
    EXPECT_EQ(pic.at(639, 359), kCursorWhite);
    EXPECT_NE(pic.at(635, 350), kCursorWhite);

    Picture without;
    drawPlayerPanels(s, without.ctx, false, false);
    // With the last argument false, no cursor is drawn.
    EXPECT_NE(without.at(639, 359), kCursorWhite);
}

}  // namespace
