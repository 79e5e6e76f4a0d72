#include "reports/sweep_records.hpp"

#include <cmath>

#include "platform/float_text.hpp"

namespace crtbeam::reports {

namespace {

struct FigureColumn {
  std::string_view name, unit;
  float classic::Figures::*field;
};

constexpr FigureColumn kFigureColumns[] = {
    {"lensZ", "m", &classic::Figures::lensZ},
    {"screenZ", "m", &classic::Figures::screenZ},
    {"throw", "m", &classic::Figures::throwDistance},
    {"minRadius", "m", &classic::Figures::minRadius},
    {"beta", "rad", &classic::Figures::beta},
    {"lensPower", "1/m", &classic::Figures::lensPower},
    {"NI", "A", &classic::Figures::NI},
    {"Rk", "m", &classic::Figures::Rk},
    {"Ra", "m", &classic::Figures::Ra},
};

void appendFloat(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    return;
  }
  platform::appendShortestText(out, value);
}

void appendColumnName(std::string& out, std::string_view name, std::string_view unit) {
  out += name;
  if (!unit.empty()) out.append(" [").append(unit).append("]");
}

// A field quoted when it holds a comma, a quote or a line break.
void appendCsvText(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string reportOnOneLine(std::string_view report) {
  std::string line;
  std::size_t start = 0;
  while (start <= report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    const std::string_view piece = report.substr(start, end - start);
    if (!piece.empty()) {
      if (!line.empty()) line += ' ';
      line += piece;
    }
    start = end + 1;
  }
  return line;
}

void appendCsvHeader(std::string& out, std::span<const VariedQuantity> varied) {
  for (const VariedQuantity& quantity : varied) {
    appendColumnName(out, quantity.name, quantity.unit);
    out += ',';
  }
  out += "status,outcome,step,report";
  for (const FigureColumn& column : kFigureColumns) {
    out += ',';
    appendColumnName(out, column.name, column.unit);
  }
  out += ",firstPassConverged,secondPassConverged,warnings\n";
}

void appendCsvRow(std::string& out, std::span<const float> variedValues,
                  const classic::PointResult& result) {
  for (const float value : variedValues) {
    appendFloat(out, value);
    out += ',';
  }
  const classic::Outcome& outcome = result.outcome;
  out += std::to_string(outcome.status);
  out += ',';
  out += classic::outcomeName(outcome.kind);
  out += ',';
  out += classic::stepName(outcome.step);
  out += ',';
  appendCsvText(out, reportOnOneLine(outcome.report()));
  const bool complete = outcome.ok();
  for (const FigureColumn& column : kFigureColumns) {
    out += ',';
    if (complete) appendFloat(out, result.figures.*(column.field));
  }
  out += ',';
  if (complete) out += result.figures.firstPassConverged ? "true" : "false";
  out += ',';
  if (complete) out += result.figures.secondPassConverged ? "true" : "false";
  out += ',';
  bool first = true;
  for (const classic::Warning& warning : result.warnings.items()) {
    if (!first) out += ';';
    first = false;
    out += classic::warningName(warning.kind);
    out += ':';
    out += std::to_string(warning.pass);
    out += ':';
    appendFloat(out, warning.Z);
    out += ':';
    appendFloat(out, warning.value);
  }
  out += '\n';
}

JsonValue jsonRecord(std::span<const VariedQuantity> varied, std::span<const float> variedValues,
                const classic::PointResult& result) {
  JsonValue record = JsonValue::object();
  for (std::size_t k = 0; k < varied.size() && k < variedValues.size(); ++k) {
    record[std::string(varied[k].name)] = variedValues[k];
  }
  const classic::Outcome& outcome = result.outcome;
  record["status"] = outcome.status;
  record["outcome"] = classic::outcomeName(outcome.kind);
  record["step"] = classic::stepName(outcome.step);
  record["report"] = std::string(outcome.report());
  const bool complete = outcome.ok();
  for (const FigureColumn& column : kFigureColumns) {
    record[std::string(column.name)] =
        complete ? JsonValue(result.figures.*(column.field)) : JsonValue(nullptr);
  }
  record["firstPassConverged"] = complete ? JsonValue(result.figures.firstPassConverged) : JsonValue(nullptr);
  record["secondPassConverged"] = complete ? JsonValue(result.figures.secondPassConverged) : JsonValue(nullptr);
  JsonValue warnings = JsonValue::array();
  for (const classic::Warning& warning : result.warnings.items()) {
    warnings.push_back(warningJson(warning));
  }
  record["warnings"] = std::move(warnings);
  return record;
}

}  // namespace crtbeam::reports
