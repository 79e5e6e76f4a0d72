#include "optimize/optimizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/classic/batch.hpp"
#include "engine/classic_model.hpp"
#include "fine_grid.hpp"
#include "toy_model.hpp"

namespace crtbeam::optimize {
namespace {

const engine::Model& classic() { return engine::classicModel(); }
// The lookup result is dereferenced without a check, so the name must exist in the classic model.
// The same holds for the two helpers below.
Figure figureNamed(std::string_view name) { return *findNumberFigure(classic(), name); }
Parameter parameter(std::string_view name) { return *findParameter(classic(), name); }
double valueOf(const engine::Evaluation& result, std::string_view name) {
  return *result.figure(figureNamed(name).index);
}

Variable vary(std::string_view name, float from, float to) { return {parameter(name), from, to}; }

// The reference may be a fixed number or another input of the design; in the second case it moves
// with the design being judged.
Constraint target(Figure figure, Reference reference) {
  return {figure, Relation::Equal, reference};
}

Constraint require(Figure figure, Relation relation, float value) {
  return {figure, relation, Reference{value}};
}

struct Problem {
  const char* name;
  DesignProblem problem;
  // The cost grows with the power of the variable count: 2001 points for one variable, but 61 * 61
  // = 3721 for two.
  int finePoints;  // per variable of the brute-force grid
};

// Other tests pick problems 4 and 5 by position, so new ones belong at the end of the list.
std::vector<Problem> problems() {
  std::vector<Problem> list;
  {
    DesignProblem p;
    p.variables = {vary("lens", 0.015f, 0.14f)};
    p.objective = Objective{figureNamed("minRadius"), Sense::Minimize};
    list.push_back({"smallest spot over the lens position", p, 2001});
  }
  {
    DesignProblem p;
    p.variables = {vary("lens", 0.015f, 0.14f)};
    p.objective = Objective{figureNamed("throw"), Sense::Maximize};
    list.push_back({"longest throw over the lens position", p, 2001});
  }
  {
    DesignProblem p;
    p.variables = {vary("lens", 0.015f, 0.077f)};
    p.constraints = {target(figureNamed("throw"), Reference{0.06f})};
    p.tolerance = 0.02;  // the throw moves in steps of the stored rows
    list.push_back({"a throw of 0.06 m by the lens position", p, 2001});
  }
  {
    DesignProblem p;
    p.variables = {vary("Rx", 0.005f, 0.06f)};
    p.constraints = {target(figureNamed("throw"), Reference{parameter("Lscreen")})};
    list.push_back({"the consistent design: throw = Lscreen by Rx", p, 2001});
  }
  {
    DesignProblem p;
    // Rx is variable 0 and U2 is variable 1; a later test reads U2 from values[1].
    p.variables = {vary("Rx", 0.005f, 0.06f), vary("U2", 20000, 60000)};
    p.objective = Objective{figureNamed("minRadius"), Sense::Minimize};
    p.constraints = {target(figureNamed("throw"), Reference{parameter("Lscreen")})};
    list.push_back({"smallest spot with throw = Lscreen over Rx and U2", p, 61});
  }
  {
    DesignProblem p;
    p.variables = {vary("lens", 0.015f, 0.14f), vary("Ua", 800, 2000)};
    p.objective = Objective{figureNamed("NI"), Sense::Minimize};
    p.constraints = {require(figureNamed("minRadius"), Relation::AtMost, 8e-6f)};
    list.push_back({"weakest coil with a spot of at most 8 um over lens and Ua", p, 61});
  }
  for (Problem& problem : list) problem.problem.jobs = 4;
  return list;
}

bool usable(const engine::Evaluation& r) {
  const auto flag = [&](std::string_view name) {
    return *r.figure(*engine::findFigure(classic(), name)) != 0;
  };
  // The outcome is tested first: the flags are dereferenced only for a calculation that succeeded.
  // A result without a waist is dropped as well, because its smallest radius is not a focus.
  return r.outcome.ok() && flag("firstPassConverged") && flag("secondPassConverged") &&
         !r.warnings.has("noWaist");
}

// The same rule for results taken straight from the classic calculation, where warnings are a list
// of items to search.
bool usable(const classic::PointResult& r) {
  if (!r.outcome.ok() || !r.figures.firstPassConverged || !r.figures.secondPassConverged) {
    return false;
  }
  for (const auto& w : r.warnings.items()) {
    if (w.kind == classic::WarningKind::NoWaist) return false;
  }
  return true;
}

TEST(Optimizer, IsAtLeastAsGoodAsAFineGridAndMeetsItsTargets) {
  for (const Problem& test : problems()) {
    SCOPED_TRACE(test.name);
    const DesignProblem& problem = test.problem;
    const OptimizationResult result = optimizeDesign(problem);
    ASSERT_TRUE(result.notice.empty()) << result.notice;
    ASSERT_TRUE(result.best.has_value());
    ASSERT_TRUE(result.feasible);
    const Evaluation& best = result.evaluations[*result.best];
    const Design design = designOf(problem, best);
    for (const Constraint& c : problem.constraints) {
      const auto state = judgeConstraint(c, design, best.result, problem.tolerance);
      EXPECT_TRUE(state.met) << c.text() << ": " << state.figure << " against " << state.reference;
    }
    // The answer computes the same when asked again, as `crtbeam run` would compute it.
    const classic::PointResult again = classic::computePoint(
        engine::classicInputs(design), static_cast<float>(design.lens()));
    EXPECT_EQ(again.figures.minRadius, valueOf(best.result, "minRadius"));
    EXPECT_EQ(again.figures.NI, valueOf(best.result, "NI"));

    const fine::FineBest fine =
        fine::bestOfFineGrid(problem, test.finePoints, [](const engine::Evaluation& r) {
          return usable(r);
        });
    ASSERT_TRUE(fine.found) << "the fine grid has no admitted point";
    const double gridBest = fine.best, resolution = fine.resolution;
    // The answer is the same within the tolerance: the figures are staircases at the scale of
    // the stored rows (the throw near its longest moves in steps of 6E-4 of itself), which a
    // search that spends few calculations need not climb to the last step.
    const double answer = fine::merit(problem, best);
    if (problem.objective) {
      EXPECT_LE(answer, gridBest + resolution + problem.tolerance * std::fabs(gridBest))
          << "fine grid best " << gridBest << " (resolution " << resolution << ")";
    } else {
      EXPECT_LE(answer, problem.tolerance);
    }
  }
}

// Not only the answer but every evaluated point, in its order, has to agree, so a choice that
// depended on which thread finished first would show up.
TEST(Optimizer, TheSameProblemGivesTheSameAnswerOnAnyNumberOfThreads) {
  DesignProblem problem = problems()[4].problem;
  problem.jobs = 1;
  const OptimizationResult one = optimizeDesign(problem);
  problem.jobs = 7;
  const OptimizationResult seven = optimizeDesign(problem);
  ASSERT_TRUE(one.best && seven.best);
  // Equal sizes are asserted first because the loop below indexes both lists with one counter.
  ASSERT_EQ(one.evaluations.size(), seven.evaluations.size());
  EXPECT_EQ(*one.best, *seven.best);
  EXPECT_EQ(one.evaluations[*one.best].values, seven.evaluations[*seven.best].values);
  for (std::size_t i = 0; i < one.evaluations.size(); ++i) {
    EXPECT_EQ(one.evaluations[i].values, seven.evaluations[i].values) << i;
  }
}

TEST(Optimizer, AnOptimumOnABoundIsReportedOnTheBound) {
  // The spot shrinks as U2 grows: with the waist on the screen the best U2 is the upper bound.
  const DesignProblem problem = problems()[4].problem;
  const OptimizationResult result = optimizeDesign(problem);
  ASSERT_TRUE(result.best && result.feasible);
  const Evaluation& best = result.evaluations[*result.best];
  // Exact equality: a search that only comes close to the bound, say 59999.9, is not enough.
  EXPECT_EQ(best.values[1], 60000.0f);
  EXPECT_GE(best.run, 0);  // a refined design, not a grid point: Rx meets the target
}

TEST(Optimizer, TheAnswerIsNoWorseThanAnyPointItComputed) {
  const DesignProblem problem = problems()[5].problem;
  const OptimizationResult result = optimizeDesign(problem);
  ASSERT_TRUE(result.best && result.feasible);
  const double best = result.evaluations[*result.best].score;
  for (const Evaluation& e : result.evaluations) {
    // Scores are compared among feasible points only. A point that breaks a requirement may well
    // score lower without being an answer.
    if (e.feasible) {
      EXPECT_GE(e.score, best);
    }
  }
  // the grid whole (it is small), then each stage's own evaluations, each counted once
  ASSERT_EQ(result.gridShape.size(), 2u);
  EXPECT_EQ(result.gridCount, static_cast<std::size_t>(result.gridShape[0] * result.gridShape[1]));
  std::size_t refined = 0;
  for (const RefinementRun& run : result.refinements) {
    EXPECT_LT(run.start, result.evaluations.size());
    // A run number of 0 or more marks an evaluation made by a refinement.
    for (const std::size_t i : run.evaluations) EXPECT_GE(result.evaluations[i].run, 0);
    refined += run.evaluations.size();
  }
  // Grid and refinements together have to add up to the whole list, so a point counted twice or
  // left out breaks the sum.
  EXPECT_EQ(result.gridCount + refined, result.evaluations.size());
  EXPECT_EQ(result.calculations(), result.evaluations.size());
  ASSERT_FALSE(result.refinements.empty());
  EXPECT_EQ(result.refinements.front().method, "COBYLA");
}

TEST(Optimizer, ARequirementNoDesignMeetsLeavesTheNearestDesignAndSaysWhichWasNeverMet) {
  DesignProblem problem;
  problem.variables = {vary("lens", 0.015f, 0.14f)};
  problem.objective = Objective{figureNamed("NI"), Sense::Minimize};
  // The first limit, a spot of 0.1 um, is out of reach for this range, while the second is met by
  // at least one design. everMet follows the order of this list.
  problem.constraints = {require(figureNamed("minRadius"), Relation::AtMost, 1e-7f),
                         require(figureNamed("NI"), Relation::AtLeast, 10)};
  problem.jobs = 2;
  const OptimizationResult result = optimizeDesign(problem);
  ASSERT_TRUE(result.best.has_value());
  EXPECT_FALSE(result.feasible);
  ASSERT_EQ(result.everMet.size(), 2u);
  EXPECT_FALSE(result.everMet[0]);
  EXPECT_TRUE(result.everMet[1]);
  // the nearest: the smallest spot of all
  double smallest = std::numeric_limits<double>::infinity();
  for (const Evaluation& e : result.evaluations) {
    // Points without a computed result are passed over, as there is no radius to read from them.
    if (e.computed) smallest = std::min<double>(smallest, valueOf(e.result, "minRadius"));
  }
  EXPECT_EQ(valueOf(result.evaluations[*result.best].result, "minRadius"), smallest);
}

TEST(Optimizer, RkRaRunsOverTheKeysOfTheGunsTableWithinItsBounds) {
  DesignProblem problem;
  problem.variables = {vary("RkRa", 1.45f, 3.0f), vary("lens", 0.015f, 0.14f)};
  problem.objective = Objective{figureNamed("minRadius"), Sense::Minimize};
  problem.gridPoints = 41;
  problem.jobs = 4;
  const OptimizationResult result = optimizeDesign(problem);
  ASSERT_TRUE(result.best && result.feasible);
  const std::vector<double> keys = keysWithin(problem.variables[0]);
  ASSERT_EQ(keys.size(), 15u);  // 1.5 to 3.0 without 2.1
  EXPECT_EQ(result.gridShape, (std::vector<int>{15, 41}));
  for (const Evaluation& e : result.evaluations) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), e.values[0]), keys.end()) << e.values[0];
  }
  // brute force: every key, a fine grid of lens positions
  double best = std::numeric_limits<double>::infinity();
  double resolution = 0;
  for (const float key : keys) {
    std::vector<classic::PointInputs> points;
    for (int i = 0; i < 1001; ++i) {
      formulas::InputParameters inputs;
      inputs.RkRa = key;
      points.push_back({inputs, static_cast<float>(0.015 + 0.125 * i / 1000)});
    }
    const auto results = classic::computePoints(points, 8);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!usable(results[i])) continue;
      const double r = results[i].figures.minRadius;
      if (r < best) {
        best = r;
        resolution = 0;
        for (const std::size_t j : {i - 1, i + 1}) {
          if (j < results.size() && usable(results[j])) {
            resolution = std::max(resolution, std::fabs(results[j].figures.minRadius - r));
          }
        }
      }
    }
  }
  EXPECT_LE(valueOf(result.evaluations[*result.best].result, "minRadius"), best + resolution);
}

TEST(Optimizer, ATargetIsMetOnTheKeyWhoseLineComesNearestIt) {
  // Over the gun's keys and Rx the throw reaches Lscreen on some keys' lines only; the line of
  // the grid point nearest the target may hold no sign change.
  DesignProblem problem;
  problem.variables = {vary("RkRa", 1.45f, 3.0f), vary("Rx", 0.005f, 0.06f)};
  problem.constraints = {target(figureNamed("throw"), Reference{parameter("Lscreen")})};
  // There is no objective here: the problem is solved once the target is met.
  problem.jobs = 2;
  const OptimizationResult result = optimizeDesign(problem);
  ASSERT_TRUE(result.best.has_value());
  EXPECT_TRUE(result.feasible);
  const Evaluation& best = result.evaluations[*result.best];
  // as crtbeam run computes it
  const classic::PointResult again = classic::computePoint(
      engine::classicInputs(designOf(problem, best)), 0.1f);
  // The throw is the distance from lens to screen, and it has to lie within a thousandth of 0.21.
  // The lens position is no variable in this problem, so it is passed as the fixed 0.1.
  EXPECT_NEAR(again.figures.screenZ - again.figures.lensZ, 0.21, 0.21e-3);
}

TEST(Optimizer, AVariablesOwnCountSetsTheGridAlongIt) {
  DesignProblem problem;
  problem.variables = {vary("lens", 0.015f, 0.14f), vary("Ua", 800, 2000)};
  // A variable's own count goes before the general one: the lens takes the 6 points of gridPoints,
  // Ua its own 4, which makes 24 designs.
  problem.variables[1].points = 4;
  problem.gridPoints = 6;
  problem.objective = Objective{figureNamed("NI"), Sense::Minimize};
  problem.jobs = 2;
  const OptimizationResult result = optimizeDesign(problem);
  EXPECT_EQ(result.gridShape, (std::vector<int>{6, 4}));
  EXPECT_EQ(result.gridCount, 24u);
}

TEST(Optimizer, AConstraintJudgesRelativeToItsReference) {
  // The figures are set by hand, so the judgement is tested without running the model.
  engine::Evaluation figures;
  figures.setFigure(figureNamed("throw").index, 0.2102f);
  Design design(classic());
  const std::size_t Lscreen = *parameter("Lscreen").input;
  design.set(Lscreen, 0.21f);
  const Constraint onLscreen = target(figureNamed("throw"), Reference{parameter("Lscreen")});
  // The misfit is 0.0002 / 0.21, about 9.5e-4: inside 1e-3 and outside 5e-4.
  EXPECT_TRUE(judgeConstraint(onLscreen, design, figures, 1e-3).met);
  EXPECT_FALSE(judgeConstraint(onLscreen, design, figures, 5e-4).met);
  design.set(Lscreen, 0.3f);  // the reference follows the design's own input
  EXPECT_FALSE(judgeConstraint(onLscreen, design, figures, 1e-3).met);
  figures.setFigure(figureNamed("minRadius").index, 8e-6f);
  // A value equal to the limit meets it even with a tolerance of zero.
  EXPECT_TRUE(
      judgeConstraint(require(figureNamed("minRadius"), Relation::AtMost, 8e-6f), design, figures, 0).met);
  EXPECT_FALSE(
      judgeConstraint(require(figureNamed("minRadius"), Relation::AtLeast, 9e-6f), design, figures, 0)
          .met);
}

TEST(Optimizer, AnotherModelIsSearchedInItsOwnPrecision) {
  // The toy model's thin lens of f = 0.2 m: its image at 1/(1/f - 1/lens), a spot in proportion
  // to the lens position, no design where the image is virtual (lens < f).
  const testing::ToyModel& toy = testing::toyModel();
  const Figure image = *findNumberFigure(toy, "image");
  const Figure spot = *findNumberFigure(toy, "spot");
  {
    DesignProblem problem;
    problem.base = Design(toy);
    // Over this range the image falls from 0.6 m at lens = 0.3 to 0.25 m at lens = 1, so the
    // target of 0.3 lies between the two ends.
    problem.variables = {{*findParameter(toy, "lens"), 0.3, 1.0}};
    problem.constraints = {{image, Relation::Equal, Reference{0.3, engine::Precision::Double}}};
    // Near the solution the image changes by a quarter of the lens change, so a misfit of 1e-6 *
    // 0.3 moves the lens by about 1.2e-6. That fits the 2e-6 allowed below.
    problem.tolerance = 1e-6;
    problem.jobs = 2;
    const OptimizationResult result = optimizeDesign(problem);
    ASSERT_TRUE(result.best && result.feasible);
    // 1/0.3 + 1/lens = 1/0.2: lens = 0.6, found to far better than a float's resolution
    EXPECT_NEAR(result.evaluations[*result.best].values[0], 0.6, 2e-6);
  }
  {
    DesignProblem problem;
    problem.base = Design(toy);
    // The range starts below f on purpose, so part of the grid has no computable design and the
    // search has to cope with the gap.
    problem.variables = {{*findParameter(toy, "lens"), 0.1, 1.0}};
    problem.objective = Objective{spot, Sense::Minimize};
    // The limit acts against the objective: a smaller lens position shrinks the spot but moves the
    // image away, and at lens = 0.4 the image is at 1 / (5 - 2.5) = 0.4.
    problem.constraints = {{image, Relation::AtMost, Reference{0.4, engine::Precision::Double}}};
    problem.jobs = 2;
    const OptimizationResult result = optimizeDesign(problem);
    ASSERT_TRUE(result.best && result.feasible);
    // the smallest lens position whose real image lies within 0.4 m: 0.4
    EXPECT_NEAR(result.evaluations[*result.best].values[0], 0.4, 1e-4);
    for (const Evaluation& e : result.evaluations) {
      EXPECT_EQ(e.computed, e.values[0] > 0.2) << e.values[0];  // a virtual image is no design
    }
  }
}

// The classic model, counting its calculations and setting a stop at the one of a number (0:
// never).
class StoppingModel final : public engine::Model {
 public:
  explicit StoppingModel(long stopAt) : stopAt_(stopAt) {}
  std::string_view name() const override { return classic().name(); }
  std::string_view title() const override { return classic().title(); }
  std::span<const engine::InputSpec> inputs() const override { return classic().inputs(); }
  std::span<const engine::FigureSpec> figures() const override { return classic().figures(); }
  engine::Precision precision() const override { return classic().precision(); }
  double defaultLens() const override { return classic().defaultLens(); }
  engine::FigureRoles roles() const override { return classic().roles(); }
  std::span<const engine::TrajectoryColumn> trajectoryColumns() const override {
    return classic().trajectoryColumns();
  }
  engine::Evaluation evaluate(const engine::Design& design,
                              const engine::Request& request = {}) const override {
    engine::Evaluation evaluation = classic().evaluate(design, request);
    // (each later one sets it again, before its thread looks at it)
    const long count = calculations.fetch_add(1) + 1;
    if (stopAt_ > 0 && count >= stopAt_) stop = true;
    return evaluation;
  }
  std::string describeWarning(const engine::Warning& warning) const override {
    return classic().describeWarning(warning);
  }
  std::string_view verdictText(engine::Verdict verdict) const override {
    return classic().verdictText(verdict);
  }

  mutable std::atomic<long> calculations{0};
  mutable std::atomic<bool> stop{false};

 private:
  long stopAt_;
};

TEST(Optimizer, AStopEndsTheSearchBeforeItsNextCalculationInEveryStage) {
  // A stop set at calculation k, in the grid, a line search or NLopt's method: the search ends
  // by Stopped, with no calculation begun after it (those under way on the other threads end).
  for (Problem& test : problems()) {
    const auto searched = [&](StoppingModel& model) {
      DesignProblem problem = test.problem;
      problem.base = Design(model);
      problem.stop = &model.stop;
      return optimizeDesign(problem);
    };
    StoppingModel whole(0);
    const OptimizationResult result = searched(whole);
    ASSERT_TRUE(result.best) << test.name;
    ASSERT_FALSE(result.refinements.empty()) << test.name;
    const long calculations = whole.calculations.load();
    EXPECT_EQ(static_cast<std::size_t>(calculations), result.calculations()) << test.name;
    // every calculation of the first few, then spread over the grid and the stages after it
    int afterTheGrid = 0;
    for (long k = 1; k < calculations; k = k < 16 ? k + 1 : k + 1 + k / 4) {
      StoppingModel model(k);
      EXPECT_THROW(searched(model), Stopped) << test.name << ", stopped at " << k;
      EXPECT_LE(model.calculations.load(), k + test.problem.jobs - 1) << test.name << ", stopped at " << k;
      if (static_cast<std::size_t>(k) >= result.gridCount) ++afterTheGrid;
    }
    EXPECT_GT(afterTheGrid, 0) << test.name << ": " << result.gridCount << " on the grid of "
                               << calculations;
  }
}

}  // namespace
}  // namespace crtbeam::optimize
