/*
 * Runs player-mode frames on the shared state: Return switches to the player once a frame however
 * often it is pressed, the next frame puts the camera at the actor and draws the bars over the
 * corner the version label uses, and a later Return switches back and frees the actor's slot.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/frame.h"
#include "tests/sim/frame/frame_fixture.h"
#include "tests/support/log_capture.h"

namespace {

constexpr uint8_t kReturn = 2;
// Expected bar colours in 5-bit channels, red lowest.
constexpr uint16_t kBarBackground = 27 | 24 << 5 | 26 << 10;
constexpr uint16_t kHealthFill = 24 | 3 << 5 | 3 << 10;

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Restarting one past each hit also counts overlapping matches.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

uint16_t pixel(const State& s, uint64_t x, uint64_t y) { return s.framebuffer[y * kFrameWidth + x]; }

TEST(PlayerFrame, ReturnSwitchesOnceAFrameAndTheBarsReplaceTheVersionLabel) {
    State& s = frameState();
    s.paused = 1;
    s.camera_pos = {4000.0f, 20.0f, 4000.0f};
    s.fly_pos = s.camera_pos;
    LogCapture log;

    window::WindowBuffer& ev = emptyEvents();
    pushEvent(ev, kReturn, 1);
    pushEvent(ev, kReturn, 0);
    pushEvent(ev, kReturn, 1);
    ASSERT_TRUE(frameAfter(s, 1000, ev));
    ASSERT_TRUE(s.player.active);
    EXPECT_EQ(countOf(log.text(), "| mode->player\n"), 1u);
    EXPECT_NE(pixel(s, 30, 322), kHealthFill);  // the switch comes after this frame's interface
    const uint64_t actor = s.player.actor;

    s.agents[actor].use = 1;
    ASSERT_TRUE(frameAfter(s, 1000, emptyEvents()));
    // The camera sits 0.72 above the actor's position; the health fill spans at least x 30 to 79
    // on row 322.
    EXPECT_EQ(s.camera_pos, (s.pos[actor] + Vec3{0.0f, 0.72f, 0.0f}));
    EXPECT_EQ(pixel(s, 30, 320), kBarBackground);
    EXPECT_EQ(pixel(s, 30, 322), kHealthFill);
    EXPECT_EQ(pixel(s, 79, 322), kHealthFill);
    EXPECT_EQ(s.agents[actor].use, 0);  // cleared with nothing aimed

    window::WindowBuffer& back = emptyEvents();
    pushEvent(back, kReturn, 1);
    ASSERT_TRUE(frameAfter(s, 1000, back));
    EXPECT_FALSE(s.player.active);
    EXPECT_FALSE(s.meta[actor].inUse());
    EXPECT_EQ(countOf(log.text(), "| mode->freefly\n"), 1u);
    s.paused = 0;
}

}  // namespace
