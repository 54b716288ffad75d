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
constexpr uint16_t kBarBackground = 27 | 24 << 5 | 26 << 10;
constexpr uint16_t kHealthFill = 24 | 3 << 5 | 3 << 10;
constexpr uint16_t kStaminaFill = 0 | 18 << 5 | 3 << 10;
constexpr uint16_t kPage = 20 | 18 << 5 | 12 << 10;
constexpr uint16_t kCursorWhite = 0x7FFF;

// A player with the starting kit, a font whose every glyph is solid, an opaque plain book page
// and a cursor image that is solid white.
State& panelWorld() {
    State& s = resetTestState();
    writeStateDefaults(s);
    std::memset(s.font, 0xFF, 4096);
    for (uint16_t& px : s.book_image) px = kPage;
    for (uint16_t& px : s.cursor_image) px = kCursorWhite;
    LogCapture quiet;
    switchPlayerMode(s);
    return s;
}

struct Picture : TestPicture {
    Picture() : TestPicture(640, 360, kGrey16) {}
};

void pointAt(State& s, float x, float y) {
    s.ui_cursor_x = x;
    s.ui_cursor_y = y;
}

uint64_t spawnPartner(State& s, uint8_t kind) {
    const SpawnResult r = spawnActor(s, kinds[kind]);
    EXPECT_TRUE(r.ok);
    return r.index;
}

TEST(Panels, GoldLabelIsAlwaysTenBytes) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "    0 gold"}, {2400, " 2400 gold"}, {65535, "65535 gold"}};
    for (const auto& [gold, text] : cases) {
        char out[kGoldLabelLength];
        goldLabel(out, gold);
        EXPECT_EQ(std::string(out, kGoldLabelLength), text);
    }
}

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
        inventoryPanel(s, pic.ctx, false, s.player.actor, std::nullopt, true);
        for (int b = 0; b < 4; ++b) {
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
    inv.slots[4] = {Wood, 3};

    Picture pic;
    pointAt(s, 100, 73 + 60 + 5);  // the Staff, equipped in the hand
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    EXPECT_EQ(pic.at(134, 134), kHoverBrown) << "the mark shows the state before the click";
    EXPECT_EQ(pic.at(134, 74), kGrey16) << "the arrows are not equipped";
    EXPECT_EQ(inv.hand(), 15);

    pointAt(s, 100, 78);  // the arrows
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    EXPECT_EQ(inv.hand(), 0);
    const uint16_t before = inv.equip;
    pointAt(s, 100, 73 + 80 + 5);  // wood has no position
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    EXPECT_EQ(inv.equip, before);
    pointAt(s, 100, 73 + 20 + 5);  // the torch goes to the light position
    inventoryPanel(s, pic.ctx, true, me, std::nullopt, true);
    EXPECT_EQ(inv.light(), 1);
    EXPECT_EQ(inv.hand(), 0);
}

TEST(Panels, TransfersMoveOneUnitAndRespectAFullInventory) {
    State& s = panelWorld();
    const uint64_t me = s.player.actor;
    const uint64_t chest = spawnPartner(s, Chest);
    s.player.ui = UiState{game::ActorRef::to(chest), UiPanel::Loot};
    for (uint8_t b = 0; b < 8; ++b) s.inv[chest].slots[b] = {Wood, 255};

    Picture pic;
    pointAt(s, 100, 78);  // my arrows, into a chest full of wood
    drawPlayerPanels(s, pic.ctx, true, false);
    EXPECT_EQ(s.inv[me].slots[0].count, 255);

    s.inv[chest].slots[7] = {0xFF, 0};
    pointAt(s, 100, 73 + 60 + 5);  // the last Staff, equipped
    Picture during;
    drawPlayerPanels(s, during.ctx, true, false);
    EXPECT_EQ(s.inv[me].slots[3].kind, 0xFF);
    EXPECT_EQ(s.inv[me].hand(), 15);
    EXPECT_EQ(s.inv[chest].slots[7].kind, Staff);
    EXPECT_EQ(s.inv[chest].slots[7].count, 1);
    EXPECT_EQ(during.at(46, 134), kHoverBrown) << "the row still shows the old name";
    EXPECT_EQ(during.at(134, 134), kHoverBrown) << "and the old mark";
    EXPECT_EQ(during.at(150, 134), kHoverBrown) << "and the old count";

    pointAt(s, 400, 73 + 140 + 5);  // the chest's Staff back to me, right panel row 7
    drawPlayerPanels(s, pic.ctx, true, false);
    EXPECT_EQ(s.inv[chest].slots[7].kind, 0xFF);
    EXPECT_EQ(s.inv[me].slots[3].kind, Staff);
    EXPECT_EQ(s.inv[me].hand(), 15) << "moving in does not equip";
    EXPECT_EQ(s.inv[me].gold, 2400);
    EXPECT_EQ(s.inv[chest].gold, 0);
}

TEST(Panels, TheMirroredPageMeetsTheLeftPage) {
    State& s = panelWorld();
    for (uint64_t r = 0; r < kBookSide; ++r) {
        s.book_image[r * kBookSide + 339] = 0x001F;
        s.book_image[r * kBookSide + 0] = 0x03E0;
        s.book_image[r * kBookSide + 100] = 0x8000 | 0x7C00;  // transparent
    }
    Picture pic;
    drawBookPage(s, pic.ctx, false);
    EXPECT_EQ(pic.at(339, 15), 0x001F);
    EXPECT_EQ(pic.at(0, 354), 0x03E0);
    EXPECT_EQ(pic.at(100, 100), kGrey16);
    EXPECT_EQ(pic.at(0, 14), kGrey16);
    EXPECT_EQ(pic.at(0, 355), kGrey16);
    drawBookPage(s, pic.ctx, true);
    EXPECT_EQ(pic.at(300, 15), 0x001F);
    EXPECT_EQ(pic.at(639, 354), 0x03E0);
    EXPECT_EQ(pic.at(539, 100), kGrey16);
}

TEST(Panels, TheShopButtonOpensTheShopViewInTheSameFrame) {
    State& s = panelWorld();
    const uint64_t man = spawnPartner(s, Man);
    s.inv[man].slots[0] = {Wood, 2};
    s.player.ui = UiState{game::ActorRef::to(man), UiPanel::Talk};

    Picture pic;
    pointAt(s, 300, 280);  // over the button, not over the word
    drawPlayerPanels(s, pic.ctx, false, false);
    EXPECT_EQ(s.player.ui.tag, UiPanel::Talk);
    EXPECT_EQ(pic.at(224, 270), kHoverBrown);
    EXPECT_EQ(pic.at(221, 251), kBlack) << "the partner's name";
    EXPECT_EQ(pic.at(419, 349), blendPixel(0.1f, 0x7FFF, kGrey16));
    EXPECT_EQ(pic.at(420, 349), kGrey16);

    Picture shop;
    drawPlayerPanels(s, shop.ctx, true, false);
    EXPECT_EQ(s.player.ui.tag, UiPanel::Shop);
    EXPECT_EQ(s.player.ui.payload.index(), man);
    EXPECT_EQ(shop.at(361, 54), kTitleBlue) << "the partner's panel, this frame";
    EXPECT_EQ(shop.at(600, 300), kPage);
    EXPECT_EQ(s.inv[man].slots[0].count, 2) << "the click moved nothing";

    pointAt(s, 440, 287);
    s.player.ui.tag = UiPanel::Talk;
    drawPlayerPanels(s, pic.ctx, true, false);
    EXPECT_EQ(s.player.ui.tag, UiPanel::Shop) << "the button reaches x 441 and y 287";
    pointAt(s, 442, 287);
    s.player.ui.tag = UiPanel::Talk;
    drawPlayerPanels(s, pic.ctx, true, false);
    EXPECT_EQ(s.player.ui.tag, UiPanel::Talk);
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
        if (c.partner < kActorCapacity) s.meta[c.partner].word = c.meta;
        s.player.ui = UiState{game::ActorRef::to(c.partner), c.tag};
        const Inventory mine = s.inv[me];
        pointAt(s, 100, 78);
        Picture pic;
        drawPlayerPanels(s, pic.ctx, true, false);
        EXPECT_EQ(s.player.ui.tag, c.tag) << c.what;
        EXPECT_EQ(std::memcmp(&mine, &s.inv[me], sizeof mine), 0) << c.what;
        EXPECT_EQ(pic.at(5, 100), kGrey16) << c.what;
        EXPECT_EQ(pic.at(230, 260), kGrey16) << c.what;
    }
}

TEST(Panels, StatusBarWidths) {
    struct Case {
        uint8_t health, stamina;
        int64_t health_px, stamina_px;
    };
    const Case cases[] = {{100, 255, 50, 50}, {1, 0, 0, 0}, {255, 128, 127, 25}, {99, 5, 49, 0}};
    for (const Case& c : cases) {
        State& s = panelWorld();
        s.res[s.player.actor].health = c.health;
        s.res[s.player.actor].stamina = c.stamina;
        Picture pic;
        drawStatusBars(s, pic.ctx);
        int64_t health = 0, stamina = 0;
        for (uint64_t x = 0; x < 640; ++x) {
            health += pic.at(x, 322) == kHealthFill;
            stamina += pic.at(x, 340) == kStaminaFill;
        }
        EXPECT_EQ(health, c.health_px) << int(c.health);
        EXPECT_EQ(stamina, c.stamina_px) << int(c.stamina);
        if (c.health_px > 0) {
            EXPECT_EQ(pic.at(30, 321), kHealthFill);
        }
        EXPECT_EQ(pic.at(79, 320), kBarBackground);
        EXPECT_EQ(pic.at(30, 331), 0 | 3 << 5 | 24 << 10);
        EXPECT_EQ(pic.at(80, 331), kGrey16);
        EXPECT_EQ(pic.at(29, 331), kGrey16);
    }
}

TEST(Panels, CursorIsClippedAtTheRightAndBottomAndDrawnOnlyWhenAsked) {
    State& s = panelWorld();
    s.cursor_image[1] = 0x8000;  // transparent pixel in row 0
    s.player.ui.tag = UiPanel::Inventory;
    pointAt(s, 636.7f, 350.2f);
    Picture pic;
    drawPlayerPanels(s, pic.ctx, false, true);
    EXPECT_EQ(pic.at(636, 350), kCursorWhite);
    EXPECT_NE(pic.at(637, 350), kCursorWhite);
    EXPECT_EQ(pic.at(639, 359), kCursorWhite);
    EXPECT_NE(pic.at(635, 350), kCursorWhite);

    Picture without;
    drawPlayerPanels(s, without.ctx, false, false);
    EXPECT_NE(without.at(639, 359), kCursorWhite);
}

}  // namespace
