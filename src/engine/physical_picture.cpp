/*
 * Gathers what a drawing of the column needs into one PhysicalColumnPicture, looking up inputs,
 * figures and trajectory columns by name. A missing input or figure becomes NaN, so the drawing
 * can tell it from zero. The envelope is copied before the warnings are placed, because each
 * warning takes its radius from it.
 */
#include "engine/physical_picture.hpp"

#include <algorithm>
#include <cmath>

namespace crtbeam::engine {

ColumnPicture physicalColumnPicture(const Design& design, const Evaluation& evaluation,
                                    const Trajectory& trajectory,
                                    const std::optional<physical::ColumnRays>& rays) {
  const Model& model = design.model();
  PhysicalColumnPicture data;
  const auto input = [&](std::string_view name) {
    const auto index = findInput(model, name);
    return index ? design.value(*index) : std::nan("");
  };
  data.R0 = input("R0");
  data.Ua = input("Ua");
  data.Z0 = input("Z0");
  data.Rc = input("Rc");
  data.S = input("S");
  data.U2 = input("U2");
  data.Rm = input("Rm");
  data.Lc = input("Lc");
  data.Tc = input("Tc");
  data.halfWidth = input("halfWidth");
  // Relies on the model having a coil input: NaN has no int value.
  data.coil = static_cast<int>(input("coil"));
  data.lens = design.lens();
  const auto figure = [&](std::string_view name) {
    const auto index = findFigure(model, name);
    const std::optional<double> value = index ? evaluation.figure(*index) : std::nullopt;
    return value.value_or(std::nan(""));
  };
  data.screenZ = figure("screenZ");
  data.NI = figure("NI");
  data.Rk = figure("Rk");
  data.Ra = figure("Ra");
  data.current = figure("current");
  data.lensRadius = figure("lensRadius");
  data.spot = figure("spot");
  data.spotEnvelope = figure("spotEnvelope");
  data.spotSpherical = figure("spotSpherical");
  data.spotChromatic = figure("spotChromatic");
  data.spotPlaneZ = figure("spotPlaneZ");
  // A missing figure is NaN, which compares unequal to 1, so it gives false just as 0 does.
  data.spotAtImage = figure("spotAtImage") == 1.0;
  const auto column = [&](std::string_view name) -> const std::vector<double>* {
    for (std::size_t c = 0; c < trajectory.columns.size(); ++c) {
      if (trajectory.columns[c].name == name) return &trajectory.values[c];
    }
    return nullptr;
  };
  const auto *Z = column("Z"), *R = column("R"), *U = column("U"), *B = column("B");
  // All four or none, so that the curves share their points.
  if (Z && R && U && B) {
    data.Z = *Z;
    data.R = *R;
    data.U = *U;
    data.B = *B;
  }
  // Each warning on the beam's edge at its Z.
  for (const Warning& warning : evaluation.warnings.items()) {
    double R = 0;
    // Needs ascending Z. With points at 0, 0.01 and 0.02, a warning at 0.012 takes the radius at
    // 0.02; beyond the last point it stays on the axis.
    const auto at = std::lower_bound(data.Z.begin(), data.Z.end(), warning.Z);
    if (at != data.Z.end()) R = std::fabs(data.R[static_cast<std::size_t>(at - data.Z.begin())]);
    data.warnings.push_back({std::string(warning.kind), 0, warning.Z, R});
  }
  if (rays) {
    data.rays = rays->count;
    data.fanZ = rays->fanZ;
    data.fanR = rays->fan;
    data.profileOuter = rays->profile.outer;
    data.profile = rays->profile.density;
    data.spot90 = figure("spot90");
    data.spotRms = figure("spotRms");
    data.transmission = figure("transmission");
  }
  return {std::move(data)};
}

}  // namespace crtbeam::engine
