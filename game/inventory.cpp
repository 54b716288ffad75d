/*
 * Implements the inventory's stacking and equipping. Items of one kind stack up to 255 per slot.
 * Each item's KindInfo row decides which of the three equip nibbles it uses, so removing the last
 * item of a stack clears that nibble.
 */
#include "game/kinds.h"
#include "game/state.h"

// First tops up any non-full stack of the same kind, then fills the lowest empty slot. It returns
// false only when neither exists, leaving the inventory unchanged.
bool Inventory::add(uint8_t kind) {
    for (Stack& s : slots) {
        if (s.kind == kind && s.count != kMaxStack) {
            ++s.count;
            return true;
        }
    }
    for (Stack& s : slots) {
        if (s.kind == kEmpty) {
            s = {kind, 1};
            return true;
        }
    }
    return false;
}

// Asks the same question as add without changing anything: true if add would succeed.
bool Inventory::canAdd(uint8_t kind) const {
    for (const Stack& s : slots) {
        if ((s.kind == kind && s.count != kMaxStack) || s.kind == kEmpty) return true;
    }
    return false;
}

void Inventory::removeOne(uint8_t slot) {
    if (slot >= kSlotCount) return;
    Stack& s = slots[slot];
    if (s.kind == kEmpty || s.count == 0) return;  // nothing to take
    // Equipment is cleared only when the last item leaves the slot. Flags are checked hand, then
    // light, then wear, so a kind with several flags only touches the first.
    if (s.count == 1) {
        const KindInfo& row = kindInfo(s.kind);
        if (row.hand_item) {
            if (hand() == slot) setHand(kNoSlot);
        } else if (row.light_item) {
            if (light() == slot) setLight(kNoSlot);
        } else if (row.wear_item) {
            if (wear() == slot) setWear(kNoSlot);
        }
    }
    --s.count;
    if (s.count == 0) s.kind = kEmpty;
}

// Equipping a slot that is already equipped unequips it. Only the nibble chosen by the kind's
// first set flag, in hand, light, wear order, changes.
void Inventory::toggleEquip(uint8_t slot) {
    if (slot >= kSlotCount || slots[slot].kind == kEmpty) return;
    const KindInfo& row = kindInfo(slots[slot].kind);
    if (row.hand_item) {
        setHand(hand() == slot ? kNoSlot : slot);
    } else if (row.light_item) {
        setLight(light() == slot ? kNoSlot : slot);
    } else if (row.wear_item) {
        setWear(wear() == slot ? kNoSlot : slot);
    }
}
