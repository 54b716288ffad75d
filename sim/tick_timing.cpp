/*
 * Holds the one timing record that timedStep adds cycles to, zero-initialized so it starts
 * switched off, and gives each tick part the name it is reported under.
 */
#include "sim/tick_timing.h"

TickTiming tickTiming{};

// Count is the number of parts, not a part, so it and any value outside the enum fall through to
// "?".
const char* tickPartName(TickPart part) {
    switch (part) {
        case TickPart::Grid:
            return "grid";
        case TickPart::Merge:
            return "kept_grid_merge";
        case TickPart::Workers:
            return "agents_on_workers";
        case TickPart::Apply:
            return "in_order_apply";
        case TickPart::Pass:
            return "pass";
        case TickPart::Deaths:
            return "deaths";
        case TickPart::Skeleton:
            return "skeleton_create";
        case TickPart::Decision:
            return "decision";
        case TickPart::Movement:
            return "movement";
        case TickPart::Body:
            return "body";
        case TickPart::Contacts:
            return "contacts";
        case TickPart::Particles:
            return "particles";
        case TickPart::Pose:
            return "pose";
        case TickPart::Count:
            break;
    }
    return "?";
}
