/*
 * Both functions turn a trajectory stored by column, values[c][row], into rows, with each column's
 * kind choosing how its value is written. The CSV text is finished here down to the digits, while
 * JSON numbers stay doubles, so rounding to float precision is left to whoever writes their text.
 */
#include "reports/trajectory_data.hpp"

#include <cmath>

#include "platform/float_text.hpp"

namespace crtbeam::reports {

std::string trajectoryCsv(const engine::Trajectory& trajectory) {
  std::string out;
  for (const engine::TrajectoryColumn& column : trajectory.columns) {
    // Relies on the first label not being empty; the rows test c instead, since out already holds
    // the header.
    if (!out.empty()) out += ',';
    out += column.label;
  }
  out += '\n';
  const std::size_t rows = trajectory.rows();
  // Sixteen characters a field is only an estimate: 1000 rows of 8 columns reserve 128000 more,
  // and longer text still grows the string.
  out.reserve(out.size() + rows * 16 * trajectory.columns.size());
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t c = 0; c < trajectory.columns.size(); ++c) {
      if (c > 0) out += ',';
      const engine::TrajectoryColumn& column = trajectory.columns[c];
      const double value = trajectory.values[c][row];
      switch (column.kind) {
        case engine::ColumnKind::Integer:
          // NaN has no defined integer conversion. The comma is already written, so later fields
          // keep their columns.
          if (!std::isnan(value)) out += std::to_string(static_cast<long long>(value));
          break;
        case engine::ColumnKind::Flag:
          out += value != 0 ? "true" : "false";
          break;
        case engine::ColumnKind::Number:
          if (column.precision == engine::Precision::Float) {
            // Narrowing first gives 0.0011 rather than 0.0010999999940395355.
            platform::appendShortestText(out, static_cast<float>(value));
          } else {
            platform::appendShortestText(out, value);
          }
          break;
      }
    }
    out += '\n';
  }
  return out;
}

JsonValue trajectoryJson(const engine::Trajectory& trajectory) {
  JsonValue rows = JsonValue::array();
  try {
    for (std::size_t row = 0; row < trajectory.rows(); ++row) {
      JsonValue object = JsonValue::object();
      for (std::size_t c = 0; c < trajectory.columns.size(); ++c) {
        const engine::TrajectoryColumn& column = trajectory.columns[c];
        const double value = trajectory.values[c][row];
        JsonValue& member = object[std::string(column.name)];
        // Tested before the kind, so the integer cast below never sees NaN or infinity.
        if (!std::isfinite(value)) {
          member = nullptr;
        } else if (column.kind == engine::ColumnKind::Flag) {
          member = value != 0;
        } else if (column.kind == engine::ColumnKind::Integer) {
          member = static_cast<std::int64_t>(value);
        } else {
          member = value;
        }
      }
      rows.push_back(std::move(object));
    }
  } catch (...) {
    engine::releaseJson(rows);  // (out of memory: its destructor would allocate)
    throw;
  }
  return rows;
}

}  // namespace crtbeam::reports
