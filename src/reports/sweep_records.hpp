// The records of a sweep, one per point: the varied values, the outcome, the model's figures
// and the warnings, as CSV rows under a header line with units and as JSON objects. The columns
// are those of the model's figure table; each number is written as the shortest text that
// reads back as the same number in its precision (a float of the classic model as a float).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/model.hpp"
#include "reports/json_value.hpp"

namespace crtbeam::reports {

struct VariedQuantity {
  std::string_view name;  // "lens", "U2", ...
  std::string_view unit;  // empty when it has none
  engine::Precision precision = engine::Precision::Double;
};

// The report of an outcome on one line: its lines joined by a space, without the line breaks
// around it.
std::string reportOnOneLine(std::string_view report);

// The header line: the varied quantities, then status, outcome, step, report, the model's
// figures and warnings, each with its unit in brackets where it has one.
void appendCsvHeader(std::string& out, const engine::Model& model,
                     std::span<const VariedQuantity> varied);

// One row: the figures are empty when the calculation did not complete (or a figure does not
// apply); the warnings are kind:pass:Z:value (kind:Z:value where the model has no passes;
// kind:INPUT:Z:value for a warning of an input), separated by ';'.
void appendCsvRow(std::string& out, const engine::Model& model,
                  std::span<const VariedQuantity> varied, std::span<const double> variedValues,
                  const engine::Evaluation& evaluation);

// The same record as an object: the varied quantities by name, the figures null when the
// calculation did not complete, the report exact, the warnings as objects of kind, pass, Z
// and value. Its text: jsonText in the model's precision.
JsonValue jsonRecord(const engine::Model& model, std::span<const VariedQuantity> varied,
                     std::span<const double> variedValues, const engine::Evaluation& evaluation);

// The text of that record (exactly jsonText of jsonRecord in the model's precision), appended
// to out without building the value: a sweep writes millions of them, and holds no JSON value
// that could need memory to be given back.
void appendJsonRecord(std::string& out, const engine::Model& model,
                      std::span<const VariedQuantity> varied, std::span<const double> variedValues,
                      const engine::Evaluation& evaluation);

}  // namespace crtbeam::reports
