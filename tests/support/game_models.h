#pragma once
// The game's own models as the asset generator writes them (the tree under src/data/obj of the
// build folder), registered into a test State as start-up registers them: capsules, mass,
// inertia and their inverses. Their level-of-detail bake is left out; no test of bodies draws.
#include <string>
#include <string_view>

#include "assets/model_import.h"
#include "assets/model_registry.h"
#include "game/alloc.h"
#include "game/state.h"

// The model slot of `file` (as "data/obj/wood.bin") registered under `name`; 0 when the file
// cannot be read or registered.
inline uint64_t registerGameModel(State& s, std::string_view file, std::string_view name) {
    Arena arena = Arena::over(pageAllocator());
    Result<RawModel> raw = importModel(file, arena.allocator());
    uint64_t slot = 0;
    if (raw) {
        if (Result<Registration> reg = registerModel(name, *raw, BakeOptions{32, 1.0f, 1}, s); reg) {
            s.models[reg->slot] = reg->record;
            slot = reg->slot;
        }
        freeRawModel(*raw, arena.allocator());
    }
    arena.release();
    return slot;
}
