/*
 * Tests the input step in three parts: applyEvents folds a frame's events into key_down, the
 * per-frame pressed flags, event_value and the view or panel cursor; applyHeldKeys turns held and
 * pressed keys into movement, agent commands and panel changes; moveCamera moves the free camera
 * over the bilinear terrain. Each case starts from a fresh default state and reuses one static
 * event buffer after setting its count to 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/input.h"
#include "tests/support/test_state.h"

namespace {

window::WindowBuffer& events() {
    static window::WindowBuffer b{};
    return b;
}

// For pointer kinds 17 and 18, a is the motion and v the position that lands in event_value.
void push(window::WindowBuffer& b, uint8_t kind, uint8_t pressed, float a = 0.0f, float v = 0.0f) {
    b.items[b.count++] = window::Event{kind, pressed, 0, a, v};
}

State& freshInputState() {
    State& s = resetTestState();
    writeStateDefaults(s);
    return s;
}

// A press and release in one frame leave key_down clear but pressed set, so the taps still reach
// the player's agent 3 along with jump, use and attack, while kind 6, still held, gives move_fwd
// 1.
TEST(Input, PressAndReleaseInOneFrameLeaveAPressButNoHeldKey) {
    State& s = freshInputState();
    s.player.active = true;
    s.player.actor = 3;
    window::WindowBuffer& b = events();
    b.count = 0;
    push(b, 12, 1);
    push(b, 12, 0);
    push(b, 9, 1);
    push(b, 9, 0);
    push(b, 0, 1);
    push(b, 6, 1);
    FrameInput in{};
    ASSERT_TRUE(applyEvents(s, b, in));
    applyHeldKeys(s, in);
    EXPECT_EQ(s.key_down[12], 0);
    EXPECT_TRUE(in.pressed[12]);
    EXPECT_EQ(s.key_down[6], 1);
    const game::Agent& agent = s.agents[3];
    EXPECT_EQ(agent.jump, 1);
    EXPECT_EQ(agent.use, 1);
    EXPECT_EQ(agent.attack, 1);
    EXPECT_EQ(agent.move_fwd, 1.0f);
    EXPECT_EQ(agent.move_side, 0.0f);
}

// Forward (6) and side (8) together are scaled to 1/√2 each so the speed stays 1; adding back (10)
// cancels forward and side alone goes back to full length.
TEST(Input, DiagonalMovementIsAsFastAsStraight) {
    State& s = freshInputState();
    s.key_down[6] = 1;
    s.key_down[8] = 1;
    FrameInput in{};
    applyHeldKeys(s, in);
    EXPECT_FLOAT_EQ(in.forward, 1.0f / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(in.side, 1.0f / std::sqrt(2.0f));
    s.key_down[10] = 1;  // back cancels forward
    applyHeldKeys(s, in);
    EXPECT_EQ(in.forward, 0.0f);
    EXPECT_EQ(in.side, 1.0f);
}

// The target turns toward the motion but keeps unit length.
TEST(Input, MouseRightTurnsRightAndMouseDownTurnsDown) {
    State& s = freshInputState();
    s.look_dir = {0.0f, 0.0f, -1.0f};
    s.look_target = {0.0f, 0.0f, -1.0f};
    window::WindowBuffer& b = events();
    b.count = 0;
    push(b, 17, 1, 10.0f, 300.0f);
    push(b, 18, 1, 10.0f, 200.0f);
    FrameInput in{};
    ASSERT_TRUE(applyEvents(s, b, in));
    // Looking along -z, the right is +x and down is -y.
    EXPECT_GT(s.look_target.x, 0.0f);
    EXPECT_LT(s.look_target.y, 0.0f);
    EXPECT_NEAR(length(s.look_target), 1.0f, 1e-6);
    EXPECT_EQ(s.event_value[17], 300.0f);
    EXPECT_EQ(s.event_value[18], 200.0f);
}

// With a panel open, motion moves the UI cursor and leaves look_target alone; debug_f1 is the
// cursor's y over 360, here 100 / 360.
TEST(Input, OpenPanelMovesTheCursorInsteadOfTheView) {
    State& s = freshInputState();
    s.player.active = true;
    s.player.ui.tag = UiPanel::Inventory;
    const Vec3 target = s.look_target;
    window::WindowBuffer& b = events();
    b.count = 0;
    push(b, 17, 1, 400.0f, 0.0f);
    push(b, 18, 1, 50.0f, 0.0f);
    FrameInput in{};
    ASSERT_TRUE(applyEvents(s, b, in));
    EXPECT_EQ(s.look_target, target);
    EXPECT_EQ(s.ui_cursor_x, 640.0f);
    EXPECT_EQ(s.ui_cursor_y, 100.0f);
    EXPECT_FLOAT_EQ(s.debug_f1, 100.0f / 360.0f);
}

// 'i' (pressed[3]) toggles the inventory only from None or Inventory and leaves Talk, Shop and
// Loot with their partner; the right button (pressed[1]) closes any panel and acts after 'i', so
// both together end with None.
TEST(Input, PanelKeysOpenAndCloseOnlyWhatTheyMay) {
    struct Case {
        UiPanel before;
        bool i_key, right_button;
        UiPanel after;
        uint32_t payload;  // the partner 77 stays while its panel does
    } cases[] = {
        {UiPanel::None, true, false, UiPanel::Inventory, 0},
        {UiPanel::Inventory, true, false, UiPanel::None, 0},
        {UiPanel::Talk, true, false, UiPanel::Talk, 77},
        {UiPanel::Shop, true, false, UiPanel::Shop, 77},
        {UiPanel::Loot, true, false, UiPanel::Loot, 77},
        {UiPanel::Talk, false, true, UiPanel::None, 0},
        {UiPanel::Loot, false, true, UiPanel::None, 0},
        {UiPanel::None, true, true, UiPanel::None, 0},  // 'i' first opens, then the button closes
        {UiPanel::Shop, true, true, UiPanel::None, 0},
    };
    for (const Case& c : cases) {
        State& s = freshInputState();
        s.player.active = true;
        s.player.ui = UiState{game::ActorRef::to(c.before == UiPanel::None ? 0 : 77), c.before};
        FrameInput in{};
        in.pressed[3] = c.i_key;
        in.pressed[1] = c.right_button;
        applyHeldKeys(s, in);
        EXPECT_EQ(s.player.ui.tag, c.after) << int(c.before) << c.i_key << c.right_button;
        EXPECT_EQ(s.player.ui.payload.word, c.payload) << int(c.before) << c.i_key << c.right_button;
    }
}

// Events act in order: the right-button press reads the pointer y of 90 that came before it, not
// the later 180; each kind-15 press flips key_o_toggle, and pressed[1] stays set though the
// release clears key_down[1].
TEST(Input, ImmediateKindsActOnTheirPressEvents) {
    State& s = freshInputState();
    window::WindowBuffer& b = events();
    b.count = 0;
    push(b, 18, 1, 0.0f, 90.0f);  // pointer at y = 90
    push(b, 1, 1);                // right button: f1 := 90 / 360
    push(b, 18, 1, 0.0f, 180.0f);
    push(b, 15, 1);
    push(b, 15, 0);
    push(b, 15, 1);  // 'o' twice: flipped back
    push(b, 1, 0);   // a release does nothing more
    FrameInput in{};
    ASSERT_TRUE(applyEvents(s, b, in));
    EXPECT_EQ(s.debug_f1, 90.0f / 360.0f);
    EXPECT_EQ(s.key_o_toggle, 0);
    EXPECT_TRUE(in.pressed[15]);
    EXPECT_TRUE(in.pressed[1]);
    EXPECT_EQ(s.key_down[1], 0);
    EXPECT_EQ(s.event_value[18], 180.0f);
    EXPECT_EQ(s.event_value[17], 0.0f);
}

// Kinds without a handler are skipped without failing applyEvents and set no key.
TEST(Input, UnknownKindsAreIgnored) {
    State& s = freshInputState();
    window::WindowBuffer& b = events();
    b.count = 0;
    push(b, 19, 1);
    push(b, 200, 1);
    FrameInput in{};
    ASSERT_TRUE(applyEvents(s, b, in));
    for (uint8_t k = 0; k < kEventKinds; ++k) EXPECT_EQ(s.key_down[k], 0);
}

TEST(Input, TerrainIsBilinearAndTheFreeCameraStaysAboveIt) {
    State& s = freshInputState();
    // A slope rising one unit per texel along x.
    for (uint32_t z = 0; z < 8; ++z)
        for (uint32_t x = 0; x < 8; ++x) s.map.height.at(x, z) = static_cast<float>(x);
    // Heights equal texel x, so world x 3 reading 1.5 means a texel spans two world units;
    // positions left of the map and NaN read 0.
    EXPECT_FLOAT_EQ(terrain(s, {3.0f, 0.0f, 4.0f}), 1.5f);
    EXPECT_FLOAT_EQ(terrain(s, {-50.0f, 0.0f, 4.0f}), 0.0f);
    EXPECT_FLOAT_EQ(terrain(s, {std::nanf(""), 0.0f, 4.0f}), 0.0f);
    s.fly_pos = {6.0f, -20.0f, 6.0f};
    s.camera_pos = {6.0f, -20.0f, 6.0f};
    FrameInput in{};
    // At world x 6 the ground is 3, and the free camera is lifted to 1.5 above it.
    moveCamera(s, in, 0.016f);
    EXPECT_FLOAT_EQ(s.fly_pos.y, 3.0f + 1.5f);
    EXPECT_GE(s.camera_pos.y, 3.0f + 1.5f);
}

// Facing +x for half a second: 16 units at the base speed of 32 a second.
TEST(Input, FreeflySpeedsAndDirections) {
    struct Case {
        std::initializer_list<uint8_t> held;
        Vec3 move;
    } cases[] = {
        {{6}, {16, 0, 0}},           {{10}, {-16, 0, 0}},   {{8}, {0, 0, 16}},
        {{7}, {0, 0, -16}},          {{6, 13}, {64, 0, 0}}, {{6, 14}, {256, 0, 0}},
        {{6, 13, 14}, {1024, 0, 0}}, {{12}, {0, 16, 0}},    {{12, 13}, {0, 64, 0}},
    };
    // Base speed gives 16 in half a second; key 13 multiplies it by 4, key 14 by 16, both by 64,
    // and key 12 moves straight up.
    for (const Case& c : cases) {
        State& s = freshInputState();
        s.look_dir = s.look_target = {1.0f, 0.0f, 0.0f};
        s.fly_pos = s.camera_pos = {2000.0f, 100.0f, 2000.0f};
        for (uint8_t k : c.held) s.key_down[k] = 1;
        FrameInput in{};
        applyHeldKeys(s, in);
        moveCamera(s, in, 0.5f);
        EXPECT_EQ(s.fly_pos - Vec3({2000.0f, 100.0f, 2000.0f}), c.move)
            << int(*c.held.begin()) << " " << c.held.size();
    }
}

// Looking straight up, the side direction has no horizontal part, so side input moves nothing in x
// or z.
TEST(Input, LookingStraightUpTheSideKeysDoNotMove) {
    State& s = freshInputState();
    s.look_dir = {0.0f, 1.0f, 0.0f};
    s.look_target = {0.0f, 1.0f, 0.0f};
    s.fly_pos = {100.0f, 100.0f, 100.0f};
    FrameInput in{};
    in.side = 1.0f;
    moveCamera(s, in, 0.5f);
    EXPECT_EQ(s.fly_pos.x, 100.0f);
    EXPECT_EQ(s.fly_pos.z, 100.0f);
}

// Straight up the look basis is the identity's; a motion that cancels the target exactly, or
// one that is not a number, must leave the view where it was, never without a direction.
TEST(Input, LookingStraightUpMouseMotionKeepsAFiniteView) {
    const struct {
        float dx, dy;
    } motions[] = {{0.0f, 125.0f}, {0.0f, -125.0f},  {10.0f, 0.0f},  {0.0f, 300.0f},
                   {NAN, 0.0f},    {0.0f, INFINITY}, {-1e30f, 1e30f}};
    for (const auto& m : motions) {
        State& s = freshInputState();
        s.look_dir = {0.0f, 1.0f, 0.0f};
        s.look_target = {0.0f, 1.0f, 0.0f};
        // Three frames in a row catch a bad value that only shows once it is fed back into the
        // next frame's view.
        for (int frame = 0; frame < 3; ++frame) {
            window::WindowBuffer& b = events();
            b.count = 0;
            push(b, 17, 1, m.dx, 320.0f);
            push(b, 18, 1, m.dy, 180.0f);
            FrameInput in{};
            ASSERT_TRUE(applyEvents(s, b, in));
            moveCamera(s, in, 1.0f / 60.0f);
            SCOPED_TRACE(testing::Message() << m.dx << " " << m.dy << " frame " << frame);
            EXPECT_NEAR(length(s.look_target), 1.0f, 1e-6f);
            EXPECT_NEAR(length(s.look_dir), 1.0f, 1e-6f);
            EXPECT_TRUE(std::isfinite(s.camera_pos.x + s.camera_pos.y + s.camera_pos.z));
        }
    }
}

}  // namespace
