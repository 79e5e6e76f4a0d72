// The cost of the two design searches of the documentation, inside one process: the lens
// position for the smallest spot, and Rx and U2 for the smallest spot with the waist on the
// screen. The counters say how many calculations each took.
#include <benchmark/benchmark.h>

#include "optimize/optimizer.hpp"

namespace {

using namespace crtbeam;

optimize::Variable vary(std::string_view name, float from, float to) {
  return {*optimize::findParameter(name), from, to};
}

void run(benchmark::State& bench, const optimize::DesignProblem& problem) {
  std::size_t calculations = 0;
  for (auto _ : bench) {
    const optimize::OptimizationResult result = optimize::optimizeDesign(problem);
    calculations = result.evaluations.size();
    benchmark::DoNotOptimize(result.best);
  }
  bench.counters["calculations"] = static_cast<double>(calculations);
}

void OptimizeLensForTheSmallestSpot(benchmark::State& bench) {
  optimize::DesignProblem problem;
  problem.variables = {vary("lens", 0.015f, 0.14f)};
  problem.objective = optimize::Objective{optimize::Figure::minRadius, optimize::Sense::Minimize};
  problem.jobs = 2;
  run(bench, problem);
}
BENCHMARK(OptimizeLensForTheSmallestSpot)->Unit(benchmark::kMillisecond)->UseRealTime();

void OptimizeRxAndU2WithTheWaistOnTheScreen(benchmark::State& bench) {
  optimize::DesignProblem problem;
  problem.variables = {vary("Rx", 0.005f, 0.06f), vary("U2", 20000, 60000)};
  problem.objective = optimize::Objective{optimize::Figure::minRadius, optimize::Sense::Minimize};
  problem.constraints = {{optimize::Figure::throwDistance, optimize::Relation::Equal,
                          optimize::Reference{*optimize::findParameter("Lscreen")}}};
  problem.jobs = 2;
  run(bench, problem);
}
BENCHMARK(OptimizeRxAndU2WithTheWaistOnTheScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
