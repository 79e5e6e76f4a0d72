// The C++ figures the Python module's benchmark (bench/python_bench.py) compares itself with:
// the door's batch of the 100 000 lens positions its sweep computes, on one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/classic_model.hpp"
#include "engine/model.hpp"

namespace {

using namespace crtbeam;

void HundredThousandPositionsThroughTheDoor(benchmark::State& bench) {
  constexpr int kCount = 100000;
  std::vector<engine::Design> designs;
  for (int k = 0; k < kCount; ++k) {
    engine::Design design(engine::classicModel());
    design.setLens(static_cast<float>(0.02 + 0.125 * k / (kCount - 1.0)));
    designs.push_back(design);
  }
  for (auto _ : bench) {
    const std::vector<engine::Evaluation> results = engine::evaluateAll(designs, 1);
    benchmark::DoNotOptimize(results.data());
  }
  bench.counters["perPosition"] = benchmark::Counter(
      kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(HundredThousandPositionsThroughTheDoor)->Unit(benchmark::kMillisecond);

}  // namespace
