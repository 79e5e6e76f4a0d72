// The records of a sweep, one per point: the varied values, the outcome, the figures and the
// warnings, as CSV rows under a header line with units and as JSON objects. Floats are written
// as the shortest text that reads back as the same float.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/classic/batch.hpp"
#include "reports/json_value.hpp"

namespace crtbeam::reports {


struct VariedQuantity {
  std::string_view name;  // "lens", "U2", ...
  std::string_view unit;  // empty when it has none
};

// The report of an outcome on one line: its lines joined by a space, without the line breaks
// around it.
std::string reportOnOneLine(std::string_view report);

// The header line: the varied quantities, then status, outcome, step, report, lensZ, screenZ,
// throw, minRadius, beta, lensPower, NI, Rk, Ra, firstPassConverged, secondPassConverged,
// warnings, each with its unit in brackets where it has one.
void appendCsvHeader(std::string& out, std::span<const VariedQuantity> varied);

// One row: the figures are empty and the flags empty when the calculation did not complete;
// the warnings are kind:pass:Z:value, separated by ';'.
void appendCsvRow(std::string& out, std::span<const float> variedValues,
                  const classic::PointResult& result);

// The same record as an object: the varied quantities by name, the figures null when the
// calculation did not complete, the report exact, the warnings as objects of kind, pass, Z
// and value.
JsonValue jsonRecord(std::span<const VariedQuantity> varied, std::span<const float> variedValues,
                const classic::PointResult& result);

}  // namespace crtbeam::reports
