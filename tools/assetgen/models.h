#pragma once

#include <string>
#include <vector>

#include "mesh.h"

struct ModelSpec {
    std::string file;
    Mesh mesh;
    int resolution;  // the game's bake resolution for this model
};

std::vector<ModelSpec> allModels();

// Roughly the number of level-of-detail points the game's bake makes of this model: the
// pixels it covers in six axis views of resolution x resolution, times 4/3 for the coarser
// levels.
size_t estimateBakedPoints(const Mesh& m, int resolution);
