// The stored rows of both integration passes as data for other programs: a CSV table with
// units in its header, and the same rows as a JSON array. Floats are written as the shortest
// text that reads back as the same float.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace crtbeam::reports {

struct TrajectoryRow {
  std::int32_t pass = 1;       // 1 or 2
  std::int32_t row = 0;        // the row of the trajectory table, as in the listings
  float Z = 0, R = 0, dRdZ = 0, U = 0, D2U = 0;
  std::int32_t halvings = -1;  // the halving count the integrator handed with the row; -1: none
  bool listed = false;         // the row is listed in the results file
};

inline constexpr std::string_view kTrajectoryCsvHeader =
    "pass,row,Z (m),R (m),dR/dZ,U (V),D2U (V/m^2),halvings,listed\n";

// The header, then one line per row, in the order given.
std::string trajectoryCsv(std::span<const TrajectoryRow> rows);

// [{"pass": 1, "row": 1, "Z": 0, ...}, ...], one row to a line, indented by indent blanks.
std::string trajectoryJsonArray(std::span<const TrajectoryRow> rows, int indent);

}  // namespace crtbeam::reports
