/*
 * Writes an evaluated point of a sweep as a CSV row or as JSON, and the header that stands above
 * the rows. The row follows the header field by field, so the two functions must change together
 * and be given the same model and varied quantities. JSON has two routes to one text: one builds a
 * value, the other appends straight to the caller's string, so a member added to one must be added
 * to the other. No state is kept between calls.
 */
#include "reports/sweep_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "platform/float_text.hpp"

namespace crtbeam::reports {

namespace {

using engine::FigureKind;
using engine::Precision;

// The narrowing to float decides the digits: 0.0011 held as a float and widened is
// 0.0010999999940395355, which the double overload would print in full, while the float overload
// gives 0.0011. Infinities and NaN are spelled out before that.
void appendNumber(std::string& out, double value, Precision precision) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    return;
  }
  if (precision == Precision::Float) {
    platform::appendShortestText(out, static_cast<float>(value));
  } else {
    platform::appendShortestText(out, value);
  }
}

// Name and unit go out unquoted, so neither may hold a comma, a quote or a line break. A quantity
// lens in m becomes "lens [m]".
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
    // An inner quote is doubled, as CSV readers expect: a "b", c becomes "a ""b"", c".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string reportOnOneLine(std::string_view report) {
  std::string line;
  std::size_t start = 0;
  // The bound includes size() itself, where the last piece is empty and is skipped; the next start
  // is then size() + 1 and ends the loop. Empty pieces add no space, so "\nA\n\nB\n" gives "A B".
  // A '\r' is not a separator here and stays in the text.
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

void appendCsvHeader(std::string& out, const engine::Model& model,
                     std::span<const VariedQuantity> varied) {
  for (const VariedQuantity& quantity : varied) {
    appendColumnName(out, quantity.name, quantity.unit);
    out += ',';
  }
  out += "status,outcome,step,report";
  for (const engine::FigureSpec& figure : model.figures()) {
    out += ',';
    appendColumnName(out, figure.name, figure.unit);
  }
  out += ",warnings\n";
}

void appendCsvRow(std::string& out, const engine::Model& model,
                  std::span<const VariedQuantity> varied, std::span<const double> variedValues,
                  const engine::Evaluation& evaluation) {
  // The values set the number of fields, and the precision falls back to Double for a value
  // without a quantity. The row lines up with the header only when both spans have the same
  // length.
  for (std::size_t k = 0; k < variedValues.size(); ++k) {
    appendNumber(out, variedValues[k], k < varied.size() ? varied[k].precision : Precision::Double);
    out += ',';
  }
  const engine::Outcome& outcome = evaluation.outcome;
  out += std::to_string(outcome.status);
  out += ',';
  out += outcome.kind;
  out += ',';
  out += outcome.step;
  out += ',';
  appendCsvText(out, reportOnOneLine(outcome.report));
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    out += ',';
    const std::optional<double> value = evaluation.figure(k);
    // The comma is already written, so a missing figure leaves an empty field and the later
    // columns keep their places.
    if (!value) continue;
    if (figures[k].kind == FigureKind::Flag) {
      out += *value != 0 ? "true" : "false";
    } else {
      appendNumber(out, *value, figures[k].precision);
    }
  }
  out += ',';
  bool first = true;
  for (const engine::Warning& warning : evaluation.warnings.items()) {
    if (!first) out += ';';
    first = false;
    out += warning.kind;
    out += ':';
    // a warning of an input names it where the others name their pass
    if (warning.input >= 0 && static_cast<std::size_t>(warning.input) < model.inputs().size()) {
      out += model.inputs()[static_cast<std::size_t>(warning.input)].name;
      out += ':';
    } else if (warning.pass != 0) {
      out += std::to_string(warning.pass);
      out += ':';
    }
    appendNumber(out, warning.Z, model.precision());
    out += ':';
    appendNumber(out, warning.value, model.precision());
  }
  out += '\n';
}

// Numbers go in as doubles and get their digits when the value is turned into text. Assignment by
// name means that a figure named like a varied quantity replaces it, and the order of these
// assignments decides which one stays.
JsonValue jsonRecord(const engine::Model& model, std::span<const VariedQuantity> varied,
                     std::span<const double> variedValues, const engine::Evaluation& evaluation) {
  JsonValue record = JsonValue::object();
  for (std::size_t k = 0; k < varied.size() && k < variedValues.size(); ++k) {
    record[std::string(varied[k].name)] = variedValues[k];
  }
  const engine::Outcome& outcome = evaluation.outcome;
  record["status"] = outcome.status;
  record["outcome"] = outcome.kind;
  record["step"] = outcome.step;
  record["report"] = outcome.report;
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    record[std::string(figures[k].name)] = engine::figureJson(figures[k], evaluation.figure(k));
  }
  JsonValue warnings = JsonValue::array();
  for (const engine::Warning& warning : evaluation.warnings.items()) {
    warnings.push_back(warningJson(warning, model));
  }
  record["warnings"] = std::move(warnings);
  return record;
}

namespace {

// A JSON text: as it stands between quotes when it is printable ASCII without a quote or a
// backslash, else as the JSON library escapes it.
void appendJsonText(std::string& out, std::string_view text) {
  // Bytes of 0x80 and above fail this test whether char is signed (they are negative) or unsigned
  // (they exceed 0x7f), so non-ASCII text goes to the library.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += engine::jsonText(JsonValue(std::string(text)), engine::Precision::Double);
  }
}

}  // namespace

void appendJsonRecord(std::string& out, const engine::Model& model,
                      std::span<const VariedQuantity> varied, std::span<const double> variedValues,
                      const engine::Evaluation& evaluation) {
  // The members in name order, as the JSON value keeps them; a later member of one name takes
  // the place of an earlier, as assignment to the value does.
  enum class What : std::uint8_t { Varied, Status, Outcome, Step, Report, Figure, Warnings };
  struct Member {
    std::string_view name;
    What what;
    std::size_t index;
  };
  // When the array is full, add drops a new name without a word, and the text would then differ
  // from jsonRecord's. The varied quantities, the five fixed members and the figures must together
  // fit in it.
  std::array<Member, 2 * engine::kMaxFigures + 16> members{};
  std::size_t count = 0;
  // A repeated name reuses its slot, so names stay distinct and count does not grow. The calls
  // below must keep the order of the assignments in jsonRecord, or another member would win.
  const auto add = [&](std::string_view name, What what, std::size_t index) {
    for (std::size_t k = 0; k < count; ++k) {
      if (members[k].name == name) {
        members[k] = {name, what, index};
        return;
      }
    }
    if (count < members.size()) members[count++] = {name, what, index};
  };
  for (std::size_t k = 0; k < varied.size() && k < variedValues.size(); ++k) {
    add(varied[k].name, What::Varied, k);
  }
  add("status", What::Status, 0);
  add("outcome", What::Outcome, 0);
  add("step", What::Step, 0);
  add("report", What::Report, 0);
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) add(figures[k].name, What::Figure, k);
  add("warnings", What::Warnings, 0);
  // Only the filled part is sorted, as the unused slots have empty names and would come first.
  // Equal names cannot occur, so an unstable sort gives one fixed order.
  std::sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(count),
            [](const Member& a, const Member& b) { return a.name < b.name; });

  const Precision precision = model.precision();
  const engine::Outcome& outcome = evaluation.outcome;
  out += '{';
  for (std::size_t m = 0; m < count; ++m) {
    if (m > 0) out += ',';
    appendJsonText(out, members[m].name);
    out += ':';
    const std::size_t k = members[m].index;
    switch (members[m].what) {
      case What::Varied:
        // The model's precision is used here, not the quantity's own as in the CSV row, because
        // jsonText applies one precision to the whole record.
        engine::appendJsonNumber(out, variedValues[k], precision);
        break;
      case What::Status:
        out += std::to_string(outcome.status);
        break;
      case What::Outcome:
        appendJsonText(out, outcome.kind);
        break;
      case What::Step:
        appendJsonText(out, outcome.step);
        break;
      case What::Report:
        appendJsonText(out, outcome.report);
        break;
      case What::Figure: {
        const std::optional<double> value = evaluation.figure(k);
        if (!value) {
          out += "null";
        } else if (figures[k].kind == FigureKind::Flag) {
          out += *value != 0 ? "true" : "false";
        } else {
          engine::appendJsonNumber(out, *value, precision);
        }
        break;
      }
      case What::Warnings: {
        out += '[';
        bool first = true;
        for (const engine::Warning& warning : evaluation.warnings.items()) {
          if (!first) out += ',';
          first = false;
          // "Z", "input", "kind", "pass", "value": in name order
          out += "{\"Z\":";
          engine::appendJsonNumber(out, warning.Z, precision);
          if (warning.input >= 0 && static_cast<std::size_t>(warning.input) < model.inputs().size()) {
            out += ",\"input\":";
            appendJsonText(out, model.inputs()[static_cast<std::size_t>(warning.input)].name);
          }
          out += ",\"kind\":";
          appendJsonText(out, warning.kind);
          if (warning.pass != 0) {
            out += ",\"pass\":";
            out += std::to_string(warning.pass);
          }
          out += ",\"value\":";
          engine::appendJsonNumber(out, warning.value, precision);
          out += '}';
        }
        out += ']';
        break;
      }
    }
  }
  out += '}';
}

}  // namespace crtbeam::reports
