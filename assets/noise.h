#pragma once
#include <cstdint>
#include <span>

// Three-octave value noise over the world, one texel per 128 world units.
inline constexpr int kNoiseSide = 64;

float latticeValue(int32_t ix, int32_t iy, int32_t iz);
float valueNoise(float x, float y, float z);
void fillNoiseTexture(std::span<float, kNoiseSide * kNoiseSide> texels);
