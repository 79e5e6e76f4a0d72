// TEMPORARY ADAPTER (branch pyopt only): the draft engine interface built on the present
// pipeline, so that the optimiser and the Python module can be written before the engine
// lands. A mathematical error still ends the process here. Replaced by the real engine at the
// merge; do not build on anything that is not in the draft.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

class WarningList {
 public:
  std::span<const Warning> items() const { return {items_.data(), count_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<Warning, 10> items_{};
  std::size_t count_ = 0;
};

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

class Calculation {
 public:
  explicit Calculation(const physics::InputParameters& inputs);
  Calculation(const Calculation& other);
  Calculation& operator=(const Calculation&) = delete;
  ~Calculation();

  Outcome computeGun();
  Outcome runFirstPass();
  bool placeLens(float typedPosition);
  Outcome runSecondPass();
  Outcome computeFinalResults();

  const CalculationState& state() const { return *state_; }
  std::span<const Warning> warnings() const { return {}; }
  Figures figures() const;

 private:
  std::unique_ptr<CalculationState> state_;
};

struct PointResult {
  Outcome outcome;
  Figures figures;
  WarningList warnings;
};
PointResult computePoint(const physics::InputParameters& inputs, float lens);

}  // namespace crtbeam::engine
