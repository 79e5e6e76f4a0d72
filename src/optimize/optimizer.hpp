// The search for the best design, in stages that each spend as few calculations as they can
// (a calculation of the physical model costs as much as some thirty of the classic one):
//
// - a coarse grid over the bounds to find the basin, computed in parallel. With one varied
//   parameter it starts from 5 points and halves its cells until a finer grid no longer moves
//   the best point out of the cells around the one before (a single target: from the two
//   bounds, until two neighbours lie on either side of it; a smooth model's objective whose 5
//   points fall to one and rise beyond it: there, the minimum lies beside that point); with
//   more, a few points along each (defaultGridPoints). Points given for a variable or by the
//   problem's gridPoints are taken as they stand, in one pass whose memory does not grow with
//   its size;
// - along one parameter: a bracketing root finder (TOMS 748) for a single target, Brent's
//   method from the best point (for a smooth model's figures, its parabola seeded by the
//   neighbours and ended when it promises less than a hundredth of the tolerance), a step
//   beside the bound for a best point on a bound, and for a flat objective (the best value
//   shared by neighbouring points) the edges of the plateau, by bisection;
// - two parameters and one target: the target's curve solved along each parameter for each
//   grid value of the other (the curve may fold back or end within the bounds along either),
//   and the stages above along the way whose roots hold the better design;
// - otherwise a derivative-free local method of NLopt from the best grid point (BOBYQA within
//   bounds, COBYLA with targets or requirements to keep), unless the grid is flat around its
//   best point; the edges of a plateau follow.
//
// A point that ends in an error, does not converge or finds no waist is infeasible. The same
// problem always gives the same answer, whatever the number of threads and whichever model it
// is of.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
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
  std::size_t gridIndex = 0;  // on the grid: its place in grid order
};

// The state of one constraint at a design.
struct ConstraintState {
  double figure = 0;     // the figure's value
  double reference = 0;  // the value it is compared with
  double excess = 0;     // relative: |F - V|/|V| for a target, (F - V)/|V| for F <= V (|V|
                         // taken as 1 where V is 0)
  double allowed = 0;    // a target: how far F may lie from V, in the figure's unit
  bool absolute = false;  // a target: the absolute tolerance decides (it allows more)
  bool met = false;
};
// A target is met within the larger of tolerance·|V| and toleranceAbs.
ConstraintState judgeConstraint(const Constraint& constraint, const Design& design,
                                const engine::Evaluation& result, double tolerance,
                                double toleranceAbs = 0);

// A stage after the grid.
struct RefinementRun {
  std::size_t start = 0;  // the evaluation it started from
  std::string method;     // "TOMS 748", "Brent", "bound", "plateau", "BOBYQA", "COBYLA"
  int code = 0;           // NLopt's result code (NLopt's runs)
  std::string codeName;   // "NLOPT_XTOL_REACHED", ... (NLopt's runs)
  std::string failure;    // why the stage failed; empty when it did not
  std::vector<std::size_t> evaluations;  // indices into OptimizationResult::evaluations
};

// The best value shared by several designs: the objective is flat there.
struct Plateau {
  struct Range {
    std::size_t variable = 0;
    double from = 0, to = 0;
  };
  std::vector<Range> ranges;  // the variables that differ between the designs, their spans
  std::size_t designs = 0;    // how many computed designs share the value
  double value = 0;           // the objective's value
};

// Why designs could not be computed: one reason ("run-time error M6103", "lens position
// rejected", "did not converge in a pass ...") with how many designs it stopped, and the first
// of them.
struct FailureReason {
  std::string what;   // said of one design
  std::string whats;  // said of several
  std::size_t count = 0;
  std::vector<double> values;  // the first design it stopped
};

struct OptimizationResult {
  std::vector<Evaluation> evaluations;  // what was kept of the grid (all of it unless it is
                                        // large), then each stage's evaluations in turn
  std::vector<int> gridShape;           // points per variable
  std::size_t gridCount = 0;            // calculations on the grid
  std::vector<RefinementRun> refinements;
  std::optional<std::size_t> best;  // the best feasible design, else the nearest computed
                                    // one; none when no design could be computed
  bool feasible = false;
  std::vector<bool> everMet;  // per constraint: whether any computed design met it
  std::optional<Plateau> plateau;
  std::vector<FailureReason> failures;  // the most common first
  double seconds = 0;
  std::string notice;  // why the grid was not refined: NLopt could not be loaded

  // Every calculation: the grid's and each stage's.
  std::size_t calculations() const;
};

// Receives the grid's points in grid order (the last variable fastest), a block at a time, as
// they are judged: for outputs that list the grid without keeping it whole.
using GridSink = std::function<void(std::span<const Evaluation> block)>;

// The design of an evaluation: the problem's base with the evaluation's values.
Design designOf(const DesignProblem& problem, const Evaluation& evaluation);

// Throws Stopped when the problem's stop is set or its deadline passes while it searches.
OptimizationResult optimizeDesign(const DesignProblem& problem, const GridSink& sink = {});

// A parameter with keys (RkRa takes only the keys of the gun's table): varied, it runs over the
// keys within its bounds on the grid, and the local method keeps it at the value of its start.
std::vector<double> keysWithin(const Variable& variable);

// The most points per variable the default grid takes for a count of variables (with one, the
// grid's last refinement).
int defaultGridPoints(std::size_t variables);

}  // namespace crtbeam::optimize
