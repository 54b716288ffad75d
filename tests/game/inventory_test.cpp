#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "game/kinds.h"
#include "game/state.h"

namespace {

constexpr uint8_t E = Inventory::kEmpty;

// Stacks 0..n-1 as given, the rest empty; equipment (hand, light, wear).
Inventory inv(std::initializer_list<std::pair<uint8_t, uint8_t>> stacks, uint8_t hand = 0xF, uint8_t light = 0xF,
              uint8_t wear = 0xF) {
    Inventory v = Inventory::empty();
    int i = 0;
    for (auto [kind, count] : stacks) v.slots[i++] = {kind, count};
    v.setHand(hand);
    v.setLight(light);
    v.setWear(wear);
    return v;
}

bool same(const Inventory& a, const Inventory& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.slots[i].kind != b.slots[i].kind || a.slots[i].count != b.slots[i].count) return false;
    }
    return a.equip == b.equip && a.gold == b.gold;
}

enum class Op { Add, RemoveOne, ToggleEquip };

struct Case {
    const char* what;
    Inventory before;
    Op op;
    uint8_t arg;
    Inventory after;
    bool result;  // of add, and what canAdd must say beforehand
};

TEST(Inventory, Operations) {
    const Inventory eight_others =
        inv({{Bee, 1}, {Man, 1}, {Tree, 1}, {Wood, 1}, {Torch, 1}, {Staff, 1}, {Pants, 1}, {Chest, 1}});
    const Inventory eight_full = inv({{Arrow, 255},
                                      {Arrow, 255},
                                      {Arrow, 255},
                                      {Arrow, 255},
                                      {Arrow, 255},
                                      {Arrow, 255},
                                      {Arrow, 255},
                                      {Arrow, 255}});
    const Case cases[] = {
        {"full stack makes a new one", inv({{Wood, 255}}), Op::Add, Wood, inv({{Wood, 255}, {Wood, 1}}), true},
        {"same kind wins over an earlier empty stack", inv({{E, 0}, {Pants, 3}}), Op::Add, Pants,
         inv({{E, 0}, {Pants, 4}}), true},
        {"first empty stack takes a new kind", inv({{Wood, 2}}), Op::Add, Torch, inv({{Wood, 2}, {Torch, 1}}),
         true},
        {"eight stacks of other kinds", eight_others, Op::Add, Arrow, eight_others, false},
        {"eight full stacks", eight_full, Op::Add, Arrow, eight_full, false},
        {"remove from two keeps equipment", inv({{Arrow, 2}}, 0), Op::RemoveOne, 0, inv({{Arrow, 1}}, 0), false},
        {"remove the last unequips", inv({{Arrow, 1}}, 0), Op::RemoveOne, 0, inv({{E, 0}}), false},
        {"last torch while light names another stack",
         inv({{Wood, 1}, {Wood, 1}, {Torch, 1}, {E, 0}, {E, 0}, {Torch, 4}}, 0xF, 5), Op::RemoveOne, 2,
         inv({{Wood, 1}, {Wood, 1}, {E, 0}, {E, 0}, {E, 0}, {Torch, 4}}, 0xF, 5), false},
        {"last pants unequips wear", inv({{Pants, 1}}, 0xF, 0xF, 0), Op::RemoveOne, 0, inv({{E, 0}}), false},
        {"removing from an empty stack does nothing", inv({{E, 0}, {Arrow, 3}}, 0), Op::RemoveOne, 0,
         inv({{E, 0}, {Arrow, 3}}, 0), false},
        {"a stack number past the end does nothing", inv({{Arrow, 3}}), Op::RemoveOne, 9, inv({{Arrow, 3}}),
         false},
        {"staff takes the hand from the arrows", inv({{Arrow, 5}, {E, 0}, {E, 0}, {Staff, 1}}, 0), Op::ToggleEquip,
         3, inv({{Arrow, 5}, {E, 0}, {E, 0}, {Staff, 1}}, 3), false},
        {"toggle takes off what it names", inv({{Torch, 1}}, 0xF, 0), Op::ToggleEquip, 0, inv({{Torch, 1}}),
         false},
        {"wood has no position", inv({{Wood, 3}}), Op::ToggleEquip, 0, inv({{Wood, 3}}), false},
        {"toggle on an empty stack", inv({}), Op::ToggleEquip, 4, inv({}), false},
    };
    for (const Case& c : cases) {
        Inventory v = c.before;
        switch (c.op) {
            case Op::Add:
                EXPECT_EQ(v.canAdd(c.arg), c.result) << c.what;
                EXPECT_EQ(v.add(c.arg), c.result) << c.what;
                break;
            case Op::RemoveOne:
                v.removeOne(c.arg);
                break;
            case Op::ToggleEquip:
                v.toggleEquip(c.arg);
                break;
        }
        EXPECT_TRUE(same(v, c.after)) << c.what;
        EXPECT_EQ(v.equip >> 12, 0xF) << c.what << ": the top bits never change";
    }
}

TEST(Inventory, ArrowsFillAStackOf255ThenStartAnother) {
    Inventory v = Inventory::empty();
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(v.add(Arrow));
    EXPECT_TRUE(same(v, inv({{Arrow, 255}})));
    EXPECT_TRUE(v.add(Arrow));
    EXPECT_TRUE(same(v, inv({{Arrow, 255}, {Arrow, 1}})));
}

TEST(Inventory, ToggleTwiceRestoresTheEquipment) {
    Inventory v = inv({{Staff, 1}, {Torch, 2}, {Pants, 1}}, 0xF, 1);
    const uint16_t before = v.equip;
    for (uint8_t s = 0; s < 3; ++s) {
        v.toggleEquip(s);
        v.toggleEquip(s);
        EXPECT_EQ(v.equip, before);
    }
}

TEST(Inventory, FreshInventoryBytes) {
    Inventory v = Inventory::empty();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
    for (int i = 0; i < 16; i += 2) {
        EXPECT_EQ(bytes[i], 0xFF);
        EXPECT_EQ(bytes[i + 1], 0);
    }
    EXPECT_EQ(bytes[16], 0xFF);
    EXPECT_EQ(bytes[17], 0xFF);
    EXPECT_EQ(bytes[18], 0);
    EXPECT_EQ(bytes[19], 0);
}

}  // namespace
