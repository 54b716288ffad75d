#pragma once
// Terrain derivation: after the map loader has filled the raw heights, start-up normalises them
// and derives the normals, the shadow heights and one record per terrain chunk.
#include <cstdint>

#include "game/state.h"

struct State;

namespace terrain {

using map::kChunkSide;
using map::kChunkTexels;
using map::kSide;
inline constexpr uint32_t kMeasureLogStep = 400000;

// Texel index of a texel coordinate (world units x 0.5), truncated; below 0 or not a number
// gives 0 and anything past the last texel 4095, so no value is converted out of range.
uint32_t texelIndex(float t);

// Bilinear height at world position (wx, wz), 0 <= wx, wz < 8192; one texel spans 2 units.
float heightAt(const float* heights, float wx, float wz);
float heightAt(const State& s, float wx, float wz);

// The passes, in the order deriveTerrain runs them.
void measureAndNormalize(State& s);
void computeNormals(State& s);
void computeShadow(State& s);
void computeChunks(State& s);

// Normals of one texel row (out: its 4096 texels); the vector path gives the same bytes as the
// scalar one.
void normalsOfRow(const float* up, const float* row, const float* down, uint8_t (*out)[2], bool vector_path);

// The whole derivation with its log lines, from the first "Step 5" line to the last.
void deriveTerrain(State& s);

}  // namespace terrain
