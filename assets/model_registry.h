#pragma once
// The model, mesh, vertex and collider tables of the State and the registration of a model.

#include <cstdint>
#include <string_view>

#include "assets/model_import.h"
#include "game/error.h"
#include "game/state.h"

struct BakeOptions {
    uint64_t resolution;
    float lod_bias;
    uint8_t flag;
};

// The model whose record is being built and the slot it will be written to once its bake ends.
struct Registration {
    uint64_t slot;
    model::Model record;
};

model::Model defaultModel();

// Appends the corners as a triangle mesh, takes a model slot and starts its record.
// Tables are not rolled back on failure.
Result<Registration> registerModel(std::string_view name, const RawModel& raw, const BakeOptions& options,
                                   State& s);
