// The cost of the two design searches of the documentation, inside one process: the lens
// position for the smallest spot, and Rx and U2 for the smallest spot with the waist on the
// screen. The counters say how many calculations each took.
#include <benchmark/benchmark.h>

#include "engine/classic_model.hpp"
#include "optimize/optimizer.hpp"

namespace {

using namespace crtbeam;

const engine::Model& classic() { return engine::classicModel(); }

optimize::Variable vary(std::string_view name, float from, float to) {
  return {*optimize::findParameter(classic(), name), from, to};
}

optimize::Figure figure(std::string_view name) {
  return *optimize::findNumberFigure(classic(), name);
}

void run(benchmark::State& bench, const optimize::DesignProblem& problem) {
  std::size_t calculations = 0;
  for (auto _ : bench) {
    const optimize::OptimizationResult result = optimize::optimizeDesign(problem);
    calculations = result.calculations();
    benchmark::DoNotOptimize(result.best);
  }
  bench.counters["calculations"] = static_cast<double>(calculations);
}

void OptimizeLensForTheSmallestSpot(benchmark::State& bench) {
  optimize::DesignProblem problem;
  problem.variables = {vary("lens", 0.015f, 0.14f)};
  problem.objective = optimize::Objective{figure("minRadius"), optimize::Sense::Minimize};
  problem.jobs = 2;
  run(bench, problem);
}
BENCHMARK(OptimizeLensForTheSmallestSpot)->Unit(benchmark::kMillisecond)->UseRealTime();

void OptimizeRxAndU2WithTheWaistOnTheScreen(benchmark::State& bench) {
  optimize::DesignProblem problem;
  problem.variables = {vary("Rx", 0.005f, 0.06f), vary("U2", 20000, 60000)};
  problem.objective = optimize::Objective{figure("minRadius"), optimize::Sense::Minimize};
  problem.constraints = {{figure("throw"), optimize::Relation::Equal,
                          optimize::Reference{*optimize::findParameter(classic(), "Lscreen")}}};
  problem.jobs = 2;
  run(bench, problem);
}
BENCHMARK(OptimizeRxAndU2WithTheWaistOnTheScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
