// A model's trajectory as data for other programs: a CSV table with units in its header, and
// the same rows as a JSON array of objects, one member per column. Each number is written as
// the shortest text that reads back as the same number in its column's precision.
#pragma once

#include <string>

#include "engine/model.hpp"
#include "reports/json_value.hpp"

namespace crtbeam::reports {

// The header (the columns' labels), then one line per row. An integer that is not a number is
// an empty field, a flag is true or false.
std::string trajectoryCsv(const engine::Trajectory& trajectory);

// [{"Z": 0, ...}, ...]: a value that is no finite number is null.
JsonValue trajectoryJson(const engine::Trajectory& trajectory);

}  // namespace crtbeam::reports
