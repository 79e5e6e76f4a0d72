// The state of one calculation: every record the steps hand to each other, created with the
// start values and passed by reference to the operations. There is no other state, so that
// several calculations can run side by side; a copy is an independent calculation.
#pragma once

#include <array>
#include <cstdint>

#include "engine/classic/integration/rkg_integrator.hpp"
#include "engine/classic/integration/trajectory_table.hpp"
#include "engine/classic/outcome.hpp"
#include "engine/classic/formulas/beam_envelope.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/input_parameters.hpp"
#include "engine/classic/formulas/pierce_gun.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::classic {

struct CalculationResults {
  std::int16_t lensRow = 0;  // row at which the magnetic lens was placed; 0 = none
  float screenZ = 0;         // Z of the beam waist of the second pass, m
  float tableMaxZ = 0;       // largest stored Z, m
  float tableMaxR = 0;       // largest stored R, m
  float plotMargin = 0;      // 0.1 tableMaxR, m
};

// The magnetic lens and screen results computed from the trajectory.
struct FinalResults {
  float beta = 0;       // convergence angle of the beam on the screen, rad
  float lensPower = 0;  // optical power of the magnetic lens, 1/m
  float NI = 0;         // ampere-turns of the coil, A
  float Rk = 0;         // radius of curvature of the cathode, m
  float Ra = 0;         // radius of curvature of the anode, m
};

// The pipeline's own working values.
struct PipelineWork {
  std::array<float, 2> dery{0.5f, 0.5f};  // error weights in, derivatives out
  std::int32_t halvings = 0;
  integration::IntegratorWork<2> integratorWork{};
  std::int16_t fieldEntryRow = 0;
  std::int16_t fieldCentreRow = 0;
  std::int16_t fieldExitRow = 0;
  std::array<std::int16_t, 5> tableBounds{};
  std::array<std::int16_t, 4> tableSteps{};
  std::int32_t secondPassStep = 0;
  char bell = 0;
  char backspace = 0;
};

// Figures of one integration pass.
struct PassFigures {
  std::int32_t halvings = 0;  // the integrator's result; 11 when it gave up
  std::int32_t derivativeEvaluations = 0;
  std::int32_t listedRows = 0;
  float startZ = 0;
  std::int32_t lastRow = 0;  // the table's last row after the pass
  float lastZ = 0;
  bool tableFull = false;
};

struct CalculationState {
  formulas::InputParameters inputs;
  formulas::GunResults gun;
  formulas::ImmersionLens lens;
  formulas::EnvelopeCoefficients envelope;
  formulas::BeamState beam{};
  integration::IntegrationControl control;
  integration::TrajectoryTable table;
  CalculationResults results;
  FinalResults final;
  PipelineWork work;
  PassFigures firstPass;
  PassFigures secondPass;
  WarningList warnings;
  Step step = Step::Gun;      // the step that began last
  platform::MathStatus math;  // the first mathematical failure of that step
};

}  // namespace crtbeam::classic
