/*
 * Combines the target picks of split visibility passes and acts on the aimed actor. mergeTargets
 * joins partial results into the choice a single pass would make. aimedLabelAndUse draws the aimed
 * actor's name at its projected screen point. On a pending use request it picks the actor up,
 * starts a talk, or opens its loot.
 */
#include "sim/aim.h"

#include "game/kinds.h"
#include "game/log.h"
#include "sim/contacts.h"
#include "sim/sound.h"
#include "sim/text.h"

namespace {

constexpr float kLabelBgAlpha = 0.25f;
constexpr float kLabelFgAlpha = 1.0f;
constexpr float kPickupVolume = 1.0f;
constexpr float kPickupPitch = 1.0f;

void drawAimedLabel(const State& s, const RenderContext& ctx, uint64_t slot) {
    const std::optional<ScreenPoint> at = projectToPixel(ctx, s.pos[slot]);
    // With no projected screen point, no label is drawn.
    if (!at) return;
    drawText(ctx, nameText(kindInfo(s.meta[slot].kind()).name), at->x, at->y, s.font, kLabelBgAlpha, kLabelFgAlpha,
             kTextBlack, kTextYellow);
}

// The item goes into the player's inventory and leaves the world, whether or not its sound
// can play: a sound never holds the game up.
void pickUp(State& s, const RenderContext& ctx, uint64_t slot) {
    const uint8_t kind = s.meta[slot].kind();
    // A full inventory refuses the item, which then stays in the world silently.
    if (!s.inv[s.player.actor].add(kind)) return;
    // The sound is placed relative to the camera.
    playSoundEffect(s.audio, kPickupSound, EffectParams{s.pos[slot] - ctx.camera, kPickupVolume, kPickupPitch});
    freeBody(s, slot);
}

void startTalk(State& s, uint64_t slot) {
    // The partner's activity becomes Talk, which agentDecision answers by zeroing its movement
    // inputs, so it stops walking.
    game::Activity& partner = s.agents[slot].activity;
    partner.tag = game::Action::Talk;
    partner.data.talk = game::ActorRef::to(s.player.actor);
    s.player.ui = UiState{game::ActorRef::to(slot), UiPanel::Talk};
}

void openLoot(State& s, uint64_t slot) { s.player.ui = UiState{game::ActorRef::to(slot), UiPanel::Loot}; }

// The first of pickup, talk, loot of a container, loot of a corpse that fits the aimed actor.
void useAimed(State& s, const RenderContext& ctx, uint64_t slot) {
    const KindInfo& k = kindInfo(s.meta[slot].kind());
    const bool alive = s.res[slot].health != 0;
    if (k.pickable) {
        pickUp(s, ctx, slot);
    } else if (k.talkable && alive && slot < kAgentCapacity) {
        startTalk(s, slot);
    } else if (k.container && alive) {
        openLoot(s, slot);
    } else if (k.lootable_dead && !alive) {
        openLoot(s, slot);
    }
}

}  // namespace

FrameTargets mergeTargets(const FrameTargets& earlier, const FrameTargets& later) {
    FrameTargets m = earlier;
    // The strict comparison lets a tie keep the earlier, lower-slot result, as considerCandidate
    // does.
    if (later.has_inspected && later.inspected_dist < m.inspected_dist) {
        m.inspected = later.inspected;
        m.inspected_dist = later.inspected_dist;
        m.has_inspected = true;
    }
    if (later.has_aimed && later.aimed_dist < m.aimed_dist) {
        m.aimed = later.aimed;
        m.aimed_dist = later.aimed_dist;
        m.has_aimed = true;
    }
    return m;
}

void aimedLabelAndUse(State& s, const RenderContext& ctx, const FrameTargets& t) {
    // Without an agent record for the player there is no use request to read or clear.
    if (s.player.actor >= kAgentCapacity) return;
    game::Agent& player = s.agents[s.player.actor];
    // The aimed slot must be within actor capacity and must not be the player itself.
    const bool other = t.has_aimed && t.aimed < kActorCapacity && t.aimed != s.player.actor;
    if (other) {
        drawAimedLabel(s, ctx, t.aimed);
        if (player.use) useAimed(s, ctx, t.aimed);
    }
    // Cleared even when nothing is aimed, so a use pressed at empty space never fires later.
    player.use = 0;
}
