// The brute force the searches are checked against: a fine grid over a problem's bounds,
// computed through the door on threads, and its best point that meets the requirements and
// the targets within the tolerance widened by the target's change over one cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "engine/model.hpp"
#include "optimize/optimizer.hpp"

namespace crtbeam::optimize::fine {

struct FineGrid {
  std::vector<Evaluation> evaluations;
  std::vector<int> shape;
};

// points along each variable, the last fastest; the values in the model's precision.
inline FineGrid fineGrid(const DesignProblem& problem, int points) {
  FineGrid grid;
  grid.shape.assign(problem.variables.size(), points);
  std::size_t count = 1;
  for (const int p : grid.shape) count *= static_cast<std::size_t>(p);
  const bool floats = problem.model().precision() == engine::Precision::Float;
  std::vector<engine::Design> designs;
  grid.evaluations.resize(count);
  for (std::size_t flat = 0; flat < count; ++flat) {
    std::size_t rest = flat;
    std::vector<double> values(problem.variables.size());
    for (std::size_t k = values.size(); k-- > 0;) {
      const std::size_t i = rest % static_cast<std::size_t>(points);
      rest /= static_cast<std::size_t>(points);
      const Variable& v = problem.variables[k];
      const double value = v.from + (static_cast<double>(v.to) - v.from) * i / (points - 1);
      values[k] = floats ? static_cast<float>(value) : value;
    }
    grid.evaluations[flat].values = values;
    designs.push_back(designOf(problem, grid.evaluations[flat]));
  }
  const auto results = engine::evaluateAll(designs, 8);
  for (std::size_t flat = 0; flat < count; ++flat) grid.evaluations[flat].result = results[flat];
  return grid;
}

// The value the problem minimises: the objective in its sense, or the largest relative misfit
// of the targets.
inline double merit(const DesignProblem& problem, const Evaluation& e) {
  if (problem.objective) {
    const double f = *figureValue(e.result, problem.objective->figure);
    return problem.objective->sense == Sense::Minimize ? f : -f;
  }
  double worst = 0;
  for (const Constraint& c : problem.constraints) {
    if (c.relation != Relation::Equal) continue;
    worst = std::max(worst, judgeConstraint(c, designOf(problem, e), e.result, 0).excess);
  }
  return worst;
}

struct FineBest {
  bool found = false;
  double best = std::numeric_limits<double>::infinity();  // the merit of the best point
  double resolution = 0;  // how much the merit changes from it to a neighbour
  std::vector<double> values;
};

using Usable = std::function<bool(const engine::Evaluation&)>;

inline FineBest bestOfFineGrid(const DesignProblem& problem, int points, const Usable& usable) {
  const FineGrid grid = fineGrid(problem, points);
  const std::size_t n = problem.variables.size();
  auto neighbours = [&](std::size_t flat) {
    std::vector<std::size_t> list;
    std::size_t stride = 1;
    for (std::size_t k = n; k-- > 0;) {
      const std::size_t i = (flat / stride) % static_cast<std::size_t>(points);
      if (i > 0) list.push_back(flat - stride);
      if (i + 1 < static_cast<std::size_t>(points)) list.push_back(flat + stride);
      stride *= static_cast<std::size_t>(points);
    }
    return list;
  };
  FineBest fine;
  std::size_t bestIndex = 0;
  for (std::size_t flat = 0; flat < grid.evaluations.size(); ++flat) {
    const Evaluation& e = grid.evaluations[flat];
    if (!usable(e.result)) continue;
    const Design d = designOf(problem, e);
    bool admitted = true;
    for (const Constraint& c : problem.constraints) {
      const auto state = judgeConstraint(c, d, e.result, problem.tolerance);
      if (c.relation != Relation::Equal) {
        admitted = admitted && state.met;
        continue;
      }
      double cell = 0;  // the target figure's largest relative step to a neighbour
      for (const std::size_t other : neighbours(flat)) {
        if (!usable(grid.evaluations[other].result)) continue;
        const auto next = judgeConstraint(c, designOf(problem, grid.evaluations[other]),
                                          grid.evaluations[other].result, 0);
        cell = std::max(cell, std::fabs(next.figure - state.figure) /
                                  std::max(std::fabs(state.reference), 1e-30));
      }
      admitted = admitted && state.excess <= problem.tolerance + cell;
    }
    if (!admitted) continue;
    const double m = merit(problem, e);
    if (m < fine.best) {
      fine.best = m;
      fine.found = true;
      bestIndex = flat;
    }
  }
  if (!fine.found) return fine;
  fine.values = grid.evaluations[bestIndex].values;
  for (const std::size_t other : neighbours(bestIndex)) {
    if (!usable(grid.evaluations[other].result)) continue;
    fine.resolution =
        std::max(fine.resolution, std::fabs(merit(problem, grid.evaluations[other]) - fine.best));
  }
  return fine;
}

}  // namespace crtbeam::optimize::fine
