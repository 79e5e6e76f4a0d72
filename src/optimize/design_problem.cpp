#include "optimize/design_problem.hpp"

#include <cmath>

#include "platform/float_text.hpp"

namespace crtbeam::optimize {

namespace {

struct ParameterUnit {
  std::string_view name;
  std::string_view unit;
};
constexpr ParameterUnit kParameterUnits[] = {
    {"lens", "m"}, {"j", "A/m2"},    {"R0", "m"}, {"Ua", "V"}, {"RkRa", ""},
    {"TK", "K"},   {"Z0", "m"},      {"Rc", "m"}, {"S", "m"},  {"U2", "V"},
    {"Rx", "m"},   {"Lscreen", "m"}, {"Rm", "m"},
};

std::string_view unitOf(std::string_view name) {
  for (const auto& entry : kParameterUnits) {
    if (entry.name == name) return entry.unit;
  }
  return {};
}

}  // namespace

std::string_view figureName(Figure figure) {
  for (const auto& entry : kFigureNames) {
    if (entry.figure == figure) return entry.name;
  }
  return {};
}

std::string_view figureUnit(Figure figure) {
  for (const auto& entry : kFigureNames) {
    if (entry.figure == figure) return entry.unit;
  }
  return {};
}

float figureValue(const classic::Figures& figures, Figure figure) {
  switch (figure) {
    case Figure::minRadius:
      return figures.minRadius;
    case Figure::throwDistance:
      return figures.throwDistance;
    case Figure::screenZ:
      return figures.screenZ;
    case Figure::lensZ:
      return figures.lensZ;
    case Figure::beta:
      return figures.beta;
    case Figure::lensPower:
      return figures.lensPower;
    case Figure::NI:
      return figures.NI;
    case Figure::Rk:
      return figures.Rk;
    case Figure::Ra:
      return figures.Ra;
  }
  return 0;
}

std::optional<Parameter> findParameter(std::string_view name) {
  if (name == "lens") return Parameter{"lens", nullptr, "m"};
  for (const auto& candidate : physics::kInputParameterNames) {
    if (candidate.name == name) return Parameter{candidate.name, candidate.field, unitOf(name)};
  }
  return std::nullopt;
}

float Design::value(const Parameter& parameter) const {
  return parameter.field ? inputs.*(parameter.field) : lens;
}

void Design::set(const Parameter& parameter, float value) {
  if (parameter.field) {
    inputs.*(parameter.field) = value;
  } else {
    lens = value;
  }
}

double Reference::value(const Design& design) const {
  if (const float* number = std::get_if<float>(&source)) return *number;
  return design.value(std::get<Parameter>(source));
}

std::string Reference::text() const {
  if (const float* number = std::get_if<float>(&source)) return platform::shortestText(*number);
  return std::string(std::get<Parameter>(source).name);
}

std::string Constraint::text() const {
  const char* relationText = relation == Relation::Equal    ? "="
                             : relation == Relation::AtMost ? "<="
                                                            : ">=";
  return std::string(figureName(figure)) + relationText + reference.text();
}

}  // namespace crtbeam::optimize
