// The cost of the traced beam of the worked design (2 000 rays, self-consistent): at a given NI
// (the envelope's) and at its own best focus, on one thread (its time is the core-seconds) and
// on fifteen, beside the envelope's point and the classic model's point in the same run: the
// counters perEnvelopePoint and perClassicPoint are the ratios of their times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "engine/classic/calculation.hpp"
#include "engine/physical/column.hpp"
#include "platform/work_pool.hpp"

namespace {

using namespace crtbeam;
using Clock = std::chrono::steady_clock;

template <class F>
double secondsOf(int times, F&& f) {
  const auto start = Clock::now();
  for (int k = 0; k < times; ++k) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / times;
}

double classicPointSeconds() {
  const formulas::InputParameters inputs;
  return secondsOf(400, [&] {
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  });
}

physical::ColumnDesign envelopeDesign() {
  physical::ColumnDesign design;
  design.rays = 0;
  return design;
}

double envelopePointSeconds() {
  const physical::ColumnDesign design = envelopeDesign();
  return secondsOf(20, [&] { benchmark::DoNotOptimize(physical::evaluateColumn(design).figures); });
}

// The rays of a pass on `threads` threads of the program's pool.
physical::ParallelFor onThreads(int threads) {
  if (threads <= 1) return {};
  return [threads](std::size_t count, const std::function<void(std::size_t)>& work) {
    platform::runUnits(count, threads, [&](std::size_t unit) {
      work(unit);
      return std::size_t{1};
    });
  };
}

void TracedSpot(benchmark::State& bench, bool bestFocus, int threads) {
  physical::ColumnDesign design;
  design.rays = 2000;
  physical::ColumnOptions options;
  options.parallel = onThreads(threads);
  if (bestFocus) {
    design.focus = physical::FocusBy::Rays;
  } else {
    options.NI = physical::evaluateColumn(envelopeDesign()).figures.NI;
  }
  const double classic = classicPointSeconds(), envelope = envelopePointSeconds();
  int passes = 0;
  const auto start = Clock::now();
  for (auto _ : bench) {
    const physical::ColumnResult result = physical::evaluateColumn(design, options);
    passes = result.rays ? result.rays->passes : 0;
    benchmark::DoNotOptimize(result.figures);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() /
                         static_cast<double>(bench.iterations());
  bench.counters["perEnvelopePoint"] = seconds / envelope;
  bench.counters["perClassicPoint"] = seconds / classic;
  bench.counters["passes"] = passes;
}
BENCHMARK_CAPTURE(TracedSpot, AtTheEnvelopesNIOnOneThread, false, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(TracedSpot, AtTheEnvelopesNIOnFifteenThreads, false, 15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(TracedSpot, AtItsBestFocusOnOneThread, true, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(TracedSpot, AtItsBestFocusOnFifteenThreads, true, 15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
