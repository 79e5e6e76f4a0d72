// An inverse-design problem over a model of the column: which parameters vary within which
// bounds, which figure is minimised or maximised, which targets and requirements a design must
// meet. Parameters and figures are those of the model's tables.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model.hpp"
#include "engine/models.hpp"

namespace crtbeam::optimize {

using engine::Design;

// A figure of the model a design is judged by: its place in the model's figure table.
struct Figure {
  std::size_t index = 0;
  std::string_view name;  // as typed: "minRadius", "throw", ...
  std::string_view unit;
};
// The figure of that name, when the model has it and it is a number.
std::optional<Figure> findNumberFigure(const engine::Model& model, std::string_view name);
// Every figure of the model that a problem may aim at (the numbers of its table).
std::vector<Figure> numberFigures(const engine::Model& model);
// The figure's value in an evaluation; none when it does not apply or the evaluation did not
// complete.
std::optional<double> figureValue(const engine::Evaluation& evaluation, const Figure& figure);

// A parameter of the design: the lens position or one of the model's inputs.
struct Parameter {
  std::string_view name;             // "lens", "Rx", ...
  std::optional<std::size_t> input;  // its place in the model's input table; none for the lens
  std::string_view unit;
  engine::Precision precision = engine::Precision::Double;
  std::vector<double> keys;  // the only values it takes (Rk/Ra: the keys of the gun's table)
  // value rounded as the design keeps it
  double round(double value) const { return engine::roundTo(precision, value); }
};
std::optional<Parameter> findParameter(const engine::Model& model, std::string_view name);

double valueOf(const Design& design, const Parameter& parameter);
void setValue(Design& design, const Parameter& parameter, double value);

struct Variable {
  Parameter parameter;
  double from = 0, to = 0;
  int points = 0;  // the coarse grid's points along this parameter; 0: as the search chooses
};

// The value a figure is compared with: a number or an input parameter of the design (for
// example the design's own Lscreen).
struct Reference {
  std::variant<double, Parameter> source;
  engine::Precision precision = engine::Precision::Float;  // of a number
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
  Design base{engine::defaultModel()};  // the model, the fixed inputs and, when it does not
                                        // vary, the lens
  std::vector<Variable> variables;
  std::optional<Objective> objective;
  std::vector<Constraint> constraints;
  double tolerance = 1e-3;  // relative tolerance of the targets
  double toleranceAbs = 0;  // absolute tolerance of the targets (a target of 0 needs one);
                            // a target is met within the larger of the two
  int gridPoints = 0;       // points per variable on the coarse grid where the variable gives
                            // none; 0: by dimension
  int jobs = 1;
  // When given: once another thread sets it, the search ends at its next calculation by
  // throwing Stopped (Ctrl-C in the Python module).
  const std::atomic<bool>* stop = nullptr;
  // Past it the search ends the same way (a request's time limit in the server); none by
  // default.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  const engine::Model& model() const { return base.model(); }
  // Looked at before every calculation, on the threads that compute them.
  bool stopped() const {
    return (stop && stop->load(std::memory_order_relaxed)) ||
           (deadline != std::chrono::steady_clock::time_point::max() &&
            std::chrono::steady_clock::now() > deadline);
  }
};

// The end of a search whose problem's stop was set.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "the search was stopped"; }
};

}  // namespace crtbeam::optimize
