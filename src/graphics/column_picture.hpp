// The picture of a calculated column as a designer draws it: the beam envelope over both
// passes between the cathode, the two cylinders of the immersion lens, the magnetic lens and
// the screen, with the axial potential below. PNG, SVG or PDF by the file's extension, drawn
// by the plot module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/classic/physics/input_parameters.hpp"

namespace crtbeam::graphics {

struct ColumnPictureRow {
  float Z, R;        // m
  std::int32_t pass; // 1 or 2
};

struct ColumnPictureWarning {
  std::string label;  // a few words on the picture, e.g. "beam at electrode"
  std::int32_t pass;
  float Z, R;         // where it applies, m
};

struct ColumnPictureData {
  physics::InputParameters inputs;
  float lensZ = 0;             // the lens row's Z, m
  float secondPassStartZ = 0;  // m
  float screenZ = 0, minRadius = 0, NI = 0, beta = 0, Rk = 0;
  // The first pass from the cathode to the lens row, then the second pass.
  std::vector<ColumnPictureRow> rows;
  std::vector<ColumnPictureWarning> warnings;
};

// PNG of width x height pixels; SVG and PDF of the same proportions. False with a reason.
bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error);
bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error, const std::filesystem::path& moduleFolder);

}  // namespace crtbeam::graphics
