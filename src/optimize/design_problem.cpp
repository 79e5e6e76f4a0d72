/*
 * Turns typed names into entries of a model's figure and input tables, then reads and writes
 * designs through them. A lookup returns nullopt for a name it cannot use; otherwise the entry
 * carries its table index, so later access needs no second search by name. A parameter without an
 * index means the lens, and reading and setting values both depend on that.
 */
#include "optimize/design_problem.hpp"

#include <cmath>

namespace crtbeam::optimize {

std::optional<Figure> findNumberFigure(const engine::Model& model, std::string_view name) {
  const std::optional<std::size_t> index = engine::findFigure(model, name);
  if (!index) return std::nullopt;
  const engine::FigureSpec& spec = model.figures()[*index];
  // A figure that exists but is not a number is reported just like an unknown name.
  if (spec.kind != engine::FigureKind::Number) return std::nullopt;
  return Figure{*index, spec.name, spec.unit};
}

std::vector<Figure> numberFigures(const engine::Model& model) {
  std::vector<Figure> figures;
  for (const engine::FigureSpec& spec : model.figures()) {
    // Filtering through the lookup by name keeps this list in step with what findNumberFigure
    // accepts.
    if (const auto figure = findNumberFigure(model, spec.name)) figures.push_back(*figure);
  }
  return figures;
}

std::optional<double> figureValue(const engine::Evaluation& evaluation, const Figure& figure) {
  return evaluation.figure(figure.index);
}

std::optional<Parameter> findParameter(const engine::Model& model, std::string_view name) {
  // Tested before the input table, so this name always means the lens. Its precision is the
  // model's own, and its empty key list sets no fixed values.
  if (name == "lens") {
    return Parameter{"lens", std::nullopt, engine::kLensUnit, model.precision(), {}};
  }
  const std::optional<std::size_t> input = engine::findInput(model, name);
  if (!input) return std::nullopt;
  const engine::InputSpec& spec = model.inputs()[*input];
  return Parameter{spec.name, input, spec.unit, spec.precision,
                   std::vector<double>(spec.keys.begin(), spec.keys.end())};
}

double valueOf(const Design& design, const Parameter& parameter) {
  return parameter.input ? design.value(*parameter.input) : design.lens();
}

void setValue(Design& design, const Parameter& parameter, double value) {
  if (parameter.input) {
    design.set(*parameter.input, value);
  } else {
    design.setLens(value);
  }
}

double Reference::value(const Design& design) const {
  // A plain number ignores the design; a parameter is read afresh from each design, so the limit
  // can move with it.
  if (const double* number = std::get_if<double>(&source)) return *number;
  return valueOf(design, std::get<Parameter>(source));
}

std::string Reference::text() const {
  if (const double* number = std::get_if<double>(&source)) {
    return engine::numberText(precision, *number);
  }
  return std::string(std::get<Parameter>(source).name);
}

std::string Constraint::text() const {
  const char* relationText = relation == Relation::Equal    ? "="
                             : relation == Relation::AtMost ? "<="
                                                            : ">=";
  return std::string(figure.name) + relationText + reference.text();
}

}  // namespace crtbeam::optimize
