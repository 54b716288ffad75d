#pragma once
// The actor records: the meta word, actor references, vitals and the agent's record.
#include <cstddef>
#include <cstdint>

#include "game/math.h"

using math::quat::Quat;

namespace game {

// Packed 16-bit word: flags in the low byte, the actor's Kind in the high byte.
struct Meta {
    uint16_t word;

    static constexpr uint8_t kInUse = 1 << 0;
    static constexpr uint8_t kShowColliders = 1 << 1;
    static constexpr uint8_t kRemoveMark = 1 << 2;
    static constexpr uint8_t kFreefall = 1 << 3;
    static constexpr uint8_t kAwake = 1 << 5;

    static constexpr Meta make(uint8_t flags, uint8_t kind) {
        return Meta{static_cast<uint16_t>(flags | (kind << 8))};
    }
    constexpr uint8_t flags() const { return static_cast<uint8_t>(word & 0xFF); }
    constexpr uint8_t kind() const { return static_cast<uint8_t>(word >> 8); }
    constexpr void setFlags(uint8_t f) { word = static_cast<uint16_t>((word & 0xFF00) | f); }
    constexpr void setKind(uint8_t k) { word = static_cast<uint16_t>((word & 0x00FF) | (k << 8)); }
    constexpr bool has(uint8_t flag) const { return (word & flag) != 0; }
    constexpr void set(uint8_t flag, bool on) { setFlags(on ? (flags() | flag) : (flags() & ~flag)); }
    constexpr bool inUse() const { return has(kInUse); }
};
static_assert(sizeof(Meta) == 2 && alignof(Meta) == 2);

// Packed 32-bit reference: the actor slot in the low 24 bits, the top byte written as 0.
struct ActorRef {
    uint32_t word;

    static constexpr uint32_t kIndexMask = 0x00FFFFFF;
    static constexpr uint32_t kNone = 0x00FFFFFF;

    static constexpr ActorRef to(uint64_t slot) { return ActorRef{static_cast<uint32_t>(slot) & kIndexMask}; }
    static constexpr ActorRef none() { return ActorRef{kNone}; }
    constexpr uint32_t index() const { return word & kIndexMask; }
    constexpr bool isNone() const { return index() == kNone; }
};
static_assert(sizeof(ActorRef) == 4 && alignof(ActorRef) == 4);

struct Res {
    uint8_t health;  // 0 = dead
    uint8_t hurt;    // damage taken during the current tick
    float timer;
    uint8_t spare_level;
    uint8_t stamina;
    ActorRef owner;
    uint8_t spawn_mark;
};
static_assert(sizeof(Res) == 20 && alignof(Res) == 4);
static_assert(offsetof(Res, health) == 0 && offsetof(Res, hurt) == 1);
static_assert(offsetof(Res, timer) == 4 && offsetof(Res, spare_level) == 8);
static_assert(offsetof(Res, stamina) == 9 && offsetof(Res, owner) == 12);
static_assert(offsetof(Res, spawn_mark) == 16);

enum class Action : uint8_t {
    Idle = 0,
    MoveLoc = 1,
    MoveTarget = 2,
    Attack = 3,
    Reproduce = 4,
    Take = 5,
    Talk = 6,
    PlayerControlled = 7,
    Inanimate = 8,
};

struct MoveLocData {
    Vec3 target;
    float radius;        // arrival radius
    uint8_t new_target;  // written 0 with each new target
};
static_assert(sizeof(MoveLocData) == 20);

// The agent's current action: the tag, then 20 bytes of action data at offset 4.
struct Activity {
    Action tag;
    union Data {
        MoveLocData move_loc;
        ActorRef talk;  // the partner of a Talk
        uint32_t words[5];
    } data;
};
static_assert(sizeof(Activity) == 24 && alignof(Activity) == 4);
static_assert(offsetof(Activity, data) == 4);

struct Agent {
    Activity activity;
    float speed;
    Quat desired_rot;
    float move_fwd;
    float move_side;
    uint8_t jump;
    uint8_t run;
    uint8_t attack;
    uint8_t use;
    uint32_t spare_word;
    float walk_phase;
    uint8_t anim_state;
    float anim_time;
};
static_assert(sizeof(Agent) == 72 && alignof(Agent) == 4);
static_assert(offsetof(Agent, speed) == 24 && offsetof(Agent, desired_rot) == 28);
static_assert(offsetof(Agent, move_fwd) == 44 && offsetof(Agent, move_side) == 48);
static_assert(offsetof(Agent, jump) == 52 && offsetof(Agent, run) == 53);
static_assert(offsetof(Agent, attack) == 54 && offsetof(Agent, use) == 55);
static_assert(offsetof(Agent, spare_word) == 56 && offsetof(Agent, walk_phase) == 60);
static_assert(offsetof(Agent, anim_state) == 64 && offsetof(Agent, anim_time) == 68);

}  // namespace game
