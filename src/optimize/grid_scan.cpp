#include "optimize/grid_scan.hpp"

#include <chrono>

namespace crtbeam::optimize::stages {

void computeGrid(Search& search, const std::vector<int>& shape, GridScan& scan,
                 OptimizationResult& result, const GridSink& sink) {
  const DesignProblem& problem = search.problem();
  const std::size_t n = problem.variables.size();
  // (each value worked out where it is wanted: an axis of a million points is not kept)
  std::vector<std::vector<double>> keys(n);
  for (std::size_t k = 0; k < n; ++k) keys[k] = keysWithin(problem.variables[k]);
  std::size_t count = 1;
  for (const int p : shape) count *= static_cast<std::size_t>(p);
  const bool keepAll = count <= kKeptGrid;
  const int jobs = std::max(1, problem.jobs);
  // In slices of about 50 ms for the sink, and of at most a block (the evaluations do not
  // depend on how the grid is sliced); a stop is seen before every point, on the threads that
  // compute them, so that none is started after it (a point of the physical model takes
  // milliseconds).
  std::size_t slice = 4 * static_cast<std::size_t>(jobs);
  for (std::size_t begin = 0, end = 0; begin < count; begin = end) {
    if (problem.stopped()) throw Stopped{};
    end = std::min(count, begin + slice);
    const auto sliceStart = std::chrono::steady_clock::now();
    std::vector<Evaluation> block(end - begin);
    std::vector<Design> designs;
    std::vector<std::size_t> fresh;
    for (std::size_t flat = begin; flat < end; ++flat) {
      Evaluation& evaluation = block[flat - begin];
      const std::vector<std::size_t> index = gridIndices(flat, shape);
      evaluation.values.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        evaluation.values[k] = axisValue(problem.variables[k], shape[k], index[k], keys[k]);
      }
      evaluation.gridIndex = flat;
      if (search.isKnown(evaluation.values)) {
        evaluation = search.known(evaluation.values);  // from a coarser pass
        evaluation.gridIndex = flat;
      } else {
        designs.push_back(designOf(problem, evaluation));
        fresh.push_back(flat - begin);
      }
    }
    std::vector<engine::Evaluation> computed(designs.size());
    problem.model().evaluateEach(
        designs.size(),
        [&](std::size_t k) {
          if (problem.stopped()) throw Stopped{};
          return designs[k];
        },
        jobs,
        [&](std::size_t k, engine::Evaluation& evaluation) { computed[k] = std::move(evaluation); });
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      Evaluation& evaluation = block[fresh[i]];
      evaluation.result = std::move(computed[i]);
      judge(problem, evaluation);
    }
    result.gridCount += fresh.size();
    for (const Evaluation& evaluation : block) {
      scan.add(evaluation);
      if (keepAll) result.evaluations[search.keep(evaluation)].gridIndex = evaluation.gridIndex;
    }
    if (sink) sink(block);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sliceStart).count();
    const double scale = took > 0 ? 0.05 / took : 4;
    slice = std::clamp<std::size_t>(
        static_cast<std::size_t>(static_cast<double>(end - begin) * std::min(4.0, scale)), 1,
        kGridBlock);
  }
}

}  // namespace crtbeam::optimize::stages
