#include "engine/classic/integration/recording_step.hpp"

#include <algorithm>

namespace crtbeam::integration {

bool progressDue(TrajectoryTable& table, float x, const IntegrationControl& control) {
  const float percent = static_cast<float>(100.0 * (double{x} - control.lowerBound) /
                                           (double{control.upperBound} - control.lowerBound));
  if (double{percent} - table.lastPercent > 2) {
    table.lastPercent = static_cast<std::int32_t>(percent);
    return true;
  }
  return false;
}

void storePoint(TrajectoryTable& table, const formulas::ImmersionLens& lens, float x,
                std::span<const float> y, IntegrationControl& control) {
  if (table.rowCount >= TrajectoryTable::kCapacity) {
    // A point beyond the table's capacity: the pass ends here rather than write past it.
    table.overflowed = true;
    control.stopFlag = 3.0f;
    return;
  }
  const std::int32_t row = ++table.rowCount;
  const float R = y[0];
  table.Z[row] = x;
  table.R[row] = R;
  table.dRdZ[row] = y[1];
  table.U[row] = lens.U;
  table.D2U[row] = lens.D2U;

  if (control.upperBound == kSecondPassUpperBound) {
    table.maxRadius = std::max(table.maxRadius, R);
    if (table.maxRadius > R) {
      // Behind the widest point the beam converges: follow its smallest radius, and stop once
      // it has widened to ten times that.
      table.minRadius = std::min(table.minRadius, R);
      if (double{R} > 10.0 * table.minRadius) control.stopFlag = 3.0f;
    }
  }
}

}  // namespace crtbeam::integration
