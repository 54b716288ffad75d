/*
 * Turns window events and held keys into game input and places the camera each frame. applyEvents
 * runs first: it records each key's held state, handles one-shot presses such as pause, step and
 * save, and sends mouse motion to either the panel cursor or the look target. applyHeldKeys then
 * builds the movement pair and, for an active player, applies panel keys and fills the player's
 * Agent. moveCamera, called after the ticks, either pins the camera to the player's actor or eases
 * a free-flying camera, which terrain keeps above the ground.
 */
#include "sim/input.h"

#include <cmath>
#include <limits>

#include "assets/state_image.h"
#include "game/log.h"

namespace {

bool panelOpen(const State& s) { return s.player.active && s.player.ui.tag != UiPanel::None; }

// Clamp that sends NaN to the lower bound.
float clampTo(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// max(v, floor) where a NaN v gives the floor.
float atLeast(float v, float floor) { return v >= floor ? v : floor; }

void togglePause(State& s) {
    s.paused = s.paused ? 0 : 1;
    gameLog.info("| Time ", s.paused ? "paused" : "resumed", "\n");
}

Status saveStateImage(const State& s, Allocator frame_arena) {
    gameLog.info("| Saving...\n");
    return image::saveBakedAssets(s, frame_arena);
}

struct LookBasis {
    Vec3 right;
    Vec3 up;
};

LookBasis lookBasis(Vec3 look_dir) {
    const Quat q = lookRotation(look_dir, Vec3{0.0f, 1.0f, 0.0f});
    return {math::quat::rotate(q, {1.0f, 0.0f, 0.0f}), math::quat::rotate(q, {0.0f, 1.0f, 0.0f})};
}

void turnView(State& s, const LookBasis& basis, float dx, float dy) {
    // Each motion unit moves the target by 0.008 along the basis taken before the event loop, dy
    // working against the up axis.
    const Vec3 t = s.look_target + (0.008f * dx) * basis.right - (0.008f * dy) * basis.up;
    // A motion that cancels the target exactly, or one that is not a number, leaves no
    // direction to look in: the view stays where it was.
    const float len = length(t);
    if (len > 0.0f && len <= std::numeric_limits<float>::max()) s.look_target = t / len;
}

// Two cursor pixels per motion unit, held inside the 640 x 360 frame; debug_f1 follows the
// cursor's height as a 0..1 fraction.
void moveCursor(State& s, float dx, float dy) {
    s.ui_cursor_x = clampTo(s.ui_cursor_x + 2.0f * dx, 0.0f, 640.0f);
    s.ui_cursor_y = clampTo(s.ui_cursor_y + 2.0f * dy, 0.0f, 360.0f);
    s.debug_f1 = s.ui_cursor_y / 360.0f;
}

// 'i' opens and closes only the inventory; talk, shop and loot stay open until the right button.
void applyPanelKeys(State& s, const FrameInput& in) {
    UiState& ui = s.player.ui;
    if (in.pressed[key::kInventory]) {
        if (ui.tag == UiPanel::None) {
            ui = UiState{game::ActorRef{0}, UiPanel::Inventory};
        } else if (ui.tag == UiPanel::Inventory) {
            ui = UiState{game::ActorRef{0}, UiPanel::None};
        }
    }
    if (in.pressed[key::kClose] && ui.tag != UiPanel::None) ui = UiState{game::ActorRef{0}, UiPanel::None};
}

void applyAgentInput(State& s, const FrameInput& in) {
    // With no agent slot for the player's actor, its movement and actions are left untouched.
    if (s.player.actor >= kAgentCapacity) return;
    game::Agent& agent = s.agents[s.player.actor];
    agent.move_fwd = in.forward;
    agent.move_side = in.side;
    agent.run = s.key_down[key::kRun] ? 1 : 0;
    // jump, attack and use are only ever set here, never cleared, so a press stays set until
    // something else resets the flag; move and run are rewritten every frame.
    agent.jump = (agent.jump || in.pressed[key::kJump]) ? 1 : 0;
    // An attack press while a panel is open is a panel click, not an attack.
    const bool attack = in.pressed[key::kAttack] && s.player.ui.tag == UiPanel::None;
    agent.attack = (agent.attack || attack) ? 1 : 0;
    agent.use = (agent.use || in.pressed[key::kUse]) ? 1 : 0;
}

void moveFreefly(State& s, float dt_s, float k, const FrameInput& in) {
    const Vec3 f = normalize(s.look_dir + k * (s.look_target - s.look_dir));
    s.look_dir = f;
    float speed = 32.0f * dt_s;
    if (s.key_down[key::kRun]) speed *= 4.0f;
    // Speed starts at 32 units a second; run and fastest multiply it by 4, 16 or, together, 64.
    if (s.key_down[key::kFastest]) speed *= 16.0f;
    if (s.key_down[key::kJump]) s.fly_pos.y += speed;
    const Vec3 side_axis{-f.z, 0.0f, f.x};
    s.fly_pos += (speed * in.forward) * f + (speed * in.side) * side_axis;
    // Both the flight point and the eased camera are held at least 1.5 above the terrain, and a
    // NaN height gives that floor.
    s.fly_pos.y = atLeast(s.fly_pos.y, terrain(s, s.fly_pos) + 1.5f);
    s.camera_pos += k * (s.fly_pos - s.camera_pos);
    s.camera_pos.y = atLeast(s.camera_pos.y, terrain(s, s.camera_pos) + 1.5f);
}

}  // namespace

Status applyEvents(State& s, const window::WindowBuffer& events, FrameInput& in) {
    // Mode and look basis are fixed before the loop, so every motion event of this frame uses them
    // even after the view has turned.
    const bool cursor_mode = panelOpen(s);
    const LookBasis basis = lookBasis(s.look_dir);
    // The count is capped at the buffer's capacity, and kinds beyond the key arrays are skipped.
    const uint64_t count = events.count < kWindowEventCapacity ? events.count : kWindowEventCapacity;
    for (uint64_t e = 0; e < count; ++e) {
        const window::Event& ev = events.items[e];
        if (ev.kind >= kEventKinds) continue;
        const bool pressed = (ev.pressed & 1) != 0;
        // Every event, press or release, sets the held state; only presses go on to mark pressed
        // and act.
        s.key_down[ev.kind] = pressed ? 1 : 0;
        if (!pressed) continue;
        in.pressed[ev.kind] = true;
        switch (ev.kind) {
            case key::kClose:
                s.debug_f1 = s.event_value[key::kMotionY] / 360.0f;
                break;
            case key::kPause:
                togglePause(s);
                break;
            case key::kStep:
                s.key_o_toggle = s.key_o_toggle ? 0 : 1;
                break;
            case key::kSave:
                if (Status st = saveStateImage(s, s.frame_arena.allocator()); !st) return st;
                break;
            case key::kMotionX:
            case key::kMotionY: {
                s.event_value[ev.kind] = ev.b;
                const float dx = ev.kind == key::kMotionX ? ev.a : 0.0f;
                const float dy = ev.kind == key::kMotionY ? ev.a : 0.0f;
                if (cursor_mode) {
                    moveCursor(s, dx, dy);
                } else {
                    turnView(s, basis, dx, dy);
                }
                break;
            }
            default:
                break;
        }
    }
    return {};
}

void applyHeldKeys(State& s, FrameInput& in) {
    float forward = (s.key_down[key::kForward] ? 1.0f : 0.0f) - (s.key_down[key::kBack] ? 1.0f : 0.0f);
    float side = (s.key_down[key::kRight] ? 1.0f : 0.0f) - (s.key_down[key::kLeft] ? 1.0f : 0.0f);
    const float len2 = forward * forward + side * side;
    // Diagonals are scaled to unit length: forward 1 and side 1 give len2 2, and each becomes
    // about 0.707.
    if (len2 > 1.0f) {
        const float len = std::sqrt(len2);
        forward /= len;
        side /= len;
    }
    in.forward = forward;
    in.side = side;
    if (!s.player.active) return;
    applyPanelKeys(s, in);
    applyAgentInput(s, in);
}

void moveCamera(State& s, const FrameInput& in, float dt_s) {
    // Frame-rate independent easing factor: at 60 frames a second dt is about 0.0167 and k is 1 -
    // exp(-0.1), about 0.095.
    const float k = 1.0f - std::exp(-6.0f * dt_s);
    if (s.player.active && s.player.actor < kActorCapacity) {
        // Player view sits 0.72 above the actor's position and looks along the target with no
        // easing.
        s.camera_pos = s.pos[s.player.actor] + Vec3{0.0f, 0.72f, 0.0f};
        s.look_dir = s.look_target;
        return;
    }
    moveFreefly(s, dt_s, k, in);
}

float terrain(const State& s, Vec3 p) {
    // Height samples are 2 units apart: x 10.5 gives u 5.25, cell 5 and fx 0.25; clamping at 8188
    // keeps ix + 1 at most 4095.
    const float u = clampTo(p.x, 0.0f, 8188.0f) * 0.5f;
    const float w = clampTo(p.z, 0.0f, 8188.0f) * 0.5f;
    const uint32_t ix = static_cast<uint32_t>(u);
    const uint32_t iz = static_cast<uint32_t>(w);
    const float fx = u - static_cast<float>(ix);
    const float fz = w - static_cast<float>(iz);
    const auto& h = s.map.height;
    const float h00 = h.at(ix, iz), h10 = h.at(ix + 1, iz);
    const float h01 = h.at(ix, iz + 1), h11 = h.at(ix + 1, iz + 1);
    const float a = h00 + fx * (h10 - h00);
    const float b = h01 + fx * (h11 - h01);
    return a + fz * (b - a);
}
