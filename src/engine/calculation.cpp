// TEMPORARY ADAPTER (branch pyopt only), see calculation.hpp.
#include "engine/calculation.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "driver/pipeline.hpp"
#include "engine/batch.hpp"
#include "platform/console.hpp"
#include "platform/results_file.hpp"

namespace crtbeam::engine {

namespace {
struct Sinks {
  platform::NullConsole console;
  platform::ResultsFile file;
  Sinks() { file.open("/dev/null"); }
};
// One pair for each thread, made at its first use, so that the threads of computePoints never
// write to a shared console or file.
Sinks& sinks() {
  thread_local Sinks s;
  return s;
}
}  // namespace

std::string_view stepName(Step step) {
  static constexpr std::string_view names[] = {"gun",         "firstPass",    "lensPlacement",
                                                "secondPass",  "finalResults", "radii",
                                                "done"};
  // The names must stay in the order of the enumerators of Step, whose value is the index.
  return names[static_cast<int>(step)];
}
std::string_view warningName(WarningKind) { return "warning"; }
std::string describeWarning(const Warning&) { return "warning"; }

Calculation::Calculation(const physics::InputParameters& inputs)
    : state_(std::make_unique<CalculationState>()) {
  state_->inputs = inputs;
}
// Gives the copy a state object of its own, so that it can go on from the same stage while the
// other keeps its state.
Calculation::Calculation(const Calculation& other)
    : state_(std::make_unique<CalculationState>(*other.state_)) {}
Calculation::~Calculation() = default;

Outcome Calculation::computeGun() {
  // A false return is reported as UnknownRkRa with status 2, and computePoint then stops before
  // the first pass.
  if (!driver::startCalculation(*state_, sinks().file)) {
    return {OutcomeKind::UnknownRkRa, Step::Gun, 2, {}};
  }
  return {};
}
Outcome Calculation::runFirstPass() {
  driver::runFirstPass(*state_, sinks().console);
  driver::listFirstPass(*state_, sinks().console, sinks().file);
  return {};
}
bool Calculation::placeLens(float typedPosition) {
  return driver::placeLens(*state_, typedPosition);
}
// Needs the lens placed: computePoint calls it only after placeLens has returned true.
Outcome Calculation::runSecondPass() {
  driver::prepareSecondPass(*state_);
  driver::runSecondPass(*state_, sinks().console);
  driver::listSecondPass(*state_, sinks().file);
  return {};
}
Outcome Calculation::computeFinalResults() {
  driver::computeFinalResults(*state_, sinks().file);
  return {};
}
Figures Calculation::figures() const {
  const CalculationState& s = *state_;
  Figures f;
  // Reads the table at the row of the lens, so figures() belongs after the other steps, as in
  // computePoint.
  f.lensZ = s.table.Z[s.results.lensRow];
  f.screenZ = s.results.screenZ;
  f.throwDistance = static_cast<float>(static_cast<double>(f.screenZ) - f.lensZ);
  f.minRadius = s.table.minRadius;
  f.beta = s.final.beta;
  f.lensPower = s.final.lensPower;
  f.NI = s.final.NI;
  f.Rk = s.final.Rk;
  f.Ra = s.final.Ra;
  // 10 halvings still count as converged, 11 do not; the second pass is judged alike.
  f.firstPassConverged = s.firstPass.halvings < 11;
  f.secondPassConverged = s.secondPass.halvings < 11;
  return f;
}

// Runs the steps in the one order they build on each other, all on one state. When the gun or the
// lens fails it returns early with the figures at their defaults, where both converged flags are
// true, so callers must look at the outcome first.
PointResult computePoint(const physics::InputParameters& inputs, float lens) {
  PointResult result;
  Calculation calculation(inputs);
  result.outcome = calculation.computeGun();
  if (!result.outcome.ok()) return result;
  calculation.runFirstPass();
  if (!calculation.placeLens(lens)) {
    result.outcome = {OutcomeKind::LensRejected, Step::LensPlacement, 3, {}};
    return result;
  }
  calculation.runSecondPass();
  calculation.computeFinalResults();
  result.figures = calculation.figures();
  return result;
}

std::vector<PointResult> computePoints(std::span<const PointInputs> points, int jobs,
                                       const std::function<void(std::size_t)>& progress) {
  // Sized before the threads start, so each writes to its own elements and no lock is needed.
  std::vector<PointResult> results(points.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index to exactly one thread; a thread that finishes a quick
    // point simply takes the next.
    for (std::size_t i; (i = next++) < points.size();) {
      results[i] = computePoint(points[i].inputs, points[i].lens);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too; with jobs of 1 or less it does everything
  // alone.
  for (int k = 1; k < jobs; ++k) threads.emplace_back(work);
  work();
  // The threads use this function's locals by reference, so they must end before it returns.
  for (auto& t : threads) t.join();
  // Called once, on the calling thread, when all points are done.
  if (progress) progress(points.size());
  return results;
}

}  // namespace crtbeam::engine
