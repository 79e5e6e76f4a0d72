// The search for the best design: a coarse grid over the bounds computed in parallel, then a
// derivative-free local method (NLopt: BOBYQA within bounds, COBYLA with constraints) from the
// best few grid points. A point that ends in an error, does not converge or finds no waist is
// infeasible. The same problem always gives the same answer, whichever model it is of.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/model.hpp"
#include "optimize/design_problem.hpp"

namespace crtbeam::optimize {

// One computed design and how it is judged.
struct Evaluation {
  std::vector<double> values;  // one per variable, in the problem's order
  engine::Evaluation result;
  bool computed = false;  // completed, both passes converged, a waist found
  bool feasible = false;  // computed and every target and requirement met
  double score = 0;       // feasible designs: lower is better (the objective, or the
                          // squared misfit of the targets when there is no objective)
  double violation = 0;   // how far the constraints are missed, relative; 0 when feasible
  int run = -1;           // -1 on the grid, else the index of its refinement run
};

// The state of one constraint at a design.
struct ConstraintState {
  double figure = 0;     // the figure's value
  double reference = 0;  // the value it is compared with
  double excess = 0;     // relative: |F - V|/|V| for a target, (F - V)/|V| for F <= V
  bool met = false;
};
ConstraintState judgeConstraint(const Constraint& constraint, const Design& design,
                                const engine::Evaluation& result, double tolerance);

struct RefinementRun {
  std::size_t start = 0;                 // the grid evaluation it started from
  std::string method;                    // "BOBYQA" or "COBYLA"
  int code = 0;                          // NLopt's result code
  std::string codeName;                  // "NLOPT_XTOL_REACHED", ...
  std::vector<std::size_t> evaluations;  // indices into OptimizationResult::evaluations
};

struct OptimizationResult {
  std::vector<Evaluation> evaluations;  // the grid in grid order (the last variable fastest),
                                        // then each refinement run's evaluations in turn
  std::vector<int> gridShape;           // points per variable
  std::size_t gridCount = 0;
  std::vector<RefinementRun> refinements;
  std::optional<std::size_t> best;  // the best feasible design, else the nearest computed
                                    // one; none when no design could be computed
  bool feasible = false;
  std::vector<bool> everMet;  // per constraint: whether any computed design met it
  double seconds = 0;
  std::string notice;  // why the grid was not refined: NLopt could not be loaded
};

// The design of an evaluation: the problem's base with the evaluation's values.
Design designOf(const DesignProblem& problem, const Evaluation& evaluation);

// Throws Stopped when the problem's stop is set while it searches.
OptimizationResult optimizeDesign(const DesignProblem& problem);

// A parameter with keys (RkRa takes only the keys of the gun's table): varied, it runs over the
// keys within its bounds on the grid, and the local method keeps it at the value of its start.
std::vector<double> keysWithin(const Variable& variable);

// The default points per variable of the coarse grid for a count of variables.
int defaultGridPoints(std::size_t variables);

}  // namespace crtbeam::optimize
