// What one lens position of a sweep costs, against the derivative evaluations of its second
// pass alone: the batch over positions that each place the lens at a row of their own (so that
// none shares its second pass), and the replay of exactly the evaluations those second passes
// make. Read the per-position figures of the two side by side.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/classic/batch.hpp"
#include "engine/classic/integration/recording_step.hpp"
#include "engine/classic/integration/rkg_integrator.hpp"
#include "engine/classic/formulas/beam_envelope.hpp"
#include "engine/classic_model.hpp"

namespace {

using namespace crtbeam;

struct Evaluation {
  float Z;
  std::array<float, 2> y;
};

struct SecondPass {
  formulas::EnvelopeCoefficients envelope;
  formulas::ImmersionLens lens;  // with U1 as the second pass has it
  std::vector<Evaluation> evaluations;
};

struct Sample {
  std::vector<classic::PointInputs> points;
  std::vector<SecondPass> passes;
  std::size_t evaluations = 0;
};

// The second pass of a calculation whose lens is placed, run again with the engine's settings,
// recording the arguments of every derivative evaluation.
SecondPass recordSecondPass(classic::CalculationState state) {
  classic::prepareSecondPass(state);
  state.table.rowCount = state.results.lensRow;
  state.table.lastPercent = 0;
  state.table.minRadius = 10.0f;
  state.work.dery = {0.5f, 0.5f};
  SecondPass pass{state.envelope, state.lens, {}};
  platform::MathStatus status;
  auto derivative = [&](float x, std::span<const float> y, std::span<float> dery) {
    pass.evaluations.push_back({x, {y[0], y[1]}});
    formulas::envelopeDerivatives(state.envelope, state.lens, x, y, dery, status);
  };
  auto output = [&](float x, std::span<const float> y, std::span<const float>, std::int32_t,
                    std::int32_t, integration::IntegrationControl& control) {
    integration::progressDue(state.table, x, control);
    integration::storePoint(state.table, state.lens, x, y, control);
  };
  integration::integrate<2>(state.control, state.beam, state.work.dery, state.work.halvings,
                            derivative, output, state.work.integratorWork);
  return pass;
}

// Lens positions at the stored Z of the first pass between from and to, one per row the lens
// lands on, with the evaluations of their second passes.
Sample makeSample(float from, float to) {
  const formulas::InputParameters inputs;
  classic::Calculation afterFirstPass(inputs);
  afterFirstPass.computeGun();
  afterFirstPass.runFirstPass();
  const integration::TrajectoryTable& table = afterFirstPass.state().table;
  Sample sample;
  std::int32_t lastRow = -1;
  for (std::int32_t row = 1; row <= table.rowCount; ++row) {
    const float Z = table.Z[row];
    if (Z < from || Z > to) continue;
    classic::Calculation placed = afterFirstPass;
    if (!placed.placeLens(Z) || placed.state().results.lensRow == lastRow) continue;
    lastRow = placed.state().results.lensRow;
    sample.points.push_back({inputs, Z});
    sample.passes.push_back(recordSecondPass(placed.state()));
    sample.evaluations += sample.passes.back().evaluations.size();
    // the replay must be the engine's own pass
    classic::Calculation computed = placed;
    computed.runSecondPass();
    if (static_cast<std::size_t>(computed.state().secondPass.derivativeEvaluations) !=
        sample.passes.back().evaluations.size()) {
      sample.points.clear();
      return sample;
    }
  }
  return sample;
}

void perPosition(benchmark::State& bench, const Sample& sample) {
  bench.counters["positions"] = static_cast<double>(sample.points.size());
  bench.counters["evaluations"] = static_cast<double>(sample.evaluations);
  bench.counters["perPosition"] =
      benchmark::Counter(static_cast<double>(sample.points.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void LensPositionsOfASweep(benchmark::State& bench, float from, float to) {
  const Sample sample = makeSample(from, to);
  if (sample.points.empty()) {
    bench.SkipWithError("the replayed second passes differ from the engine's");
    return;
  }
  for (auto _ : bench) {
    const std::vector<classic::PointResult> results = classic::computePoints(sample.points, 1);
    benchmark::DoNotOptimize(results.data());
  }
  perPosition(bench, sample);
}

void DerivativeEvaluationsOfTheirSecondPasses(benchmark::State& bench, float from, float to) {
  Sample sample = makeSample(from, to);
  if (sample.points.empty()) {
    bench.SkipWithError("the replayed second passes differ from the engine's");
    return;
  }
  std::array<float, 2> dery{};
  platform::MathStatus status;
  for (auto _ : bench) {
    for (SecondPass& pass : sample.passes) {
      for (const Evaluation& e : pass.evaluations) {
        formulas::envelopeDerivatives(pass.envelope, pass.lens, e.Z, e.y, dery, status);
        benchmark::DoNotOptimize(dery);
      }
    }
  }
  perPosition(bench, sample);
}

// Inside the field of the immersion lens the second pass starts where the potential still
// changes; behind it every position gives the same trajectory.
BENCHMARK_CAPTURE(LensPositionsOfASweep, InsideTheField, 0.015f, 0.077f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DerivativeEvaluationsOfTheirSecondPasses, InsideTheField, 0.015f, 0.077f)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LensPositionsOfASweep, BehindTheField, 0.08f, 0.145f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DerivativeEvaluationsOfTheirSecondPasses, BehindTheField, 0.08f, 0.145f)
    ->Unit(benchmark::kMillisecond);

// A whole lens sweep as crtbeam sweep makes it, 10 000 positions from 0.02 to 0.145 m, on one
// thread: neighbouring positions share their second passes.
void TenThousandPositions(benchmark::State& bench) {
  std::vector<classic::PointInputs> points;
  for (int k = 0; k < 10000; ++k) {
    points.push_back({formulas::InputParameters{}, static_cast<float>(0.02 + 0.125 * k / 9999.0)});
  }
  for (auto _ : bench) {
    const std::vector<classic::PointResult> results = classic::computePoints(points, 1);
    benchmark::DoNotOptimize(results.data());
  }
  bench.counters["perPosition"] = benchmark::Counter(
      10000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(TenThousandPositions)->Unit(benchmark::kMillisecond);

// The same sweep through the door, as crtbeam sweep, optimize and the Python module make it:
// designs of the classic model in, evaluations with the figures of its table out.
void TenThousandPositionsThroughTheDoor(benchmark::State& bench) {
  std::vector<engine::Design> designs;
  for (int k = 0; k < 10000; ++k) {
    engine::Design design(engine::classicModel());
    design.setLens(static_cast<float>(0.02 + 0.125 * k / 9999.0));
    designs.push_back(design);
  }
  for (auto _ : bench) {
    const std::vector<engine::Evaluation> results = engine::evaluateAll(designs, 1);
    benchmark::DoNotOptimize(results.data());
  }
  bench.counters["perPosition"] = benchmark::Counter(
      10000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(TenThousandPositionsThroughTheDoor)->Unit(benchmark::kMillisecond);

}  // namespace

