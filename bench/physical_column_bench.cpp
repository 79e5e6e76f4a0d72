// The cost of a whole physical point (the gun, the focus solved, the spot budget and the lens
// properties) on the worked design, beside the classic model's point in the same run; its
// counter perClassicPoint is the ratio of the two; the same through the door, each model's
// point against the other's. And a thousand points on two threads: in this process, and as the
// whole program `crtbeam sweep --model physical` on two jobs, started and waited for.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/classic/calculation.hpp"
#include "engine/models.hpp"
#include "engine/physical/column.hpp"

namespace {

using namespace crtbeam;

// The worked design of both models: the start values, the lens (the coil's centre) at 0.1 m.
void ClassicWorkedPoint(benchmark::State& bench) {
  const formulas::InputParameters inputs;
  for (auto _ : bench) {
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  }
}
BENCHMARK(ClassicWorkedPoint)->Unit(benchmark::kMicrosecond);

// The classic point's mean time, s, measured here so that the ratio is of one run.
double classicPointSeconds() {
  const formulas::InputParameters inputs;
  constexpr int kPoints = 400;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kPoints; ++k) {
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPoints;
}

// The envelope's point: without traced rays (bench/traced_beam_bench.cpp traces them).
physical::ColumnDesign envelopeDesign() {
  physical::ColumnDesign design;
  design.rays = 0;
  return design;
}

void PhysicalWorkedPoint(benchmark::State& bench, bool crossChecks) {
  const physical::ColumnDesign design = envelopeDesign();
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
        physical::ColumnDesign design = envelopeDesign();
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

// The door's evaluation of each model's worked design, one after the other in every iteration
// so that both see the same machine; perClassicPoint is the ratio of their times.
void PhysicalPointThroughTheDoor(benchmark::State& bench) {
  const engine::Model& classic = *std::get<const engine::Model*>(engine::findModel("classic"));
  const engine::Model& physical = *std::get<const engine::Model*>(engine::findModel("physical"));
  const engine::Design classicDesign(classic);
  engine::Design physicalDesign(physical);
  physicalDesign.set(*engine::findInput(physical, "rays"), 0);
  double classicSeconds = 0, physicalSeconds = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 20; ++k) benchmark::DoNotOptimize(classic.evaluate(classicDesign));
    const auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(physical.evaluate(physicalDesign));
    const auto end = std::chrono::steady_clock::now();
    classicSeconds += std::chrono::duration<double>(middle - start).count() / 20;
    physicalSeconds += std::chrono::duration<double>(end - middle).count();
  }
  bench.counters["perClassicPoint"] = physicalSeconds / classicSeconds;
}
BENCHMARK(PhysicalPointThroughTheDoor)->Unit(benchmark::kMillisecond);

// The whole program: `crtbeam sweep --model physical` of 1 000 coil positions on two jobs, its
// records to /dev/null, from its start to its end.
void PhysicalSweepProcessOnTwoJobs(benchmark::State& bench) {
  std::vector<std::string> words = {CRTBEAM_PROGRAM, "sweep", "--model", "physical",
                                    "--set", "rays=0", "--vary", "lens=0.05:0.15:1000", "--jobs", "2",
                                    "--csv", "/dev/null", "--quiet"};
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  for (auto _ : bench) {
    pid_t pid = 0;
    if (posix_spawn(&pid, CRTBEAM_PROGRAM, nullptr, nullptr, arguments.data(), environ) != 0) {
      bench.SkipWithError("the program could not be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      bench.SkipWithError("the sweep did not end with status 0");
      return;
    }
  }
}
BENCHMARK(PhysicalSweepProcessOnTwoJobs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
