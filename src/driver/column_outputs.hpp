// The outputs of a headless run that show the whole column: the trajectory of both passes as
// data (CSV, and a member of the JSON summary) and the column picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/calculation_state.hpp"
#include "graphics/column_picture.hpp"
#include "reports/trajectory_data.hpp"

namespace crtbeam::driver {

// How far a calculation came, for the rows that are due.
struct TrajectoryProgress {
  bool firstPassListed = false;   // the first-pass listing was written
  bool secondPassRun = false;     // the second pass ran (its rows follow the lens row)
  bool secondPassListed = false;  // the second-pass listing was written
};

// Every stored row of both passes: the whole first pass as it stood before the second pass
// replaced the rows behind the lens (afterFirstPass), then the second pass (from state); Z
// increases within each pass.
std::vector<reports::TrajectoryRow> trajectoryRows(const CalculationState& afterFirstPass,
                                                   const CalculationState& state,
                                                   const TrajectoryProgress& progress);

// The picture's data of a completed calculation.
graphics::ColumnPictureData columnPictureData(const CalculationState& state);

// "WxH" (or "WXH") with each side from 100 to 10000 pixels; nullopt otherwise.
struct PictureSize {
  int width;
  int height;
};
std::optional<PictureSize> parsePictureSize(const std::string& text);

}  // namespace crtbeam::driver
