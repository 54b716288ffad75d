#pragma once
// Where the time of the simulation ticks goes: each phase of the tick and each step of the
// actor pass, in time-stamp-counter cycles summed over the ticks run while it is switched on
// (the tick benchmark does). The game never reads it, so it changes no result.
#include <x86intrin.h>

#include <cstdint>
#include <type_traits>

enum class TickPart : uint8_t {
    Grid,      // the plain collision grid
    Merge,     // the kept grid's moving slots merged in on this thread when a band's did not fit
    Workers,   // the run on the workers: the kept grid's check and merge, the agents computed ahead
    Pass,      // the whole actor pass, the steps below included
    Apply,     // writing what the workers computed ahead, in slot order
    Deaths,    // death step, fireball trail and explosion
    Skeleton,  // skeleton creation
    Decision,
    Movement,
    Body,       // physics step with contact detection
    Contacts,   // contact resolution
    Particles,  // particle ageing
    Pose,       // skeleton cull and pose
    Count,
};
inline constexpr uint32_t kTickPartCount = static_cast<uint32_t>(TickPart::Count);

struct TickTiming {
    bool enabled;
    uint64_t cycles[kTickPartCount];
};

extern TickTiming tickTiming;

const char* tickPartName(TickPart part);

// Runs `step` and, while the record is on, adds its cycles to `part`.
template <class Step>
inline auto timedStep(TickPart part, Step&& step) {
    if (!tickTiming.enabled) return step();
    const uint64_t start = __rdtsc();
    const auto count = [&] { tickTiming.cycles[static_cast<uint32_t>(part)] += __rdtsc() - start; };
    if constexpr (std::is_void_v<decltype(step())>) {
        step();
        count();
    } else {
        auto result = step();
        count();
        return result;
    }
}
