// File writers: PNG through libpng, PCM WAV, raw bytes, and directory creation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool makeDirs(const std::string& path);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// channels 1 (grey), 3 (RGB) or 4 (RGBA); 8-bit samples
bool writePng8(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels);
// one grey channel, 16-bit samples
bool writePng16Grey(const std::string& path, int width, int height, const std::vector<uint16_t>& pixels);

// 16-bit PCM mono
bool writeWav(const std::string& path, int sample_rate, const std::vector<int16_t>& samples);
