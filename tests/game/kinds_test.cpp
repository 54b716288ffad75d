#include <gtest/gtest.h>

#include <cstring>

#include "game/kinds.h"

namespace {

TEST(Kinds, RowsKnowTheirOwnIdAndName) {
    const char* names[] = {"none",  "Bee",      "Man",       "Tree",     "Wood",  "Arrow", "Torch",
                           "Staff", "Fireball", "Explosion", "Morvalen", "Pants", "Chest"};
    for (uint8_t k = 0; k < kKindCount; ++k) {
        EXPECT_EQ(kinds[k].id, k);
        EXPECT_STREQ(kinds[k].name, names[k]);
        for (size_t i = std::strlen(kinds[k].name); i < 32; ++i) EXPECT_EQ(kinds[k].name[i], 0);
        EXPECT_EQ(kinds[k].max_health, 100);
        EXPECT_EQ(kinds[k].spare_c, 34);
        EXPECT_EQ(kinds[k].spare_a, 0.01f);
        EXPECT_EQ(kinds[k].spare_b, 5.0f);
        EXPECT_EQ(kinds[k].physical, k == none ? 0 : 1);
    }
}

TEST(Kinds, ValuesThatAreEasyToGetWrong) {
    EXPECT_EQ(kinds[Fireball].category, Category::Item);
    EXPECT_EQ(kinds[Fireball].projectile, 1);
    EXPECT_EQ(kinds[Arrow].category, Category::Projectile);
    EXPECT_EQ(kinds[Explosion].drawn, 0);
    EXPECT_EQ(kinds[Explosion].pickable, 0);
    EXPECT_EQ(kinds[Explosion].emits_light, 1);
    EXPECT_EQ(kinds[Explosion].no_damage, 1);
    EXPECT_EQ(kinds[Bee].pickable, 1);
    EXPECT_EQ(kinds[none].speed, 0.01f);
    EXPECT_EQ(kinds[Fireball].light_radius, 5.0f);
    EXPECT_EQ(kinds[Torch].light_color, (Vec3{1.0f, 0.5f, 0.2f}));
}

TEST(Kinds, AgentsAndEquipmentPositions) {
    for (uint8_t k = 0; k < kKindCount; ++k) {
        const KindInfo& r = kinds[k];
        EXPECT_EQ(r.is_agent, k == Bee || k == Man || k == Morvalen) << r.name;
        EXPECT_EQ(r.hand_item, k == Arrow || k == Staff) << r.name;
        EXPECT_EQ(r.light_item, k == Torch) << r.name;
        EXPECT_EQ(r.wear_item, k == Pants) << r.name;
        EXPECT_EQ(r.gets_skeleton, k == Man || k == Morvalen) << r.name;
    }
}

TEST(Kinds, IdOutsideTheTableReadsTheNoneRow) {
    EXPECT_EQ(&kindInfo(Chest), &kinds[Chest]);
    EXPECT_EQ(&kindInfo(13), &kinds[none]);
    EXPECT_EQ(&kindInfo(0xFF), &kinds[none]);
}

}  // namespace
