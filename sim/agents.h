#pragma once
// Agents (bees, men, Morvalen and the player's Man): the decision that turns an action into
// movement inputs, every third tick, and the movement that acts on them every tick.
#include <cstdint>

#include "game/error.h"
#include "game/state.h"
#include "sim/tick.h"

inline constexpr float kFootstepVolume = 0.5f;

// The MoveLoc wander: a new target from the wander generator on arrival, then inputs and the
// desired rotation toward the old target. Straight above or below it nothing is steered.
Status agentDecision(TickContext& t, const ActorVisit& v);
// Jump, attack and shooting, turning (or the player's facing), the push with its stamina,
// the walk cycle with footsteps, and the animation clocks.
Status agentMovement(TickContext& t, const ActorVisit& v);

// One tick of turning body rotation q toward d: at most 0.01 radian, snapping when closer.
Quat turnToward(Quat q, Quat d);

// What the hand nibble holds: the stack's kind, or Inventory::kEmpty for an empty hand, a
// number from 8 to 14 or a stack without items.
uint8_t handKind(const Inventory& inv);
