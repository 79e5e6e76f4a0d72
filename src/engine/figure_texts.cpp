/*
 * Turns a model's evaluation into aligned lines of text. Figure values pass through quantityText,
 * which picks the designer's units or SI; figureText handles flags and missing values before it,
 * and line sets the columns. The reports walk the model's tables by index, so figure k of the
 * table must be value k of the evaluation. The spot budget instead finds its terms by name and is
 * left out where one has no value.
 */
#include "engine/figure_texts.hpp"

#include <cmath>
#include <cstdio>

namespace crtbeam::engine {

namespace {

// "name   value" with the value in a column; the meaning after it when given.
std::string line(std::string_view indent, std::string_view name, const std::string& value,
                 std::string_view meaning = {}, std::size_t nameWidth = 28) {
  std::string out(indent);
  out += name;
  // At least one blank parts name and value: "spot" gets 24 blanks in a column of 28, while a name
  // of 28 characters or more gets one and pushes its value to the right.
  out.append(name.size() < nameWidth ? nameWidth - name.size() : 1, ' ');
  out += value;
  if (!meaning.empty()) {
    // the column counts characters, not bytes (µ is two)
    std::size_t width = 0;
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so "6.5 µm" is 7 bytes
    // but 6 wide and gets 10 blanks.
    for (const unsigned char c : value) width += (c & 0xC0) != 0x80;
    out.append(width < 16 ? 16 - width : 1, ' ');
    out += meaning;
  }
  out += '\n';
  return out;
}

// A name the model does not have and a figure without a value both come back empty, so callers
// need one test for either.
std::optional<double> figureNamed(const Model& model, const Evaluation& evaluation,
                                  std::string_view name) {
  const auto index = findFigure(model, name);
  if (!index) return std::nullopt;
  return evaluation.figure(*index);
}

}  // namespace

std::string quantityText(double value, std::string_view unit, Precision precision, bool si) {
  if (!si) return designerText(value, unit);
  if (!std::isfinite(value)) return "none";
  // Negative zero equals zero, so it is replaced by 0.0 here and no sign is printed before a zero.
  const std::string number = numberText(precision, value == 0 ? 0.0 : value);
  // A unit of "-" is treated like an empty one: the number stands alone.
  return unit.empty() || unit == "-" ? number : number + " " + std::string(unit);
}

std::string figureText(const FigureSpec& figure, std::optional<double> value, bool si) {
  if (!value) return "none";
  if (figure.kind == FigureKind::Flag) return *value != 0 ? "yes" : "no";
  return quantityText(*value, figure.unit, figure.precision, si);
}

std::string figureLines(const Model& model, const Evaluation& evaluation, bool meanings,
                        bool si) {
  std::string out;
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    out += line(meanings ? "  " : "", figures[k].name,
                figureText(figures[k], evaluation.figure(k), si),
                meanings ? figures[k].meaning : std::string_view{});
  }
  return out;
}

std::string figureScreen(const Model& model, const Evaluation& evaluation,
                         std::span<const FigureEstimate> estimates, bool si) {
  std::string out;
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    // beside is a view into estimateText, so that text is declared outside the inner loop and
    // lives until line has copied it. With two estimates of the same name the later one is shown.
    std::string_view beside;
    std::string estimateText;
    for (const FigureEstimate& estimate : estimates) {
      if (estimate.figure != figures[k].name) continue;
      estimateText = "first estimate " +
                     quantityText(estimate.value, figures[k].unit, figures[k].precision, si);
      beside = estimateText;
    }
    out += line("", figures[k].name, figureText(figures[k], evaluation.figure(k), si), beside);
  }
  if (const std::string budget = spotBudgetLines(model, evaluation, si); !budget.empty()) {
    out += "\n" + budget;
  }
  return out;
}

std::string spotBudgetLines(const Model& model, const Evaluation& evaluation, bool si) {
  const auto spot = figureNamed(model, evaluation, "spot");
  const auto envelope = figureNamed(model, evaluation, "spotEnvelope");
  const auto spherical = figureNamed(model, evaluation, "spotSpherical");
  const auto chromatic = figureNamed(model, evaluation, "spotChromatic");
  const auto planeZ = figureNamed(model, evaluation, "spotPlaneZ");
  const auto atImage = figureNamed(model, evaluation, "spotAtImage");
  const auto screenZ = figureNamed(model, evaluation, "screenZ");
  // One missing term drops the whole budget; screenZ is not tested, as it only adds to the
  // heading.
  if (!spot || !envelope || !spherical || !chromatic || !planeZ || !atImage) return {};
  const auto length = [&](double value) { return quantityText(value, "m", Precision::Double, si); };
  const std::string plane = std::string(*atImage != 0 ? "at the column's image" : "on the screen") +
                            ", Z = " + length(*planeZ);
  std::string out = "spot budget";
  if (screenZ) out += " on the screen at Z = " + length(*screenZ);
  out += ":\n";
  constexpr std::size_t kWidth = 12;
  out += line("  ", "envelope", length(*envelope),
              "the envelope's edge radius on the screen", kWidth);
  out += line("  ", "spherical", length(*spherical), plane, kWidth);
  out += line("  ", "chromatic", length(*chromatic), plane, kWidth);
  out += line("  ", "spot", length(*spot), "the three in quadrature", kWidth);
  return out;
}

std::string plainReport(const Design& design, const Evaluation& evaluation) {
  const Model& model = design.model();
  std::string out = "crtbeam: " + std::string(model.title()) + ", the magnetic lens at Z = " +
                    designerText(design.lens(), kLensUnit) + "\n\ninputs\n";
  const auto inputs = model.inputs();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const InputSpec& input = inputs[k];
    const double value = design.value(k);
    // Choices and automatic values are shown as words without a unit; other numbers keep the
    // input's own precision and unit, as the design holds them, rather than being scaled for
    // reading.
    std::string text = input.isChoice() || isAutomatic(value)
                           ? inputText(input, value)
                           : numberText(input.precision, value) +
                                 (input.unit.empty() ? "" : " " + std::string(input.unit));
    std::string meaning(input.meaning);
    if (isAutomatic(value)) meaning += " (" + std::string(input.automatic) + ")";
    out += line("  ", input.name, text, meaning);
  }
  // A failed calculation gives its message, or its kind when the message is empty, in place of the
  // figures; the warnings follow in both cases.
  if (!evaluation.outcome.ok()) {
    out += "\nthe column could not be computed: ";
    out += evaluation.outcome.message.empty() ? std::string(evaluation.outcome.kind)
                                              : evaluation.outcome.message;
    out += "\n";
  } else {
    out += "\nfigures\n" + figureLines(model, evaluation, true);
    if (const std::string budget = spotBudgetLines(model, evaluation); !budget.empty()) {
      out += "\n" + budget;
    }
  }
  out += "\ndesign warnings\n";
  if (evaluation.warnings.empty()) out += "  none\n";
  for (const Warning& warning : evaluation.warnings.items()) {
    out += "  " + model.describeWarning(warning) + "\n";
  }
  return out;
}

}  // namespace crtbeam::engine
