#include "graphics/column_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/plot_module_loader.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "platform/escaped_text.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::graphics {

namespace {

constexpr int kPotentialSamples = 1200;

}  // namespace

bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error, const std::filesystem::path& moduleFolder) {
  if (column.rows.empty()) {
    error = "cannot draw the picture " + platform::escapeControlCharacters(path) +
            ": the column has no stored rows";
    return false;
  }
  std::vector<float> Z, R;
  std::vector<std::uint8_t> pass;
  float lastZ = 0;
  for (const ColumnPictureRow& row : column.rows) {
    Z.push_back(row.Z);
    R.push_back(row.R);
    pass.push_back(static_cast<std::uint8_t>(row.pass));
    lastZ = std::max(lastZ, row.Z);
  }
  // The axial potential along the stored extent of the column, and over the whole field
  // window when the first pass (which always runs to 0.15 m) entered it; beyond the window it
  // is U2. A point where the formula fails is left out.
  formulas::ImmersionLens lens;
  lens.Z0 = column.inputs.Z0;
  lens.Rc = column.inputs.Rc;
  lens.S = column.inputs.S;
  lens.U1 = column.inputs.Ua;
  lens.U2 = column.inputs.U2;
  std::vector<float> potentialZ, potentialU;
  constexpr double kFirstPassEnd = 0.15;
  const double windowStart = double{lens.Z0} - 2.0 * lens.Rc;
  const double windowEnd = double{lens.Z0} + 2.0 * lens.Rc;
  double end = lastZ;
  if (windowStart <= kFirstPassEnd) end = std::max(end, windowEnd);
  for (int k = 0; k <= kPotentialSamples; ++k) {
    const float z = static_cast<float>(end * k / kPotentialSamples);
    float U = 0, DU = 0, D2U = 0;
    platform::MathStatus status;
    formulas::lensPotential(lens, z, U, DU, D2U, status);
    if (status.failed() || !std::isfinite(U)) continue;
    potentialZ.push_back(z);
    potentialU.push_back(U);
  }
  if (end >= windowEnd) {
    potentialZ.push_back(static_cast<float>(2.0 * end));
    potentialU.push_back(lens.U2);
  }
  std::vector<plot_module::ColumnWarningView> warnings;
  for (const ColumnPictureWarning& warning : column.warnings) {
    warnings.push_back({warning.label.c_str(), warning.pass, warning.Z, warning.R});
  }
  const formulas::InputParameters& in = column.inputs;
  const plot_module::ColumnView view{
      in.j, in.R0, in.Ua, in.RkRa, in.TK, in.Z0, in.Rc, in.S, in.U2, in.Rx, in.Lscreen, in.Rm,
      column.lensZ, column.secondPassStartZ, column.screenZ, column.minRadius, column.NI,
      column.beta, column.Rk, Z.data(), R.data(), pass.data(), Z.size(), potentialZ.data(),
      potentialU.data(), potentialZ.size(), warnings.data(), warnings.size()};
  return writePicture(
      path, width, height,
      [&](const plot_module::Functions& module, const plot_module::PictureTarget& target,
          char* reason, std::size_t reasonSize) {
        return module.writeColumnPicture(view, target, reason, reasonSize);
      },
      moduleFolder, error);
}

bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error) {
  return writeColumnPicture(column, path, width, height, error, defaultPlotModuleFolder());
}

bool writePhysicalColumnPicture(const PhysicalColumnData& c, const std::string& path, int width,
                                int height, std::string& error,
                                const std::filesystem::path& moduleFolder) {
  if (c.Z.size() < 2) {
    error = "cannot draw the picture " + platform::escapeControlCharacters(path) +
            ": the column has no envelope";
    return false;
  }
  std::vector<plot_module::ColumnWarningView> warnings;
  for (const PhysicalColumnData::Mark& mark : c.warnings) {
    warnings.push_back({mark.label.c_str(), 0, static_cast<float>(mark.Z),
                        static_cast<float>(mark.R)});
  }
  const plot_module::PhysicalColumnView view{
      c.R0, c.Ua, c.Z0, c.Rc, c.S, c.U2, c.Rm, c.Lc, c.Tc, c.halfWidth, c.coil, c.lens, c.screenZ,
      c.NI, c.Rk, c.Ra, c.current, c.lensRadius, c.spot, c.spotEnvelope, c.spotSpherical,
      c.spotChromatic, c.spotPlaneZ, c.spotAtImage, c.Z.data(), c.R.data(), c.U.data(),
      c.B.data(), c.Z.size(), warnings.data(), warnings.size()};
  return writePicture(
      path, width, height,
      [&](const plot_module::Functions& module, const plot_module::PictureTarget& target,
          char* reason, std::size_t reasonSize) {
        return module.writePhysicalColumnPicture(view, target, reason, reasonSize);
      },
      moduleFolder, error);
}

}  // namespace crtbeam::graphics
