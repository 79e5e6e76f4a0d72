// The cost of the calculation and of its parts. A complete calculation costs essentially its
// derivative evaluations; DerivativeEvaluationsOfTheWorkedRun replays exactly those, and
// CalculationAgainstItsEvaluations gives the ratios on a busy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/classic/calculation.hpp"
#include "engine/classic/formulas/beam_envelope.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/pierce_gun.hpp"
#include "engine/classic/integration/recording_step.hpp"
#include "engine/classic/pipeline.hpp"
#include "engine/classic_model.hpp"
#include "files/results_file.hpp"
#include "platform/math_errors.hpp"
#include "terminal/console.hpp"

namespace {

using namespace crtbeam;

formulas::ImmersionLens exampleLens() {
  formulas::ImmersionLens lens;
  lens.Z0 = 0.045f;
  lens.Rc = 0.016f;
  lens.S = 0.004f;
  lens.U1 = 1100.0f;
  lens.U2 = 40000.0f;
  return lens;
}

void ComputeGun(benchmark::State& bench) {
  const formulas::InputParameters inputs;
  formulas::GunResults gun;
  float lower, upper;
  formulas::BeamState beam{};
  formulas::ImmersionLens lens;
  formulas::EnvelopeCoefficients envelope;
  platform::MathStatus status;
  for (auto _ : bench) {
    formulas::computeGun(inputs, gun, {lower, upper, beam, lens, envelope}, status);
    benchmark::DoNotOptimize(gun);
  }
}
BENCHMARK(ComputeGun);

void LensPotential(benchmark::State& bench, float Z) {
  formulas::ImmersionLens lens = exampleLens();
  float U, DU, D2U;
  platform::MathStatus status;
  for (auto _ : bench) {
    formulas::lensPotential(lens, Z, U, DU, D2U, status);
    benchmark::DoNotOptimize(U);
    benchmark::DoNotOptimize(D2U);
  }
}
BENCHMARK_CAPTURE(LensPotential, InsideTheWindow, 0.043f);
BENCHMARK_CAPTURE(LensPotential, OutsideTheWindow, 0.1f);

void EnvelopeDerivatives(benchmark::State& bench, float Z) {
  formulas::ImmersionLens lens = exampleLens();
  const formulas::EnvelopeCoefficients coefficients{0.026608504f, 1.096E-7f};
  const std::array<float, 2> y = {0.002f, 0.05f};
  std::array<float, 2> dery{};
  platform::MathStatus status;
  for (auto _ : bench) {
    formulas::envelopeDerivatives(coefficients, lens, Z, y, dery, status);
    benchmark::DoNotOptimize(dery);
  }
}
BENCHMARK_CAPTURE(EnvelopeDerivatives, InsideTheWindow, 0.03f);
BENCHMARK_CAPTURE(EnvelopeDerivatives, OutsideTheWindow, 0.1f);

struct Calculation {
  classic::CalculationState state;
  files::ResultsFile file;
  terminal::NullConsole console;
  Calculation() { file.open("/dev/null"); }
  void firstPass() {
    classic::startCalculation(state, file);
    classic::runFirstPass(state, console);
  }
  void complete() {
    firstPass();
    classic::listFirstPass(state, console, file);
    classic::placeLens(state, 0.1f);
    classic::prepareSecondPass(state);
    classic::runSecondPass(state, console);
    classic::listSecondPass(state, file);
    classic::computeFinalResults(state, file);
  }
};

void FirstPass(benchmark::State& bench) {
  for (auto _ : bench) {
    Calculation calculation;
    calculation.firstPass();
    benchmark::DoNotOptimize(calculation.state.table.rowCount);
  }
}
BENCHMARK(FirstPass)->Unit(benchmark::kMicrosecond);

void CompleteCalculation(benchmark::State& bench) {
  for (auto _ : bench) {
    Calculation calculation;
    calculation.complete();
    benchmark::DoNotOptimize(calculation.state.final);
  }
}
BENCHMARK(CompleteCalculation)->Unit(benchmark::kMicrosecond);

struct Evaluation {
  float Z, U1;
  std::array<float, 2> y;
};

// The inputs of every derivative evaluation of the worked run, taken from a complete run
// through the passes; secondPassStart is the index of the first evaluation of the second pass.
std::vector<Evaluation> workedRunEvaluations(std::size_t& secondPassStart) {
  std::vector<Evaluation> evaluations;
  Calculation calculation;
  classic::CalculationState& state = calculation.state;
  classic::startCalculation(state, calculation.file);
  platform::MathStatus status;
  auto collect = [&] {
    auto derivative = [&](float x, std::span<const float> y, std::span<float> dery) {
      evaluations.push_back({x, state.lens.U1, {y[0], y[1]}});
      formulas::envelopeDerivatives(state.envelope, state.lens, x, y, dery, status);
    };
    auto output = [&](float x, std::span<const float> y, std::span<const float>, std::int32_t,
                      std::int32_t, integration::IntegrationControl& control) {
      integration::recordStep(state.table, state.lens, [] {}, x, y, control);
    };
    state.work.dery = {0.5f, 0.5f};
    integration::integrate<2>(state.control, state.beam, state.work.dery, state.work.halvings,
                              derivative, output, state.work.integratorWork);
  };
  collect();
  secondPassStart = evaluations.size();
  classic::placeLens(state, 0.1f);
  classic::prepareSecondPass(state);
  state.table.rowCount = state.results.lensRow;
  state.table.lastPercent = 0;
  state.table.minRadius = 10.0f;
  collect();
  return evaluations;
}

void replayOnce(std::span<const Evaluation> evaluations) {
  formulas::ImmersionLens lens = exampleLens();
  const formulas::EnvelopeCoefficients coefficients{0.026608504f, 1.096E-7f};
  std::array<float, 2> dery{};
  platform::MathStatus status;
  for (const Evaluation& e : evaluations) {
    lens.U1 = e.U1;
    formulas::envelopeDerivatives(coefficients, lens, e.Z, e.y, dery, status);
    benchmark::DoNotOptimize(dery);
  }
}

void replay(benchmark::State& bench, std::span<const Evaluation> evaluations) {
  for (auto _ : bench) replayOnce(evaluations);
  bench.counters["evaluations"] = static_cast<double>(evaluations.size());
}

// Every derivative evaluation of the worked run, replayed on its own.
void DerivativeEvaluationsOfTheWorkedRun(benchmark::State& bench) {
  std::size_t secondPassStart = 0;
  const std::vector<Evaluation> evaluations = workedRunEvaluations(secondPassStart);
  replay(bench, evaluations);
}
BENCHMARK(DerivativeEvaluationsOfTheWorkedRun)->Unit(benchmark::kMicrosecond);

// Those of its second pass only: the floor of what one lens position of a sweep costs.
void DerivativeEvaluationsOfTheSecondPass(benchmark::State& bench) {
  std::size_t secondPassStart = 0;
  const std::vector<Evaluation> evaluations = workedRunEvaluations(secondPassStart);
  replay(bench, std::span(evaluations).subspan(secondPassStart));
}
BENCHMARK(DerivativeEvaluationsOfTheSecondPass)->Unit(benchmark::kMicrosecond);


// The engine alone, without any output: one whole point, and the rest of a point from a copy
// of a calculation whose first pass is done (what a lens sweep costs per position).
void EngineComputePoint(benchmark::State& bench) {
  const formulas::InputParameters inputs;
  for (auto _ : bench) {
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  }
}
BENCHMARK(EngineComputePoint)->Unit(benchmark::kMicrosecond);

void EngineSecondPassFromACopy(benchmark::State& bench) {
  classic::Calculation afterFirstPass{formulas::InputParameters{}};
  afterFirstPass.computeGun();
  afterFirstPass.runFirstPass();
  for (auto _ : bench) {
    const classic::PointResult result = classic::computePointAfterFirstPass(afterFirstPass, 0.1f);
    benchmark::DoNotOptimize(result.figures);
  }
}
BENCHMARK(EngineSecondPassFromACopy)->Unit(benchmark::kMicrosecond);

// The complete calculation, the engine's point and the replay of their evaluations in turn in
// every iteration, so that all three meet the same load of the machine: the counters are the
// ratios of their summed times, the calculation's and the engine's against the evaluations.
void CalculationAgainstItsEvaluations(benchmark::State& bench) {
  std::size_t secondPassStart = 0;
  const std::vector<Evaluation> evaluations = workedRunEvaluations(secondPassStart);
  const formulas::InputParameters inputs;
  using Clock = std::chrono::steady_clock;
  Clock::duration complete{}, engine{}, replayed{};
  for (auto _ : bench) {
    const Clock::time_point start = Clock::now();
    {
      Calculation calculation;
      calculation.complete();
      benchmark::DoNotOptimize(calculation.state.final);
    }
    const Clock::time_point afterComplete = Clock::now();
    const classic::PointResult result = classic::computePoint(inputs, 0.1f);
    benchmark::DoNotOptimize(result.figures);
    const Clock::time_point afterEngine = Clock::now();
    replayOnce(evaluations);
    const Clock::time_point end = Clock::now();
    complete += afterComplete - start;
    engine += afterEngine - afterComplete;
    replayed += end - afterEngine;
  }
  const double evaluationTime = static_cast<double>(replayed.count());
  bench.counters["complete/evaluations"] = static_cast<double>(complete.count()) / evaluationTime;
  bench.counters["engine/evaluations"] = static_cast<double>(engine.count()) / evaluationTime;
}
BENCHMARK(CalculationAgainstItsEvaluations)->Unit(benchmark::kMicrosecond);

// The same point through the door: the classic model's evaluation of a design, with its
// figures by the model's table (read beside EngineComputePoint).
void DoorEvaluate(benchmark::State& bench) {
  const engine::Model& model = engine::classicModel();
  const engine::Design design(model);
  for (auto _ : bench) {
    const engine::Evaluation evaluation = model.evaluate(design);
    benchmark::DoNotOptimize(evaluation.figure(0));
  }
}
BENCHMARK(DoorEvaluate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
