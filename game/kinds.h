#pragma once
// The constant table of actor kinds. A kind is the index of its row.
#include <cstdint>
#include <type_traits>

#include "game/math.h"

enum Kind : uint8_t {
    none = 0,
    Bee = 1,
    Man = 2,
    Tree = 3,
    Wood = 4,
    Arrow = 5,
    Torch = 6,
    Staff = 7,
    Fireball = 8,
    Explosion = 9,
    Morvalen = 10,
    Pants = 11,
    Chest = 12,
};

inline constexpr uint8_t kKindCount = 13;

// Movement class of a kind.
enum class Category : uint8_t { Static = 0, Walker = 1, Flyer = 2, Projectile = 3, Item = 4 };

struct KindInfo {
    Vec3 light_color;
    float light_radius;
    float speed;
    float spare_a;
    float spare_b;
    float radius;
    uint8_t pickable;
    uint8_t spare_c;
    uint8_t no_damage;
    Category category;
    uint8_t is_agent;
    uint8_t physical;
    uint8_t id;
    uint8_t talkable;
    uint8_t container;
    uint8_t lootable_dead;
    uint8_t projectile;
    uint8_t drawn;
    uint8_t falls_dead;
    uint8_t hand_item;
    uint8_t light_item;
    uint8_t wear_item;
    uint8_t humanoid;
    uint8_t emits_light;
    uint8_t max_health;
    char name[32];
    uint8_t gets_skeleton;
};
static_assert(sizeof(KindInfo) == 84 && alignof(KindInfo) == 4);
static_assert(std::is_trivially_destructible_v<KindInfo>);

extern const KindInfo kinds[kKindCount];

// The row of a kind id; an id outside the table reads the `none` row.
inline const KindInfo& kindInfo(uint8_t id) { return kinds[id < kKindCount ? id : 0]; }
