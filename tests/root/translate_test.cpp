/*
 * Checks the translation of xwindow events into window::Event records. translateEvent appends zero
 * or more records to a WindowBuffer and answers Continue, Close or StopPolling. gatherInput pulls
 * events from a callback queue through translateEvent until the queue is empty or a quit stops
 * polling, then reports whether the window should close. The tests cover the key-to-kind table,
 * Escape, key repeat, mouse buttons, motion, and what happens once the buffer's 1024 places are
 * full.
 */
#include "root/translate.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "platform/window/key_codes.h"

namespace {

using root::Translated;
using xwindow::EventType;

// Builds a key event; repeat marks an auto-repeated press, which translation treats differently
// from a first press.
xwindow::Event keyEvent(uint8_t key, bool press, bool repeat = false) {
    xwindow::Event ev{};
    ev.type = press ? EventType::KeyPressed : EventType::KeyReleased;
    ev.key = key;
    ev.repeat = repeat;
    return ev;
}

xwindow::Event buttonEvent(uint8_t button, bool press) {
    xwindow::Event ev{};
    ev.type = press ? EventType::MouseButtonPressed : EventType::MouseButtonReleased;
    ev.button = button;
    return ev;
}

xwindow::Event motionEvent(float dx, float dy, int32_t x, int32_t y) {
    xwindow::Event ev{};
    ev.type = EventType::MouseMotion;
    ev.dx = dx;
    ev.dy = dy;
    ev.x = x;
    ev.y = y;
    return ev;
}

xwindow::Event quitEvent() {
    xwindow::Event ev{};
    ev.type = EventType::Quit;
    return ev;
}

// A buffer with stale records behind `count`, as between frames.
std::unique_ptr<window::WindowBuffer> staleBuffer(uint64_t count) {
    // Every record starts as {99, 7, 5, 1.5, 2.5}, so expectRecord can tell which fields a
    // translation wrote, including spare and floats that must be zero.
    auto buf = std::make_unique<window::WindowBuffer>();
    for (window::Event& e : buf->items) e = {99, 7, 5, 1.5f, 2.5f};
    buf->count = count;
    return buf;
}

// Checks all five fields of one record; a and b default to zero, which key and button records must
// carry.
void expectRecord(const window::Event& e, uint8_t kind, uint8_t pressed, float a = 0.0f, float b = 0.0f) {
    EXPECT_EQ(e.kind, kind);
    EXPECT_EQ(e.pressed, pressed);
    EXPECT_EQ(e.spare, 0);
    EXPECT_EQ(e.a, a);
    EXPECT_EQ(e.b, b);
}

// X key code, key value and kind of every key the game uses.
struct KeyCase {
    const char* legend;
    uint8_t code;
    uint8_t key;
    uint8_t kind;
};
// The code column is checked against keyFromCode and the key column is what translateEvent
// receives. W and Z share kind 6, and A and Q share kind 7.
constexpr KeyCase kKeyCases[] = {
    {"Return", 36, 10, 2},       {"I", 31, 105, 3},
    {"P", 33, 112, 5},           {"W", 25, 119, 6},
    {"Z", 52, 122, 6},           {"A", 38, 97, 7},
    {"Q", 24, 113, 7},           {"D", 40, 100, 8},
    {"E", 26, 101, 9},           {"S", 39, 115, 10},
    {"R", 27, 114, 11},          {"Space", 65, 32, 12},
    {"Left Shift", 50, 154, 13}, {"Left Control", 37, 155, 14},
    {"O", 32, 111, 15},
};

TEST(Translate, EveryKeyRowGivesItsKindOnPressAndRelease) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(xwindow::keyFromCode(c.code), c.key);
        auto buf = staleBuffer(0);
        EXPECT_EQ(root::translateEvent(keyEvent(c.key, true), *buf), Translated::Continue);
        EXPECT_EQ(root::translateEvent(keyEvent(c.key, false), *buf), Translated::Continue);
        ASSERT_EQ(buf->count, 2u);
        expectRecord(buf->items[0], c.kind, 1);
        expectRecord(buf->items[1], c.kind, 0);
    }
}

TEST(Translate, EscapeClosesWithoutRecordAndItsReleaseDoesNothing) {
    EXPECT_EQ(xwindow::keyFromCode(9), xwindow::KeyEscape);
    auto buf = staleBuffer(0);
    // An Escape press answers Close without appending, so the count stays 0.
    EXPECT_EQ(root::translateEvent(keyEvent(xwindow::KeyEscape, true), *buf), Translated::Close);
    EXPECT_EQ(root::translateEvent(keyEvent(xwindow::KeyEscape, false), *buf), Translated::Continue);
    EXPECT_EQ(buf->count, 0u);
}

TEST(Translate, RepeatedPressIsDroppedAndReleaseAlwaysPasses) {
    auto buf = staleBuffer(0);
    root::translateEvent(keyEvent(xwindow::KeyW, true), *buf);
    // Five repeated presses append nothing; only the first press and the release reach the buffer.
    for (int i = 0; i < 5; ++i) root::translateEvent(keyEvent(xwindow::KeyW, true, true), *buf);
    root::translateEvent(keyEvent(xwindow::KeyW, false), *buf);
    // A repeated Escape press does not close either: the first press already did.
    EXPECT_EQ(root::translateEvent(keyEvent(xwindow::KeyEscape, true, true), *buf), Translated::Continue);
    ASSERT_EQ(buf->count, 2u);
    expectRecord(buf->items[0], 6, 1);
    expectRecord(buf->items[1], 6, 0);
}

TEST(Translate, WAndZHeldTogetherGiveTwoPressesOfKindSix) {
    auto buf = staleBuffer(0);
    root::translateEvent(keyEvent(xwindow::KeyW, true), *buf);
    root::translateEvent(keyEvent(xwindow::KeyZ, true), *buf);
    root::translateEvent(keyEvent(xwindow::KeyZ, false), *buf);
    ASSERT_EQ(buf->count, 3u);
    expectRecord(buf->items[0], 6, 1);
    expectRecord(buf->items[1], 6, 1);
    expectRecord(buf->items[2], 6, 0);
}

TEST(Translate, KeysWithoutKindProduceNothing) {
    // Arrows, digits, function keys, Tab, X, B and the right-hand modifiers have no kind, so
    // neither press nor release appends.
    const uint8_t unmapped[] = {xwindow::KeyShiftR, xwindow::KeyControlR, xwindow::KeyUp,  xwindow::KeyDown,
                                xwindow::KeyLeft,   xwindow::KeyRight,    xwindow::Key0,   xwindow::Key9,
                                xwindow::KeyF1,     xwindow::KeyF12,      xwindow::KeyTab, xwindow::KeyNone,
                                xwindow::KeyX,      xwindow::KeyB};
    auto buf = staleBuffer(0);
    for (uint8_t key : unmapped) {
        EXPECT_EQ(root::translateEvent(keyEvent(key, true), *buf), Translated::Continue);
        root::translateEvent(keyEvent(key, false), *buf);
    }
    EXPECT_EQ(buf->count, 0u);
    // By position: the right-hand modifiers have key codes of their own.
    EXPECT_EQ(root::kindOfKey(xwindow::keyFromCode(62)), root::kNoKind);
    EXPECT_EQ(root::kindOfKey(xwindow::keyFromCode(105)), root::kNoKind);
}

TEST(Translate, NoInputEverProducesKindsFourSixteenOrAboveEighteen) {
    auto buf = staleBuffer(0);
    // Tries all 256 key values on a buffer reset each time. Key records never use kinds 4 or 16
    // and stay at 15 or below; kinds 17 and 18 come only from motion.
    for (int key = 0; key < 256; ++key) {
        buf->count = 0;
        root::translateEvent(keyEvent(static_cast<uint8_t>(key), true), *buf);
        root::translateEvent(keyEvent(static_cast<uint8_t>(key), false), *buf);
        for (uint64_t i = 0; i < buf->count; ++i) {
            uint8_t kind = buf->items[i].kind;
            EXPECT_TRUE(kind != 4 && kind != 16 && kind <= 15) << "key " << key;
        }
    }
}

// Left gives kind 0 and right gives kind 1; middle and other buttons append nothing, so eight
// events leave four records.
TEST(Translate, LeftAndRightButtonsOnlyMiddleAndOthersIgnored) {
    auto buf = staleBuffer(0);
    for (uint8_t button :
         {xwindow::ButtonLeft, xwindow::ButtonMiddle, xwindow::ButtonRight, xwindow::ButtonOther}) {
        root::translateEvent(buttonEvent(button, true), *buf);
        root::translateEvent(buttonEvent(button, false), *buf);
    }
    ASSERT_EQ(buf->count, 4u);
    expectRecord(buf->items[0], 0, 1);
    expectRecord(buf->items[1], 0, 0);
    expectRecord(buf->items[2], 1, 1);
    expectRecord(buf->items[3], 1, 0);
}

// One motion event gives two records: kind 17 carrying dx and x, then kind 18 carrying dy and y,
// both marked pressed.
TEST(Translate, MotionGivesHorizontalThenVerticalRecord) {
    auto buf = staleBuffer(0);
    root::translateEvent(motionEvent(-3.5f, 7.25f, 316, 187), *buf);
    ASSERT_EQ(buf->count, 2u);
    expectRecord(buf->items[0], 17, 1, -3.5f, 316.0f);
    expectRecord(buf->items[1], 18, 1, 7.25f, 187.0f);
}

TEST(Translate, MotionMeetingOneFreePlaceKeepsOnlyItsHorizontalRecord) {
    // With 1023 records already stored, one place is free. The horizontal record takes it and the
    // vertical one is dropped; the later W press is dropped too, and item 1023 keeps its value.
    auto buf = staleBuffer(1023);
    root::translateEvent(motionEvent(4.0f, 5.0f, 324, 185), *buf);
    ASSERT_EQ(buf->count, 1024u);
    expectRecord(buf->items[1023], 17, 1, 4.0f, 324.0f);
    root::translateEvent(keyEvent(xwindow::KeyW, true), *buf);
    EXPECT_EQ(buf->count, 1024u);
    expectRecord(buf->items[1023], 17, 1, 4.0f, 324.0f);
}

TEST(Translate, FullBufferStillClosesOnEscapeAndQuit) {
    // A full buffer refuses records but not control results: Escape still answers Close, and Quit
    // answers StopPolling.
    auto buf = staleBuffer(1024);
    EXPECT_EQ(root::translateEvent(keyEvent(xwindow::KeyEscape, true), *buf), Translated::Close);
    EXPECT_EQ(root::translateEvent(quitEvent(), *buf), Translated::StopPolling);
    EXPECT_EQ(buf->count, 1024u);
}

struct FakeQueue {
    std::deque<xwindow::Event> events;
    // Callback in the shape gatherInput expects: copies the front event into out and pops it, or
    // returns false once the deque is empty.
    static bool next(void* ctx, xwindow::Event* out) {
        auto* q = static_cast<FakeQueue*>(ctx);
        if (q->events.empty()) return false;
        *out = q->events.front();
        q->events.pop_front();
        return true;
    }
};

TEST(GatherInput, CloseRequestStopsPollingAndLeavesTheRestQueued) {
    FakeQueue q{
        {keyEvent(xwindow::KeyW, true), quitEvent(), keyEvent(xwindow::KeyA, true), motionEvent(1, 1, 1, 1)}};
    auto buf = staleBuffer(0);
    // W is recorded, then Quit stops polling, so A and the motion stay queued; the true result
    // asks for the window to close.
    EXPECT_TRUE(root::gatherInput({&q, FakeQueue::next}, *buf));
    ASSERT_EQ(buf->count, 1u);
    expectRecord(buf->items[0], 6, 1);
    EXPECT_EQ(q.events.size(), 2u);
}

TEST(GatherInput, EscapeClosesButPollingGoesOnToTheEnd) {
    FakeQueue q{
        {keyEvent(xwindow::KeyEscape, true), keyEvent(xwindow::KeyA, true), keyEvent(xwindow::KeyEscape, false)}};
    auto buf = staleBuffer(0);
    // Escape's Close is kept while the queue drains to the end: A is recorded and Escape's release
    // adds nothing.
    EXPECT_TRUE(root::gatherInput({&q, FakeQueue::next}, *buf));
    EXPECT_TRUE(q.events.empty());
    ASSERT_EQ(buf->count, 1u);
    expectRecord(buf->items[0], 7, 1);
}

// 600 motion events would make 1200 records. The first 512 events fill all 1024 places, so the
// last item is the 512th event's vertical record (dy 2, y 4); Escape is still seen, and E is
// dropped.
TEST(GatherInput, OverflowDropsRecordsButStillTakesTheQueueAndCloses) {
    FakeQueue q;
    for (int i = 0; i < 600; ++i) q.events.push_back(motionEvent(1, 2, 3, 4));
    q.events.push_back(keyEvent(xwindow::KeyEscape, true));
    q.events.push_back(keyEvent(xwindow::KeyE, true));
    auto buf = staleBuffer(0);
    EXPECT_TRUE(root::gatherInput({&q, FakeQueue::next}, *buf));
    EXPECT_TRUE(q.events.empty());
    EXPECT_EQ(buf->count, 1024u);
    expectRecord(buf->items[1023], 18, 1, 2.0f, 4.0f);
}

TEST(GatherInput, EmptyQueueLeavesTheWindowOpen) {
    FakeQueue q;
    auto buf = staleBuffer(0);
    // Nothing polled gives false: the window stays open and the buffer is untouched.
    EXPECT_FALSE(root::gatherInput({&q, FakeQueue::next}, *buf));
    EXPECT_EQ(buf->count, 0u);
}

}  // namespace
