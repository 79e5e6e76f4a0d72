// TEMPORARY ADAPTER, to be removed when the engine lands on main (see the header).
#include "engine/temporary_engine_adapter.hpp"

#include <cmath>

#include "driver/pipeline.hpp"
#include "platform/console.hpp"

namespace crtbeam::engine {

std::string_view stepName(Step step) {
  // Indexed by the enum's value, so the names must stay in the order of Step, one for each
  // enumerator.
  constexpr std::array<std::string_view, 7> names = {
      "gun", "firstPass", "lensPlacement", "secondPass", "finalResults", "radii", "done"};
  return names[static_cast<std::size_t>(step)];
}

// As in stepName, the names follow the order of WarningKind.
std::string_view warningName(WarningKind kind) {
  constexpr std::array<std::string_view, 5> names = {"notConverged", "tableFull",
                                                     "beamAtElectrode", "steepSlope", "noWaist"};
  return names[static_cast<std::size_t>(kind)];
}

// Gives for example "tableFull in pass 1"; Z and value are left out.
std::string describeWarning(const Warning& warning) {
  return std::string(warningName(warning.kind)) + " in pass " + std::to_string(warning.pass);
}

// The lens inputs are copied into state_.lens first because physics::computeGun is handed that
// struct along with the control, beam and envelope.
Outcome Calculation::computeGun() {
  state_.lens.Z0 = state_.inputs.Z0;
  state_.lens.Rc = state_.inputs.Rc;
  state_.lens.S = state_.inputs.S;
  state_.lens.U2 = state_.inputs.U2;
  if (!physics::computeGun(state_.inputs, state_.gun,
                           {state_.control.lowerBound, state_.control.upperBound, state_.beam,
                            state_.lens, state_.envelope})) {
    return {OutcomeKind::UnknownRkRa, Step::Gun, 2, {}};
  }
  return {};
}

// A full table or missing convergence is only a warning: the outcome is Done and the calculation
// goes on.
Outcome Calculation::runFirstPass() {
  platform::NullConsole screen;
  driver::runFirstPass(state_, screen);
  if (state_.firstPass.tableFull) warnings_.add({WarningKind::TableFull, 1, 0, 0});
  // A count of 11 is read as not converged. figures() tests the same number, so the two must
  // change together.
  if (state_.firstPass.halvings == 11) warnings_.add({WarningKind::NotConverged, 1, 0, 0});
  return {};
}

bool Calculation::placeLens(float typedPosition) { return driver::placeLens(state_, typedPosition); }

Outcome Calculation::runSecondPass() {
  platform::NullConsole screen;
  // Has to come before the pass, once placeLens has accepted the lens position.
  driver::prepareSecondPass(state_);
  driver::runSecondPass(state_, screen);
  if (state_.secondPass.tableFull) warnings_.add({WarningKind::TableFull, 2, 0, 0});
  if (state_.secondPass.halvings == 11) warnings_.add({WarningKind::NotConverged, 2, 0, 0});
  return {};
}

// Works in double and rounds to float when storing. With Rx = 0.005, 0.25 from lens to screen and
// DY0 = 0.01, tan(beta) is 0.02 and lensPower (0.02 - 0.01) / 0.005 = 2; Rm = 0.02 and U2 = 10000
// then give NI = 10 sqrt(200 / 2) = 100. The root needs tan(beta) above DY0.
Outcome Calculation::computeFinalResults() {
  const physics::InputParameters& in = state_.inputs;
  const physics::GunResults& gun = state_.gun;
  driver::FinalResults& final = state_.final;
  const float lensZ = state_.table.Z[state_.results.lensRow];
  const double beta = std::atan(double{in.Rx} / (double{state_.results.screenZ} - lensZ));
  final.beta = static_cast<float>(beta);
  final.lensPower = static_cast<float>((std::tan(beta) - gun.DY0) / in.Rx);
  final.NI = static_cast<float>(10.0 * std::sqrt(double{in.Rm} * in.U2 / final.lensPower));
  const double sinTheta = std::sin(double{gun.theta});
  final.Rk = static_cast<float>(in.R0 / sinTheta);
  final.Ra = static_cast<float>(gun.Y0 / sinTheta);
  return {};
}

// May be called after any step; figures of steps that did not run show what the state holds at
// that time.
Figures Calculation::figures() const {
  Figures f;
  f.lensZ = state_.table.Z[state_.results.lensRow];
  f.screenZ = state_.results.screenZ;
  f.throwDistance = static_cast<float>(double{f.screenZ} - f.lensZ);
  f.minRadius = state_.table.minRadius;
  f.beta = state_.final.beta;
  f.lensPower = state_.final.lensPower;
  f.NI = state_.final.NI;
  f.Rk = state_.final.Rk;
  f.Ra = state_.final.Ra;
  f.firstPassConverged = state_.firstPass.halvings != 11;
  f.secondPassConverged = state_.secondPass.halvings != 11;
  return f;
}

// Works on a copy, so one first pass can serve many lens positions. The copy also carries the
// warnings of the first pass into the result.
PointResult computePointAfterFirstPass(const Calculation& afterFirstPass, float lens) {
  Calculation calculation = afterFirstPass;
  PointResult result;
  if (!calculation.placeLens(lens)) result.outcome = Outcome::lensRejected();
  // Each step runs only if the one before succeeded, so the first failure stays in the outcome.
  if (result.outcome.ok()) result.outcome = calculation.runSecondPass();
  if (result.outcome.ok()) result.outcome = calculation.computeFinalResults();
  result.figures = calculation.figures();
  for (const Warning& warning : calculation.warnings()) result.warnings.add(warning);
  return result;
}

// Stops after the gun if its outcome is not ok, and still returns the figures and warnings
// gathered so far.
PointResult computePoint(const physics::InputParameters& inputs, float lens) {
  Calculation calculation(inputs);
  PointResult result;
  result.outcome = calculation.computeGun();
  if (result.outcome.ok()) result.outcome = calculation.runFirstPass();
  if (result.outcome.ok()) return computePointAfterFirstPass(calculation, lens);
  result.figures = calculation.figures();
  for (const Warning& warning : calculation.warnings()) result.warnings.add(warning);
  return result;
}

}  // namespace crtbeam::engine
