// TEMPORARY ADAPTER, to be removed when the engine lands on main: the draft interface of the
// engine (Calculation, computePoint, PointResult) built on the pipeline of driver/, so that the
// batch and the sweep can be written and tested before the engine exists. It handles no
// mathematical error as a value (those still end the process through the traps of the checked
// functions) and writes no results file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/calculation_state.hpp"
#include "physics/input_parameters.hpp"

namespace crtbeam::engine {

using driver::CalculationState;

enum class Step { Gun, FirstPass, LensPlacement, SecondPass, FinalResults, Radii, Done };
std::string_view stepName(Step step);

enum class OutcomeKind { Done, UnknownRkRa, MathError, LensRejected };

struct Outcome {
  OutcomeKind kind = OutcomeKind::Done;
  Step step = Step::Done;
  int status = 0;
  std::string_view code;
  std::string_view report() const { return {}; }
  bool ok() const { return kind == OutcomeKind::Done; }
  static Outcome lensRejected() { return {OutcomeKind::LensRejected, Step::LensPlacement, 3, {}}; }
};

enum class WarningKind { NotConverged, TableFull, BeamAtElectrode, SteepSlope, NoWaist };
struct Warning {
  WarningKind kind;
  int pass;
  float Z;
  float value;
};
std::string_view warningName(WarningKind kind);
std::string describeWarning(const Warning& warning);

struct Figures {
  float lensZ = 0;
  float screenZ = 0;
  float throwDistance = 0;
  float minRadius = 0;
  float beta = 0;
  float lensPower = 0;
  float NI = 0;
  float Rk = 0, Ra = 0;
  bool firstPassConverged = true, secondPassConverged = true;
};

struct WarningList {
  static constexpr std::size_t kCapacity = 10;
  std::array<Warning, kCapacity> items_{};
  std::size_t count = 0;
  void add(const Warning& warning) {
    if (count < kCapacity) items_[count++] = warning;
  }
  std::span<const Warning> items() const { return {items_.data(), count}; }
};

class Calculation {
 public:
  explicit Calculation(const physics::InputParameters& inputs) { state_.inputs = inputs; }
  Outcome computeGun();
  Outcome runFirstPass();
  bool placeLens(float typedPosition);
  Outcome runSecondPass();
  Outcome computeFinalResults();
  const CalculationState& state() const { return state_; }
  std::span<const Warning> warnings() const { return warnings_.items(); }
  Figures figures() const;

 private:
  CalculationState state_;
  WarningList warnings_;
};

struct PointResult {
  Outcome outcome;
  Figures figures;
  WarningList warnings;
};

PointResult computePoint(const physics::InputParameters& inputs, float lens);
PointResult computePointAfterFirstPass(const Calculation& afterFirstPass, float lens);

}  // namespace crtbeam::engine
