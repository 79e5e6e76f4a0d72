// Searches over the physical model against a fine grid of the same problem: constrained
// searches over the coil's place and U2 (a target curve that folds back within the bounds, one
// that ends on a bound, a requirement), and the one-parameter minimum, whose calculations stay
// within SciPy's bounded scalar minimiser's on the same problem (11).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/physical_model.hpp"
#include "fine_grid.hpp"
#include "optimize/optimizer.hpp"

namespace crtbeam::optimize {
namespace {

const engine::Model& physical() { return *engine::physicalModel(); }
Figure figureNamed(std::string_view name) { return *findNumberFigure(physical(), name); }
Variable vary(std::string_view name, double from, double to) {
  return {*findParameter(physical(), name), from, to};
}

bool usable(const engine::Evaluation& r) {
  return r.outcome.ok() && r.verdict == engine::Verdict::Design;
}

// A problem over the worked design, its gun shielded from the coil or not.
DesignProblem over(std::vector<Variable> variables, bool shielded) {
  DesignProblem p;
  p.base = Design(physical());
  const std::size_t field = *engine::findInput(physical(), "cathodeField");
  p.base.set(field, shielded ? 1.0 : 0.0);
  p.variables = std::move(variables);
  p.jobs = 4;
  return p;
}

// A fine grid of a few points along each variable suffices: a target is met on it within the
// tolerance widened by the target's change over one cell.
struct Case {
  std::string name;
  DesignProblem problem;
  int finePoints;
  double expected;  // the objective an independent search of the same calculation finds (or 0)
};

std::vector<Case> cases() {
  const Objective smallestSpot{figureNamed("spot"), Sense::Minimize};
  const Constraint ni4000{figureNamed("NI"), Relation::Equal, Reference{4000.0}};
  std::vector<Case> list;
  {
    // NI = 4000 A runs from the lower lens bound near 34 kV to the U2 bound at lens 0.138 m,
    // folding back in U2 near the lens bound, where the smallest spot lies: 273 um at lens
    // 0.057 m, U2 34.2 kV (a plain SciPy search); not the 371 um at the U2 bound.
    DesignProblem p = over({vary("lens", 0.05, 0.15), vary("U2", 20000, 60000)}, true);
    p.objective = smallestSpot;
    p.constraints = {ni4000};
    list.push_back({"shieldedGunAtNI4000", p, 9, 273.3e-6});
  }
  {
    // With the cathode's flux the curve's smallest spot lies at its end on the U2 bound.
    DesignProblem p = over({vary("lens", 0.05, 0.15), vary("U2", 20000, 60000)}, false);
    p.objective = smallestSpot;
    p.constraints = {ni4000};
    list.push_back({"cathodeInTheCoilsFieldAtNI4000", p, 9, 0});
  }
  {
    DesignProblem p = over({vary("lens", 0.05, 0.15), vary("U2", 20000, 60000)}, false);
    p.objective = smallestSpot;
    p.constraints = {{figureNamed("NI"), Relation::AtMost, Reference{4300.0}}};
    list.push_back({"NIAtMost4300", p, 7, 0});
  }
  {
    DesignProblem p = over({vary("lens", 0.05, 0.15)}, false);
    p.objective = smallestSpot;
    list.push_back({"overTheCoilsPlace", p, 17, 0});
  }
  return list;
}

class PhysicalSearch : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PhysicalSearch, IsAtLeastAsGoodAsAFineGridAndMeetsItsTargets) {
  {
    const Case test = cases()[GetParam()];
    const DesignProblem& problem = test.problem;
    const OptimizationResult result = optimizeDesign(problem);
    ASSERT_TRUE(result.notice.empty()) << result.notice;
    ASSERT_TRUE(result.best && result.feasible);
    const Evaluation& best = result.evaluations[*result.best];
    for (const Constraint& c : problem.constraints) {
      const auto state = judgeConstraint(c, designOf(problem, best), best.result, problem.tolerance);
      EXPECT_TRUE(state.met) << c.text() << ": " << state.figure << " against " << state.reference;
    }
    const fine::FineBest grid = fine::bestOfFineGrid(problem, test.finePoints, usable);
    ASSERT_TRUE(grid.found);
    const double answer = fine::merit(problem, best);
    EXPECT_LE(answer, grid.best + grid.resolution + problem.tolerance * std::fabs(grid.best))
        << "fine grid best " << grid.best << " at " << grid.values[0];
    if (test.expected > 0) {
      EXPECT_NEAR(answer, test.expected, 0.005 * test.expected);
    }
    if (problem.variables.size() == 1) {
      EXPECT_LE(result.calculations(), 11u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Problems, PhysicalSearch, ::testing::Range<std::size_t>(0, 4),
                         [](const auto& info) { return cases()[info.param].name; });

}  // namespace
}  // namespace crtbeam::optimize
