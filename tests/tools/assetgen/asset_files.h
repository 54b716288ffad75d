// Reading the generated asset tree in tests: whole files, decoded images, model files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline const std::string kData = "src/data/";

std::vector<uint8_t> readFile(const std::string& path);

struct Picture {
    int width = 0, height = 0, channels = 0;
    bool sixteen_bit = false;
    std::vector<uint16_t> samples;  // width * height * channels, as the decoder gives them
};
// Decodes with stb_image as the game does; 16-bit files keep 16-bit samples.
bool readPicture(const std::string& path, Picture& out);

struct ModelVertex {
    std::array<float, 3> p, n;
    std::array<uint8_t, 3> c5;  // colour after the importer's conversion
    uint8_t bone;
};
struct ModelCapsule {
    std::array<float, 3> a, b;
    float radius;
};
struct ModelFile {
    std::string name;
    uint32_t scale_code = 0;
    std::vector<ModelVertex> vertices;
    std::vector<std::array<uint16_t, 3>> triangles;
    std::vector<ModelCapsule> capsules;
    std::vector<std::array<float, 3>> bone_points;
};
// Parses the model format; an empty string on success, else what is wrong.
std::string parseModel(const std::vector<uint8_t>& bytes, ModelFile& out);
