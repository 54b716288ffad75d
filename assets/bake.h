#pragma once
// Registration of a model followed by the bake of its seven point levels of detail.

#include <cstdint>
#include <string_view>

#include "assets/model_import.h"
#include "assets/model_registry.h"
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"

// The model slot the bake borrows while it draws (the actor slot is kBakeActorSlot). It draws
// into the leading R x R entries of the frame and depth buffers, so R x R <= kFramePixels.
inline constexpr uint64_t kBakeModelSlot = 49;
inline constexpr int kBakeLevels = 7;

// Returns the slot of the new model. `a` serves all temporary memory.
Result<uint64_t> bake(std::string_view name, const RawModel& raw, const BakeOptions& options, State& s,
                      Allocator a);

// One view's picture of the model, one entry per pixel, row-major with side R.
struct BakeImage {
    Vec3* position;
    Vec3* normal;
    Vec3* albedo;
    uint64_t* tag;
    uint64_t side;
};

// The surface points of one level, collected over all views.
struct LevelPoints {
    Growable<Vec3> positions;
    Growable<Vec3> normals;
    Growable<uint16_t> colors;
    Growable<uint8_t> bones;
};

// Condenses the covered pixels of one view into points with cells of 2^level pixels.
// `rho` is the search radius of level 0. False when a list cannot grow.
bool condenseLevel(const BakeImage& image, int level, float rho, LevelPoints& out, Allocator a);
