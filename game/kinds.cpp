/*
 * Builds the constant kind table at compile time. Each row is produced by one call to a constexpr
 * helper from a few floats, a 19-byte flag array, a name and a skeleton flag. The table is
 * constinit, so it is filled before any code runs. kindInfo in the header reads it by kind id.
 */
#include "game/kinds.h"

#include <array>

namespace {

// Bytes in field order: pickable, spare_c, no_damage, category, is_agent, physical, id,
// talkable, container, lootable_dead, projectile, drawn, falls_dead, hand_item, light_item,
// wear_item, humanoid, emits_light, max_health.
using Bytes = std::array<uint8_t, 19>;

// Copies the byte array into the flag fields strictly in the order given above, so a byte out of
// place silently lands in the wrong field. spare_a and spare_b get the same values in every row.
// The category byte is cast without checking.
constexpr KindInfo row(Vec3 light_color, float light_radius, float speed, float radius, Bytes b, const char* name,
                       uint8_t gets_skeleton) {
    KindInfo k{};
    k.light_color = light_color;
    k.light_radius = light_radius;
    k.speed = speed;
    k.spare_a = 0.01f;
    k.spare_b = 5.0f;
    k.radius = radius;
    k.pickable = b[0];
    k.spare_c = b[1];
    k.no_damage = b[2];
    k.category = static_cast<Category>(b[3]);
    k.is_agent = b[4];
    k.physical = b[5];
    k.id = b[6];
    k.talkable = b[7];
    k.container = b[8];
    k.lootable_dead = b[9];
    k.projectile = b[10];
    k.drawn = b[11];
    k.falls_dead = b[12];
    k.hand_item = b[13];
    k.light_item = b[14];
    k.wear_item = b[15];
    k.humanoid = b[16];
    k.emits_light = b[17];
    k.max_health = b[18];
    // k{} zeroes name first, so any name shorter than 32 bytes stays terminated. Because the table
    // is evaluated at compile time, a name of 32 or more characters writes out of bounds and fails
    // to compile.
    for (int i = 0; name[i] != 0; ++i) k.name[i] = name[i];
    k.gets_skeleton = gets_skeleton;
    return k;
}

constexpr Vec3 kWhite{1.0f, 1.0f, 1.0f};
constexpr Vec3 kFlame{1.0f, 0.5f, 0.2f};
constexpr Vec3 kFire{1.0f, 0.4f, 0.1f};

}  // namespace

// Rows must follow the Kind enum, because a kind is its row's index. Inserting a row in the middle
// shifts every later kind. Fewer rows than kKindCount would leave zeroed rows at the end, and more
// rows would not compile.
constinit const KindInfo kinds[kKindCount] = {
    row(kWhite, 0, 0.01f, 0, {0, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, "none", 0),
    row(kFlame, 16, 0.0033f, 0.6f, {1, 34, 0, 2, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 100}, "Bee", 0),
    row(kWhite, 0, 0.005f, 0.75f, {0, 34, 0, 1, 1, 1, 2, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 100}, "Man", 1),
    row(kWhite, 0, 0, 5.0f, {0, 34, 0, 0, 0, 1, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 100}, "Tree", 0),
    row(kWhite, 0, 0, 0.5f, {1, 34, 1, 4, 0, 1, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 100}, "Wood", 0),
    row(kWhite, 0, 30.01f, 0.3f, {1, 34, 0, 3, 0, 1, 5, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 100}, "Arrow", 0),
    row(kFlame, 16, 1.05f, 0.1f, {1, 34, 0, 4, 0, 1, 6, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 100}, "Torch", 0),
    row(kWhite, 0, 0, 0.2f, {1, 34, 0, 4, 0, 1, 7, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 100}, "Staff", 0),
    row(kFire, 5, 20, 0.2f, {0, 34, 0, 4, 0, 1, 8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 100}, "Fireball", 0),
    row(kFire, 16, 0, 0.2f, {0, 34, 1, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 100}, "Explosion", 0),
    row(kWhite, 0, 0.005f, 0.75f, {0, 34, 0, 1, 1, 1, 10, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 100}, "Morvalen", 1),
    row(kWhite, 0, 0, 0.4f, {1, 34, 0, 4, 0, 1, 11, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 100}, "Pants", 0),
    row(kWhite, 0, 0, 0.5f, {0, 34, 0, 0, 0, 1, 12, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 100}, "Chest", 0),
};
