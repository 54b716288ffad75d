/*
 * Defines the fixed-size inventory record: eight (kind, count) stacks, a 16-bit word packing the
 * three equipped slot numbers as 4-bit fields, and the gold. The layout is pinned by
 * static_asserts to 20 bytes, so it can be copied as plain bytes.
 */
#pragma once
// An actor's inventory: eight stacks, the equipped slots and the gold.
#include <cstddef>
#include <cstdint>

struct Inventory {
    struct Stack {
        uint8_t kind;   // kEmpty: no items
        uint8_t count;  // 1..255 while the stack holds items
    };

    static constexpr uint8_t kEmpty = 0xFF;
    // kNoSlot fits in one 4-bit equip field, and no real slot (0-7) uses it.
    static constexpr uint8_t kNoSlot = 0xF;
    static constexpr uint8_t kSlotCount = 8;
    static constexpr uint8_t kMaxStack = 255;

    Stack slots[kSlotCount];
    uint16_t equip;  // hand bits 0-3, light bits 4-7, wear bits 8-11; 0xF = nothing
    uint16_t gold;

    // Setting equip to 0xFFFF sets the hand, light and wear fields to kNoSlot, along with the
    // unused top four bits.
    static constexpr Inventory empty() {
        Inventory inv{};
        for (Stack& s : inv.slots) s = {kEmpty, 0};
        inv.equip = 0xFFFF;
        inv.gold = 0;
        return inv;
    }

    constexpr uint8_t hand() const { return equip & 0xF; }
    constexpr uint8_t light() const { return (equip >> 4) & 0xF; }
    constexpr uint8_t wear() const { return (equip >> 8) & 0xF; }
    constexpr void setHand(uint8_t slot) { setNibble(0, slot); }
    constexpr void setLight(uint8_t slot) { setNibble(4, slot); }
    constexpr void setWear(uint8_t slot) { setNibble(8, slot); }

    bool add(uint8_t kind);
    bool canAdd(uint8_t kind) const;
    void removeOne(uint8_t slot);
    void toggleEquip(uint8_t slot);

private:
    // Clears the 4-bit field at `shift` and writes the low four bits of `slot` there. For example,
    // setLight(3) on 0xFFFF clears it to 0xFF0F, then ORs in 0x30, giving 0xFF3F.
    constexpr void setNibble(int shift, uint8_t slot) {
        equip = static_cast<uint16_t>((equip & ~(0xF << shift)) | ((slot & 0xF) << shift));
    }
};
static_assert(sizeof(Inventory) == 20 && alignof(Inventory) == 2);
// Sixteen bytes of stacks come first, then equip at 16 and gold at 18, so the 2-byte fields need
// no padding.
static_assert(offsetof(Inventory, equip) == 16 && offsetof(Inventory, gold) == 18);
