#include "optimize/optimizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <span>

#include "optimize/grid_scan.hpp"
#include "optimize/line_search.hpp"
#include "optimize/local_refinement.hpp"
#include "optimize/nlopt_library.hpp"
#include "optimize/search.hpp"

namespace crtbeam::optimize {

using namespace stages;

namespace {

// The flat objective around the answer: the computed designs of its worth, when they differ.
std::optional<Plateau> plateauOf(const DesignProblem& problem, const OptimizationResult& result) {
  if (!result.best || !result.feasible || !problem.objective) return std::nullopt;
  const Evaluation& best = result.evaluations[*result.best];
  Plateau plateau;
  plateau.value = *figureValue(best.result, problem.objective->figure);
  std::vector<double> low = best.values, high = best.values;
  for (const Evaluation& e : result.evaluations) {
    if (!sameWorth(e, best)) continue;
    ++plateau.designs;
    for (std::size_t k = 0; k < low.size(); ++k) {
      low[k] = std::min(low[k], e.values[k]);
      high[k] = std::max(high[k], e.values[k]);
    }
  }
  // a stretch of the bounds, not the few float steps around a smooth optimum
  for (std::size_t k = 0; k < low.size(); ++k) {
    const Variable& variable = problem.variables[k];
    if (unitOf(variable, high[k]) - unitOf(variable, low[k]) >= kPlateauExtent) {
      plateau.ranges.push_back({k, low[k], high[k]});
    }
  }
  if (plateau.ranges.empty()) return std::nullopt;
  return plateau;
}

// The first grid along one parameter of a smooth model: its points all feasible, their merit
// falling to its lowest point and rising beyond it (the lowest may be an end). One minimum, which
// the cells beside the lowest point hold: they are Brent's (or the step beside the bound's), and
// a finer grid would only confirm it.
bool oneMinimum(const DesignProblem& problem, const OptimizationResult& result) {
  if (!problem.objective || !smoothFigures(problem)) return false;
  std::vector<const Evaluation*> grid;
  for (const Evaluation& e : result.evaluations) {
    if (e.run >= 0) continue;
    if (!e.feasible) return false;
    grid.push_back(&e);
  }
  std::sort(grid.begin(), grid.end(),
            [](const Evaluation* a, const Evaluation* b) { return a->gridIndex < b->gridIndex; });
  if (grid.size() < 3) return false;
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < grid.size(); ++i) {
    if (grid[i]->score < grid[lowest]->score) lowest = i;
  }
  for (std::size_t i = 1; i < grid.size(); ++i) {
    const bool falling = i <= lowest;
    if (falling ? !(grid[i]->score < grid[i - 1]->score) : !(grid[i]->score > grid[i - 1]->score)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::size_t OptimizationResult::calculations() const {
  std::size_t count = gridCount;
  for (const RefinementRun& run : refinements) count += run.evaluations.size();
  return count;
}

std::vector<double> keysWithin(const Variable& variable) {
  std::vector<double> keys;
  for (const double key : variable.parameter.keys) {
    if (key >= variable.from && key <= variable.to) keys.push_back(key);
  }
  return keys;
}

ConstraintState judgeConstraint(const Constraint& constraint, const Design& design,
                                const engine::Evaluation& result, double tolerance,
                                double toleranceAbs) {
  ConstraintState state;
  state.figure = figureValue(result, constraint.figure)
                     .value_or(std::numeric_limits<double>::quiet_NaN());
  state.reference = constraint.reference.value(design);
  const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
  switch (constraint.relation) {
    case Relation::Equal: {
      const double relative = tolerance * std::fabs(state.reference);
      state.absolute = toleranceAbs > relative;
      state.allowed = std::max(relative, toleranceAbs);
      state.excess = std::fabs(state.figure - state.reference) / s;
      state.met = std::fabs(state.figure - state.reference) <= state.allowed;
      break;
    }
    case Relation::AtMost:
      state.excess = (state.figure - state.reference) / s;
      state.met = state.figure <= state.reference;
      break;
    case Relation::AtLeast:
      state.excess = (state.reference - state.figure) / s;
      state.met = state.figure >= state.reference;
      break;
  }
  return state;
}

Design designOf(const DesignProblem& problem, const Evaluation& evaluation) {
  Design design = problem.base;
  for (std::size_t k = 0; k < problem.variables.size() && k < evaluation.values.size(); ++k) {
    setValue(design, problem.variables[k].parameter, evaluation.values[k]);
  }
  return design;
}

int defaultGridPoints(std::size_t variables) {
  switch (variables) {
    case 0:
    case 1:
      return kLastPoints;
    case 2:
      return 5;
    case 3:
      return 4;
    default:
      return 3;
  }
}

OptimizationResult optimizeDesign(const DesignProblem& problem, const GridSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  OptimizationResult result;
  Search search(problem, result);
  const std::size_t n = problem.variables.size();

  std::vector<std::size_t> continuous;
  for (std::size_t k = 0; k < n; ++k) {
    if (!isDiscrete(problem.variables[k])) continuous.push_back(k);
  }
  const std::optional<std::size_t> line =
      continuous.size() == 1 ? std::optional(continuous.front()) : std::nullopt;
  bool counted = problem.gridPoints > 0;
  for (const Variable& variable : problem.variables) counted = counted || variable.points > 0;

  // The shape of a grid with points along each continuous variable (unless it has its own).
  auto shapeWith = [&](int points) {
    std::vector<int> shape;
    for (const Variable& variable : problem.variables) {
      shape.push_back(isDiscrete(variable) ? static_cast<int>(keysWithin(variable).size())
                      : variable.points > 0 ? variable.points
                      : problem.gridPoints > 0 ? problem.gridPoints
                                               : points);
    }
    return shape;
  };

  std::optional<GridScan> scan;
  if (line && !counted) {
    // Finer passes until the best point stays within the cells around the one before (a
    // single target: until the grid holds a sign change, or its nearest point stays).
    const bool target = singleTarget(problem).has_value();
    std::optional<double> before;
    for (int points = target ? 2 : kFirstPoints;; points = 2 * points - 1) {
      result.gridShape = shapeWith(points);
      scan.emplace(problem, result.gridShape, line, result);
      computeGrid(search, result.gridShape, *scan, result, {});
      if (target && (scan->best->feasible || nearestBracket(*scan))) break;
      if (!target && points == kFirstPoints && problem.constraints.empty() &&
          oneMinimum(problem, result)) {
        break;
      }
      const double u = unitOf(problem.variables[*line], scan->best->values[*line]);
      const double cell = 2.0 / (points - 1);  // the cell of the pass before
      if (points >= kFirstPoints && before && std::fabs(u - *before) <= cell + 1e-12) break;
      // nothing computed on a fine pass: nothing to find a basin in
      const bool fine = points >= 2 * kFirstPoints - 1;
      if (points >= kLastPoints || (!scan->best->computed && fine)) break;
      before = scan->best->computed ? std::optional(u) : std::nullopt;
    }
    if (sink) {
      // The last pass in grid order, from what was kept.
      std::vector<Evaluation> grid;
      for (const Evaluation& e : result.evaluations) {
        if (e.run < 0) grid.push_back(e);
      }
      std::sort(grid.begin(), grid.end(), [&](const Evaluation& a, const Evaluation& b) {
        return a.gridIndex < b.gridIndex;
      });
      sink(grid);
    }
  } else {
    result.gridShape = shapeWith(defaultGridPoints(continuous.size()));
    scan.emplace(problem, result.gridShape, line, result);
    computeGrid(search, result.gridShape, *scan, result, sink);
  }
  // What the grid's scan keeps of a large grid.
  if (scan->best) search.keep(*scan->best);
  for (const Evaluation& e : scan->candidates) search.keep(e);

  // The answer: the best of everything computed (and the plateau it lies on).
  auto chooseBest = [&] {
    result.best.reset();
    for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
      const Evaluation& e = result.evaluations[i];
      if (!e.computed) continue;
      if (!result.best || better(e, i, result.evaluations[*result.best], *result.best)) {
        result.best = i;
      }
      for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
        if (!result.everMet[c]) result.everMet[c] = stateOf(problem, problem.constraints[c], e).met;
      }
    }
    result.feasible = result.best && result.evaluations[*result.best].feasible;
    result.plateau = plateauOf(problem, result);
  };
  // The stages after the grid.
  chooseBest();
  if (line && scan->best) {
    refineOneVariable(search, *scan, *line, 1.0 / std::max(1, result.gridShape[*line] - 1));
  } else if (continuous.size() >= 2 && scan->best && scan->best->computed &&
             !result.plateau) {
    // (a grid flat around its best point leaves nothing for a local method: the edges of the
    // plateau follow)
    const bool solved = continuous.size() == 2 && onlyTarget(problem) &&
                        result.gridCount <= kKeptGrid &&
                        refineAlongTheTarget(search, *scan, continuous, result.gridShape);
    if (!solved) {
      if (const NloptLibrary* nlopt = nloptLibrary(result.notice)) {
        double cell = 1;
        for (const std::size_t k : continuous) {
          cell = std::min(cell, 1.0 / std::max(1, result.gridShape[k] - 1));
        }
        refineWithNlopt(*nlopt, search, *scan, continuous, cell);
      }
    }
  }

  // A refinement that ends a hair inside a bound (COBYLA keeps a little away from it) is
  // tried on the bound itself, and kept when that is better.
  std::optional<std::size_t> refinedBest;
  for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
    const Evaluation& e = result.evaluations[i];
    if (e.run >= 0 && e.computed &&
        (!refinedBest || better(e, i, result.evaluations[*refinedBest], *refinedBest))) {
      refinedBest = i;
    }
  }
  if (refinedBest && continuous.size() >= 2) {
    std::vector<double> snapped = result.evaluations[*refinedBest].values;
    const int run = result.evaluations[*refinedBest].run;
    for (const std::size_t k : continuous) {
      const Variable& variable = problem.variables[k];
      const double near = 1e-3 * (variable.to - variable.from);
      double& value = snapped[k];
      if (value - variable.from <= near) value = variable.from;
      if (variable.to - value <= near) value = variable.to;
    }
    search.at(snapped, static_cast<std::size_t>(run));
  }

  chooseBest();
  // A flat objective over several variables: its edges along each, through the answer.
  if (result.plateau && continuous.size() >= 2) {
    const Evaluation level = result.evaluations[*result.best];
    const Merit merit = meritFrom(problem, scan->candidates);
    for (const Plateau::Range& range : std::vector(result.plateau->ranges)) {
      const std::size_t k = range.variable;
      if (isDiscrete(problem.variables[k])) continue;
      Evaluation first = level, last = level;
      for (const Evaluation& e : result.evaluations) {
        if (!sameWorth(e, level)) continue;
        if (e.values[k] < first.values[k]) first = e;
        if (e.values[k] > last.values[k]) last = e;
      }
      const std::vector<double> base = level.values;
      LineStages stages(
          search, k,
          [&search, base, k](double u, std::size_t run) {
            return designAt(search, base, k, u, run);
          },
          merit);
      stages.plateau(level, first, last, std::nullopt, std::nullopt,
                     1.0 / std::max(1, result.gridShape[k] - 1));
    }
    chooseBest();
  }
  // On a plateau the design nearest its middle.
  if (result.plateau) {
    const Evaluation& best = result.evaluations[*result.best];
    double nearest = kInfinity;
    for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
      const Evaluation& e = result.evaluations[i];
      if (!sameWorth(e, best)) continue;
      double distance = 0;
      for (const Plateau::Range& range : result.plateau->ranges) {
        const Variable& variable = problem.variables[range.variable];
        const double middle = 0.5 * (unitOf(variable, range.from) + unitOf(variable, range.to));
        distance =
            std::max(distance, std::fabs(unitOf(variable, e.values[range.variable]) - middle));
      }
      if (distance < nearest) {
        nearest = distance;
        result.best = i;
      }
    }
  }
  for (auto& [names, reason] : scan->failures) result.failures.push_back(std::move(reason));
  for (const Evaluation& e : result.evaluations) {
    if (e.run < 0 || e.computed) continue;
    const auto names = failureNames(problem.model(), e.result);
    auto same = std::find_if(result.failures.begin(), result.failures.end(),
                             [&](const FailureReason& r) { return r.what == names.first; });
    if (same == result.failures.end()) {
      result.failures.push_back({names.first, names.second, 0, e.values});
      same = result.failures.end() - 1;
    }
    ++same->count;
  }
  std::stable_sort(
      result.failures.begin(), result.failures.end(),
      [](const FailureReason& a, const FailureReason& b) { return a.count > b.count; });
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace crtbeam::optimize
