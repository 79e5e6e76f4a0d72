// An inverse-design problem over the column: which parameters vary within which bounds, which
// figure is minimised or maximised, which targets and requirements a design must meet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/classic/calculation.hpp"
#include "engine/classic/physics/input_parameters.hpp"

namespace crtbeam::optimize {

// The figures a design is judged by.
enum class Figure { minRadius, throwDistance, screenZ, lensZ, beta, lensPower, NI, Rk, Ra };

struct FigureName {
  std::string_view name;  // as typed: "minRadius", "throw", ...
  std::string_view unit;  // "m", "rad", "1/m", "A"
  Figure figure;
};
inline constexpr FigureName kFigureNames[] = {
    {"minRadius", "m", Figure::minRadius},
    {"throw", "m", Figure::throwDistance},
    {"screenZ", "m", Figure::screenZ},
    {"lensZ", "m", Figure::lensZ},
    {"beta", "rad", Figure::beta},
    {"lensPower", "1/m", Figure::lensPower},
    {"NI", "A", Figure::NI},
    {"Rk", "m", Figure::Rk},
    {"Ra", "m", Figure::Ra},
};

std::string_view figureName(Figure figure);
std::string_view figureUnit(Figure figure);
float figureValue(const classic::Figures& figures, Figure figure);

// A parameter of the design: the lens position or one of the twelve inputs.
struct Parameter {
  std::string_view name;                             // "lens", "Rx", ...
  float physics::InputParameters::*field = nullptr;  // null for the lens
  std::string_view unit;
};
std::optional<Parameter> findParameter(std::string_view name);

// The lens position of a design that does not name one: that of the worked run, behind the
// field of the immersion lens.
inline constexpr float kDefaultLens = 0.1f;

// The inputs and lens position of one design.
struct Design {
  physics::InputParameters inputs;
  float lens = kDefaultLens;
  float value(const Parameter& parameter) const;
  void set(const Parameter& parameter, float value);
};

struct Variable {
  Parameter parameter;
  float from = 0, to = 0;
};

// The value a figure is compared with: a number or an input parameter of the design (for
// example the design's own Lscreen).
struct Reference {
  std::variant<float, Parameter> source;
  double value(const Design& design) const;
  std::string text() const;  // "0.21" or "Lscreen"
};

enum class Relation { Equal, AtMost, AtLeast };

// A target (Equal, met within the relative tolerance) or a requirement (AtMost, AtLeast).
struct Constraint {
  Figure figure;
  Relation relation;
  Reference reference;
  std::string text() const;  // "throw=Lscreen", "minRadius<=8e-06"
};

enum class Sense { Minimize, Maximize };
struct Objective {
  Figure figure;
  Sense sense;
};

struct DesignProblem {
  Design base;  // the fixed inputs and, when it does not vary, the lens
  std::vector<Variable> variables;
  std::optional<Objective> objective;
  std::vector<Constraint> constraints;
  double tolerance = 1e-3;  // relative tolerance of the targets
  int gridPoints = 0;       // points per variable on the coarse grid; 0: by dimension
  int jobs = 1;
};

}  // namespace crtbeam::optimize
