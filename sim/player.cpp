/*
 * switchPlayerMode toggles on s.player.active. Entering spawns a Man at the camera, facing the
 * look target, with the model found by prefix, zeroed motion and the starting kit. Leaving frees
 * that body and resets the player state. When the spawn fails, nothing changes and the mode stays
 * free-fly.
 */
#include "sim/player.h"

#include "game/actors.h"
#include "game/log.h"
#include "sim/contacts.h"
#include "world/population.h"

namespace {

void giveStartingKit(Inventory& inv) {
    for (int i = 0; i < kKitArrows; ++i) inv.add(Arrow);
    inv.gold = kKitGold;
    inv.add(Torch);
    inv.add(Pants);
    inv.add(Staff);
    // The first slot holding a Staff becomes the hand. If the staff was not added, no hand is set.
    for (uint8_t b = 0; b < Inventory::kSlotCount; ++b) {
        if (inv.slots[b].kind == Staff) {
            inv.setHand(b);
            break;
        }
    }
}

void enterPlayerMode(State& s) {
    const SpawnResult spawned = spawnActor(s, kinds[Man]);
    if (!spawned.ok) return;
    gameLog.info("| mode->player\n");
    const uint64_t slot = spawned.index;
    s.actor_model[slot] = population::findModel(s, kPlayerModelPrefix);
    s.pos[slot] = s.camera_pos;
    s.rot[slot] = lookRotation(s.look_target, Vec3{0.0f, 1.0f, 0.0f});
    // A reused slot still holds its previous actor's motion.
    s.vel[slot] = Vec3{};
    s.ang_vel[slot] = Vec3{};
    // The UI starts with no panel open.
    s.player = PlayerState{slot, UiState{game::ActorRef{0}, UiPanel::None}, true};
    giveStartingKit(s.inv[slot]);
}

void leavePlayerMode(State& s) {
    gameLog.info("| mode->freefly\n");
    // The body is freed only for a slot inside the actor store.
    if (s.player.actor < kActorCapacity) freeBody(s, s.player.actor);
    s.player = PlayerState{};
}

}  // namespace

void switchPlayerMode(State& s) {
    if (s.player.active) {
        leavePlayerMode(s);
    } else {
        enterPlayerMode(s);
    }
}
