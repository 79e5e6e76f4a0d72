// The cost of a whole physical point (the gun, the focus solved, the spot budget and the lens
// properties) on the worked design, beside the classic model's point in the same run; its
// counter perClassicPoint is the ratio of the two. And a thousand points on two threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/classic/calculation.hpp"
#include "engine/physical/column.hpp"

namespace {

using namespace crtbeam;

// The worked design of both models: the start values, the lens (the coil's centre) at 0.1 m.
void ClassicWorkedPoint(benchmark::State& bench) {
  const physics::InputParameters inputs;
  for (auto _ : bench) {
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  }
}
BENCHMARK(ClassicWorkedPoint)->Unit(benchmark::kMicrosecond);

// The classic point's mean time, s, measured here so that the ratio is of one run.
double classicPointSeconds() {
  const physics::InputParameters inputs;
  constexpr int kPoints = 400;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kPoints; ++k) {
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPoints;
}

void PhysicalWorkedPoint(benchmark::State& bench, bool crossChecks) {
  const physical::ColumnDesign design;
  physical::ColumnOptions options;
  options.crossChecks = crossChecks;
  const double classic = classicPointSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : bench) {
    const physical::ColumnResult result = physical::evaluateColumn(design, options);
    benchmark::DoNotOptimize(result.figures);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bench.counters["perClassicPoint"] = seconds / static_cast<double>(bench.iterations()) / classic;
}
BENCHMARK_CAPTURE(PhysicalWorkedPoint, WithCrossChecks, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhysicalWorkedPoint, WithoutCrossChecks, false)->Unit(benchmark::kMillisecond);

// 1 000 designs, the coil's centre from 0.05 to 0.15 m, on two threads taking every other one.
void PhysicalSweepOnTwoThreads(benchmark::State& bench) {
  constexpr int kPoints = 1000;
  for (auto _ : bench) {
    std::vector<double> spots(kPoints);
    auto work = [&spots](int first) {
      for (int k = first; k < kPoints; k += 2) {
        physical::ColumnDesign design;
        design.lens = 0.05 + 0.1 * k / (kPoints - 1);
        const physical::ColumnResult result = physical::evaluateColumn(design);
        spots[k] = result.figures.spot.value_or(0);
      }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    benchmark::DoNotOptimize(spots.data());
  }
}
BENCHMARK(PhysicalSweepOnTwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
