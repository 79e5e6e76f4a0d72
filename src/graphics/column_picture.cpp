#include "graphics/column_picture.hpp"

#include <algorithm>
#include <cstdint>

#include "graphics/plot_module_loader.hpp"
#include "physics/immersion_lens.hpp"

namespace crtbeam::graphics {

namespace {

constexpr int kPotentialSamples = 1200;

}  // namespace

bool writeColumnPicture(const ColumnPictureData& column, const std::string& path, int width,
                        int height, std::string& error, const std::filesystem::path& moduleFolder) {
  if (column.rows.empty()) {
    error = "cannot draw the picture " + path + ": the column has no stored rows";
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
  // The axial potential along the stored extent of the column: the calculation evaluated the
  // lens there, so the same formula gives every point between.
  physics::ImmersionLens lens;
  lens.Z0 = column.inputs.Z0;
  lens.Rc = column.inputs.Rc;
  lens.S = column.inputs.S;
  lens.U1 = column.inputs.Ua;
  lens.U2 = column.inputs.U2;
  std::vector<float> potentialZ, potentialU;
  for (int k = 0; k <= kPotentialSamples; ++k) {
    const float z = static_cast<float>(double{lastZ} * k / kPotentialSamples);
    float U = 0, DU = 0, D2U = 0;
    physics::lensPotential(lens, z, U, DU, D2U);
    potentialZ.push_back(z);
    potentialU.push_back(U);
  }
  std::vector<plot_module::ColumnWarningView> warnings;
  for (const ColumnPictureWarning& warning : column.warnings) {
    warnings.push_back({warning.label.c_str(), warning.pass, warning.Z, warning.R});
  }
  const physics::InputParameters& in = column.inputs;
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

}  // namespace crtbeam::graphics
