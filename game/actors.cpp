/*
 * Claims a slot for a new actor and writes its starting records. spawnActor picks the agent or
 * non-agent range by the row's is_agent flag, walks that range round-robin from its cursor, and
 * fills the first unused slot with freshRes values and, for agents, freshAgent values.
 */
#include "game/actors.h"

#include "game/log.h"

game::Agent freshAgent() {
    game::Agent a{};
    a.activity.tag = game::Action::Idle;
    a.activity.data.words[0] = 1;
    a.desired_rot = math::quat::kIdentity;
    return a;
}

game::Res freshRes(const KindInfo& row) {
    game::Res r{};
    r.health = row.max_health;
    r.hurt = 0;
    r.timer = 1.0f;
    r.spare_level = 255;
    r.stamina = 255;
    r.owner = game::ActorRef::none();
    r.spawn_mark = 1;
    return r;
}

SpawnResult spawnActor(State& s, const KindInfo& row) {
    const bool agent = row.is_agent != 0;
    uint64_t& cursor = agent ? s.agent_cursor : s.actor_cursor;
    const uint64_t first = agent ? 0 : kAgentCapacity;
    const uint64_t end = agent ? kAgentCapacity : kActorCapacity;

    // Each slot of the range is tested at most once, and the cursor wraps, so a cursor at end - 1,
    // or one below the range, next tests first.
    for (uint64_t tries = end - first; tries > 0; --tries) {
        uint64_t slot = cursor + 1;
        if (slot >= end || slot < first) slot = first;
        cursor = slot;
        if (s.meta[slot].inUse()) continue;

        s.meta[slot] = game::Meta::make(game::Meta::kInUse | game::Meta::kAwake, row.id);
        s.res[slot] = freshRes(row);
        s.inv[slot] = Inventory::empty();
        s.rot[slot] = math::quat::kIdentity;
        s.look[slot] = math::quat::kIdentity;
        if (agent) s.agents[slot] = freshAgent();
        return {slot, true};
    }
    gameLog.warning("| spawnActor failed, array is full !\n");
    return {0, false};
}
