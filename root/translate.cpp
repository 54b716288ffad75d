/*
 * Turns window events from the platform queue into the game's fixed-size input buffer. gatherInput
 * pulls events one at a time through the EventSource callback and hands each to translateEvent,
 * which dispatches on the event type. Keys are looked up in a 256-entry table built at compile
 * time from kKeyRows. A record that finds the buffer full is dropped.
 */
#include "root/translate.h"

#include <array>

namespace root {
namespace {

struct KeyRow {
    uint8_t key;
    uint8_t kind;
};

// Two keys may share a kind: W and Z both move forward, A and Q both turn left. The table is
// filled in row order, so a key listed twice would keep its last row.
constexpr KeyRow kKeyRows[] = {
    {xwindow::KeyReturn, key::kModeSwitch},
    {xwindow::KeyI, key::kInventory},
    {xwindow::KeyP, key::kPause},
    {xwindow::KeyW, key::kForward},
    {xwindow::KeyZ, key::kForward},
    {xwindow::KeyA, key::kLeft},
    {xwindow::KeyQ, key::kLeft},
    {xwindow::KeyD, key::kRight},
    {xwindow::KeyE, key::kUse},
    {xwindow::KeyS, key::kBack},
    {xwindow::KeyR, key::kInspect},
    {xwindow::KeySpace, key::kJump},
    {xwindow::KeyShiftL, key::kRun},
    {xwindow::KeyControlL, key::kFastest},
    {xwindow::KeyO, key::kStep},
};

// Every byte starts as kNoKind, so a key value absent from kKeyRows, such as 200, maps to kNoKind
// and produces no record.
constexpr std::array<uint8_t, 256> kKindTable = [] {
    std::array<uint8_t, 256> table{};
    table.fill(kNoKind);
    for (const KeyRow& row : kKeyRows) table[row.key] = row.kind;
    return table;
}();

// The third byte is always 0. The fields a and b carry the motion delta and the coordinate, and
// stay 0 for keys and buttons.
window::Event record(uint8_t kind, bool pressed, float a = 0.0f, float b = 0.0f) {
    return window::Event{kind, static_cast<uint8_t>(pressed ? 1 : 0), 0, a, b};
}

Translated translateKey(const xwindow::Event& ev, window::WindowBuffer& buf) {
    bool press = ev.type == xwindow::EventType::KeyPressed;
    // Auto-repeat presses are dropped, so a held key gives a single press record. Releases are
    // never filtered.
    if (press && ev.repeat) return Translated::Continue;
    // Escape never reaches the buffer. Its press asks for a close, and its release is ignored.
    if (ev.key == xwindow::KeyEscape) return press ? Translated::Close : Translated::Continue;
    uint8_t kind = kindOfKey(ev.key);
    if (kind != kNoKind) appendEvent(buf, record(kind, press));
    return Translated::Continue;
}

Translated translateButton(const xwindow::Event& ev, window::WindowBuffer& buf) {
    bool press = ev.type == xwindow::EventType::MouseButtonPressed;
    if (ev.button == xwindow::ButtonLeft) appendEvent(buf, record(key::kAttack, press));
    if (ev.button == xwindow::ButtonRight) appendEvent(buf, record(key::kClose, press));
    return Translated::Continue;
}

}  // namespace

uint8_t kindOfKey(uint8_t key) { return kKindTable[key]; }

bool appendEvent(window::WindowBuffer& buf, const window::Event& ev) {
    if (buf.count >= std::size(buf.items)) return false;
    buf.items[buf.count++] = ev;
    return true;
}

Translated translateEvent(const xwindow::Event& ev, window::WindowBuffer& buf) {
    switch (ev.type) {
        case xwindow::EventType::Quit:
            return Translated::StopPolling;
        case xwindow::EventType::KeyPressed:
        case xwindow::EventType::KeyReleased:
            return translateKey(ev, buf);
        case xwindow::EventType::MouseButtonPressed:
        case xwindow::EventType::MouseButtonReleased:
            return translateButton(ev, buf);
        case xwindow::EventType::MouseMotion:
            // One motion event becomes two records, X then Y, each holding the relative delta and
            // the absolute coordinate. With a single slot left, only the X record fits.
            appendEvent(buf, record(key::kMotionX, true, ev.dx, static_cast<float>(ev.x)));
            appendEvent(buf, record(key::kMotionY, true, ev.dy, static_cast<float>(ev.y)));
            return Translated::Continue;
    }
    return Translated::Continue;
}

bool gatherInput(EventSource source, window::WindowBuffer& buf) {
    bool close = false;
    xwindow::Event ev;
    while (source.next(source.ctx, &ev)) {
        Translated t = translateEvent(ev, buf);
        // Both Close and StopPolling set the close result. Only StopPolling leaves the rest of the
        // queue unread.
        if (t != Translated::Continue) close = true;
        if (t == Translated::StopPolling) break;
    }
    return close;
}

}  // namespace root
