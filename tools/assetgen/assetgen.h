// The asset families; each writes its files below `data_dir` (OUT_DIR/data) and returns false
// after printing what went wrong.
#pragma once

#include <string>

bool generateTerrain(const std::string& data_dir, const std::string& preview_dir = {});
bool generateModels(const std::string& data_dir);
bool generateUi(const std::string& data_dir);
bool generateFont(const std::string& data_dir, const std::string& psf_path);
bool generateSounds(const std::string& data_dir);

// Development aid: shaded pictures of every model, written as PNGs into `dir`.
bool writeModelPreviews(const std::string& dir);
