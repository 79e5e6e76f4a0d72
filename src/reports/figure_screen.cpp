/*
 * Turns an evaluation into screen text: numeric figures are scaled to their reading unit, rounded
 * by designerNumber and set in aligned columns, followed by the warnings. The model's figure table
 * gives the order, and its index k is also the key to the evaluation's values. Widths are counted
 * in columns rather than bytes where a unit may hold "µ".
 */
#include "reports/figure_screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace crtbeam::reports {

namespace {

// A value in the model's unit times factor is the value in unit. For an unconverted figure the
// view borrows the spec's own text, so it must not outlive the spec.
struct ShownUnit {
  std::string_view unit;
  double factor;
};

// The unit a figure is read in: the spot in µm, other lengths in mm, angles in mrad.
ShownUnit shownUnit(const engine::Model& model, const engine::FigureSpec& figure) {
  if (figure.unit == "m") {
    return figure.name == model.roles().spot ? ShownUnit{"µm", 1e6} : ShownUnit{"mm", 1e3};
  }
  if (figure.unit == "rad") return {"mrad", 1e3};
  return {figure.unit, 1};
}

// Columns of text: "µ" takes two bytes and one column.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the top bits 10, so skipping them counts characters: "µm" is
  // three bytes and two columns.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string padded(std::string text, std::size_t width) {
  const std::size_t used = columns(text);
  if (used < width) text.append(width - used, ' ');
  return text;
}

}  // namespace

std::string designerNumber(double value) {
  char text[32];
  if (!std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }
  // Zero leaves before the logarithm, which would be minus infinity and has no int value.
  if (value == 0) return "0";
  int decade = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // a value that rounds up to the next decade (99.996) has its digits counted there
  if (std::fabs(value) >= std::pow(10.0, decade + 1) - 0.5 * std::pow(10.0, decade - 3)) ++decade;
  // Decades -3 to 5 print plainly with 3 - decade decimals: 0.8838 has decade -1 and gets four,
  // 99.996 was moved to decade 2 and gives "100.0". From decade 3 on no decimals are left, so
  // 123456 keeps all six digits.
  if (decade < -3 || decade > 5) {
    std::snprintf(text, sizeof text, "%.3E", value);
  } else {
    std::snprintf(text, sizeof text, "%.*f", decade >= 3 ? 0 : 3 - decade, value);
  }
  return text;
}

std::string figureScreen(const engine::Model& model, const engine::Evaluation& evaluation,
                         std::span<const FigureEstimate> estimates) {
  std::string out;
  const auto figures = model.figures();
  std::size_t nameWidth = 0;
  for (const engine::FigureSpec& figure : figures) {
    if (figure.kind == engine::FigureKind::Number) nameWidth = std::max(nameWidth, figure.name.size());
  }
  bool any = false;
  for (std::size_t k = 0; k < figures.size(); ++k) {
    const engine::FigureSpec& figure = figures[k];
    const std::optional<double> value = evaluation.figure(k);
    // a flag says what the warnings say in words
    if (figure.kind != engine::FigureKind::Number || !value) continue;
    if (!any) out += "Figures:\n";
    any = true;
    const ShownUnit unit = shownUnit(model, figure);
    std::string line = "  " + padded(std::string(figure.name), nameWidth + 2);
    const std::string number = designerNumber(*value * unit.factor);
    // Right-justifies the number in nine columns; the size test keeps the unsigned subtraction
    // from wrapping when the text is longer.
    line += std::string(number.size() < 9 ? 9 - number.size() : 0, ' ') + number + " ";
    for (const FigureEstimate& estimate : estimates) {
      if (estimate.figure != figure.name) continue;
      // The unit fills seven columns, so the estimates line up whether it is "mm" or "mrad". The
      // estimate takes the figure's factor and must therefore come in the same model unit.
      line = padded(line + std::string(unit.unit), columns(line) + 7) + "first estimate " +
             designerNumber(estimate.value * unit.factor) + " " + std::string(unit.unit);
      out += line + "\n";
      // An empty line tells the test after the loop that this figure's row is already out.
      line.clear();
    }
    if (!line.empty()) out += line + std::string(unit.unit) + "\n";
  }
  if (!evaluation.warnings.empty()) {
    out += any ? "\nDesign warnings:\n" : "Design warnings:\n";
    for (const engine::Warning& warning : evaluation.warnings.items()) {
      out += "  " + model.describeWarning(warning) + "\n";
    }
  }
  return out;
}

}  // namespace crtbeam::reports
