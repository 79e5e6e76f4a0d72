// The parts every stage of the search shares (optimizer.cpp orchestrates the stages): how a
// computed design is judged and ranked, the grid's indices and values, the search that computes
// every design once and counts each stage's calculations, and the merit the local methods take.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optimize/optimizer.hpp"

namespace crtbeam::optimize::stages {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Grids of at most this many points are kept whole; a larger one (a count given for it) is
// computed and judged a block at a time, and only what the later stages need is kept.
inline constexpr std::size_t kKeptGrid = 4096;
inline constexpr std::size_t kGridBlock = 4096;
// The default grid along one parameter: from 5 points, halving its cells up to 65.
inline constexpr int kFirstPoints = 5;
inline constexpr int kLastPoints = 65;
// In the unit of the bounds' span: where a one-parameter search ends, the step beside a bound,
// how near the edges of a plateau are found.
inline constexpr double kResolution = 1e-5;
inline constexpr double kBoundStep = 1e-4;
inline constexpr double kEdgeResolution = 1e-3;
// Values that differ by less than this, relative, are the same: the objective is flat.
inline constexpr double kFlat = 1e-6;
// The least stretch of the bounds that the designs of a flat objective span to be reported.
inline constexpr double kPlateauExtent = 1e-2;
// The most calculations of one stage along one parameter.
inline constexpr int kStageCalls = 200;
// A minimum along one parameter of a smooth model ends when the parabola through its best
// points promises less than this much of the tolerance (the merit is scaled near 1).
inline constexpr double kPromise = 1e-2;
// Sign-change brackets of a single target kept from the grid, the nearest first.
inline constexpr std::size_t kBrackets = 3;
// Candidates kept from a grid for the local method's start.
inline constexpr std::size_t kCandidates = 16;

// A design whose figures can be judged: the model calls it a design (for the classic model:
// completed, both passes converged, a waist found behind the lens), every figure is a number
// where it applies, and the figures the problem asks for apply.
inline bool computedDesign(const DesignProblem& problem, const engine::Evaluation& result) {
  if (result.verdict != engine::Verdict::Design) return false;
  for (const Figure& figure : numberFigures(problem.model())) {
    const std::optional<double> value = figureValue(result, figure);
    if (value && !std::isfinite(*value)) return false;
  }
  if (problem.objective && !figureValue(result, problem.objective->figure)) return false;
  for (const Constraint& constraint : problem.constraints) {
    if (!figureValue(result, constraint.figure)) return false;
  }
  return true;
}

inline ConstraintState stateOf(const DesignProblem& problem, const Constraint& constraint,
                        const Evaluation& evaluation) {
  return judgeConstraint(constraint, designOf(problem, evaluation), evaluation.result,
                         problem.tolerance, problem.toleranceAbs);
}

// How far a target's figure lies from its reference, in allowed distances (within 1: met).
inline double misfitOf(const ConstraintState& state) {
  const double difference = state.figure - state.reference;
  return state.allowed > 0 ? difference / state.allowed : difference == 0 ? 0 : kInfinity;
}

inline void judge(const DesignProblem& problem, Evaluation& evaluation) {
  evaluation.computed = computedDesign(problem, evaluation.result);
  evaluation.feasible = false;
  if (!evaluation.computed) {
    evaluation.violation = kInfinity;
    evaluation.score = kInfinity;
    return;
  }
  double violation = 0;
  double misfit = 0;
  bool all = true;
  for (const Constraint& constraint : problem.constraints) {
    const ConstraintState state = stateOf(problem, constraint, evaluation);
    all = all && state.met;
    if (constraint.relation == Relation::Equal) {
      const double m = misfitOf(state);
      misfit += m * m;
      const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
      violation += std::max(0.0, std::fabs(state.figure - state.reference) - state.allowed) / s;
    } else if (!state.met) {
      violation += std::max(state.excess, std::numeric_limits<double>::min());
    }
  }
  evaluation.feasible = all;
  evaluation.violation = all ? 0 : violation;
  if (problem.objective) {
    const double value = *figureValue(evaluation.result, problem.objective->figure);
    evaluation.score = problem.objective->sense == Sense::Minimize ? value : -value;
  } else {
    evaluation.score = misfit;
  }
}

inline bool isDiscrete(const Variable& variable) { return !variable.parameter.keys.empty(); }

// Whether the model's figures are smooth functions of its inputs: a model in doubles (the
// physical one). The classic model's floats are staircases at the scale of its stored rows,
// where parabolas mislead.
inline bool smoothFigures(const DesignProblem& problem) {
  return problem.model().precision() == engine::Precision::Double;
}

inline int rank(const Evaluation& e) { return e.feasible ? 0 : e.computed ? 1 : 2; }

// Whether evaluation a (at index ia) is a better design than b (at ib): feasible before
// infeasible, then the score, or for infeasible designs the violation; ties by order.
inline bool better(const Evaluation& a, std::size_t ia, const Evaluation& b, std::size_t ib) {
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (rank(a) == 0 && a.score != b.score) return a.score < b.score;
  if (rank(a) == 1 && a.violation != b.violation) return a.violation < b.violation;
  return ia < ib;
}
inline bool better(const Evaluation& a, const Evaluation& b) {
  return better(a, a.gridIndex, b, b.gridIndex);
}

// Two computed designs of the same worth: the objective (or the violation) is flat between
// them, to a few steps of a float (a float figure on a plateau may move by its last bit).
inline bool sameWorth(const Evaluation& a, const Evaluation& b) {
  if (!a.computed || !b.computed || rank(a) != rank(b)) return false;
  const double x = rank(a) == 0 ? a.score : a.violation;
  const double y = rank(b) == 0 ? b.score : b.violation;
  return x == y || std::fabs(x - y) <= kFlat * std::max(std::fabs(x), std::fabs(y));
}

// The one target of a problem (beside any objective and requirements); none when it has none
// or several.
inline std::optional<std::size_t> onlyTarget(const DesignProblem& problem) {
  std::optional<std::size_t> target;
  for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
    if (problem.constraints[c].relation != Relation::Equal) continue;
    if (target) return std::nullopt;
    target = c;
  }
  return target;
}

// The single target of a problem that has nothing else to aim at; none otherwise.
inline std::optional<std::size_t> singleTarget(const DesignProblem& problem) {
  if (problem.objective || problem.constraints.size() != 1) return std::nullopt;
  if (problem.constraints[0].relation != Relation::Equal) return std::nullopt;
  return 0;
}

inline std::vector<std::size_t> gridIndices(std::size_t flat, const std::vector<int>& shape) {
  std::vector<std::size_t> index(shape.size());
  for (std::size_t k = shape.size(); k-- > 0;) {
    index[k] = flat % static_cast<std::size_t>(shape[k]);
    flat /= static_cast<std::size_t>(shape[k]);
  }
  return index;
}

// The value at index i of a grid with points along the variable: its keys within the bounds,
// or points evenly spaced from one bound to the other.
inline double axisValue(const Variable& variable, int points, std::size_t i,
                 const std::vector<double>& keys) {
  if (isDiscrete(variable)) return keys[i];
  const double t = points > 1 ? static_cast<double>(i) / (points - 1) : 0;
  return variable.parameter.round(variable.from + (variable.to - variable.from) * t);
}

inline std::vector<double> axisValues(const Variable& variable, int points) {
  const std::vector<double> keys = keysWithin(variable);
  std::vector<double> values;
  for (int i = 0; i < points; ++i) values.push_back(axisValue(variable, points, i, keys));
  return values;
}

inline double unitOf(const Variable& variable, double value) {
  const double span = variable.to - variable.from;
  return span > 0 ? (value - variable.from) / span : 0;
}
inline double valueAt(const Variable& variable, double u) {
  return variable.parameter.round(variable.from +
                                  (variable.to - variable.from) * std::clamp(u, 0.0, 1.0));
}

inline std::pair<std::string, std::string> failureNames(const engine::Model& model,
                                                 const engine::Evaluation& result) {
  if (!result.outcome.ok()) return engine::failureNames(result.outcome);
  const std::string text(model.verdictText(result.verdict));
  if (!text.empty()) return {text, text};
  return {"a figure that is no number", "figures that are no number"};
}

// The search: every design computed once, each stage's calculations counted.
class Search {
 public:
  Search(const DesignProblem& problem, OptimizationResult& result)
      : problem_(problem), result_(result) {}

  const DesignProblem& problem() const { return problem_; }

  // The index of a kept evaluation, added when it is not known yet.
  std::size_t keep(const Evaluation& evaluation) {
    const auto [found, added] = known_.emplace(evaluation.values, result_.evaluations.size());
    if (added) result_.evaluations.push_back(evaluation);
    return found->second;
  }

  // The evaluation of values: known, or computed now for the stage run.
  const Evaluation& at(const std::vector<double>& values, std::size_t run) {
    if (const auto found = known_.find(values); found != known_.end()) {
      return result_.evaluations[found->second];
    }
    if (problem_.stopped()) throw Stopped{};
    Evaluation evaluation;
    evaluation.values = values;
    evaluation.run = static_cast<int>(run);
    const Design design = designOf(problem_, evaluation);
    evaluation.result = design.model().evaluate(design);
    judge(problem_, evaluation);
    result_.refinements[run].evaluations.push_back(result_.evaluations.size());
    known_.emplace(values, result_.evaluations.size());
    result_.evaluations.push_back(std::move(evaluation));
    return result_.evaluations.back();
  }

  bool isKnown(const std::vector<double>& values) const { return known_.count(values) > 0; }
  const Evaluation& evaluation(std::size_t index) const { return result_.evaluations[index]; }
  const Evaluation& known(const std::vector<double>& values) const {
    return result_.evaluations[known_.at(values)];
  }

  std::size_t beginRun(std::string method, const Evaluation& start) {
    RefinementRun run;
    run.start = keep(start);
    run.method = std::move(method);
    result_.refinements.push_back(std::move(run));
    return result_.refinements.size() - 1;
  }
  RefinementRun& runAt(std::size_t run) { return result_.refinements[run]; }

 private:
  const DesignProblem& problem_;
  OptimizationResult& result_;
  std::map<std::vector<double>, std::size_t> known_;
};

// The worth of a design as one number for the local methods: the objective scaled near 1 for
// feasible designs (or the squared misfit of the targets), above every one of them the
// violation of an infeasible design, and above that a design that could not be computed.
struct Merit {
  bool targetsOnly = false;  // no objective: the misfit of the targets, feasible or not
  double scale = 1;
  double penalty = 1;
  double operator()(const Evaluation& e) const {
    if (!e.computed) return penalty + 2e6;
    if (targetsOnly) return e.score;
    if (e.feasible) return e.score / scale;
    return penalty + std::min(e.violation, 1e6);
  }
};

// The scale and penalty from designs computed so far: the scale of the best of them, the
// penalty above the objective of every one (feasible or not: a feasible design found later
// must still rank below the infeasible ones).
inline Merit meritFrom(const DesignProblem& problem, const std::vector<Evaluation>& designs) {
  Merit merit;
  merit.targetsOnly = !problem.objective;
  const Evaluation* best = nullptr;
  for (const Evaluation& e : designs) {
    if (e.computed && (!best || better(e, *best))) best = &e;
  }
  if (!best) return merit;
  const double size = std::fabs(best->score);
  merit.scale = size > 0 && std::isfinite(size) ? size : 1;
  double low = kInfinity, high = -kInfinity;
  for (const Evaluation& e : designs) {
    if (!e.computed) continue;
    low = std::min(low, e.score / merit.scale);
    high = std::max(high, e.score / merit.scale);
  }
  merit.penalty = high + (high - low) + 1;
  return merit;
}

}  // namespace crtbeam::optimize::stages
