// The picture of a calculated column as a designer draws it: the beam envelope over both
// passes between the cathode, the two cylinders of the immersion lens, the magnetic lens and
// the screen, with the axial potential below. PNG, SVG or PDF by the file's extension, drawn
// by the plot module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/classic/formulas/input_parameters.hpp"
#include "graphics/plot_module_loader.hpp"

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
  formulas::InputParameters inputs;
  float lensZ = 0;             // the lens row's Z, m
  float secondPassStartZ = 0;  // m
  float screenZ = 0, minRadius = 0, NI = 0, beta = 0, Rk = 0;
  // The first pass from the cathode to the lens row, then the second pass.
  std::vector<ColumnPictureRow> rows;
  std::vector<ColumnPictureWarning> warnings;
};

// A design of the physical column: its inputs and figures in SI units (NaN where a figure does
// not apply), the envelope from the anode plane to the screen with U and B along it.
struct PhysicalColumnData {
  double R0 = 0, Ua = 0, Z0 = 0, Rc = 0, S = 0, U2 = 0, Rm = 0, Lc = 0, Tc = 0, halfWidth = 0;
  int coil = 0;  // 0 a loop, 1 a solenoid, 2 a shrouded lens
  double lens = 0, screenZ = 0;
  double NI = 0, Rk = 0, Ra = 0, current = 0, lensRadius = 0;
  double spot = 0, spotEnvelope = 0, spotSpherical = 0, spotChromatic = 0, spotPlaneZ = 0;
  bool spotAtImage = false;
  std::vector<double> Z, R, U, B;
  struct Mark {
    std::string label;
    double Z, R;
  };
  std::vector<Mark> warnings;
};

// PNG of width x height pixels; SVG and PDF of the same proportions. False with a reason.
bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error);
bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error, const std::filesystem::path& moduleFolder);

bool writePhysicalColumnPicture(
    const PhysicalColumnData& column, const std::string& path, int width, int height,
    std::string& error, const std::filesystem::path& moduleFolder = defaultPlotModuleFolder());

}  // namespace crtbeam::graphics
