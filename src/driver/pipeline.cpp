#include "driver/pipeline.hpp"

#include <algorithm>

#include "integration/recording_step.hpp"
#include "integration/rkg_integrator.hpp"
#include "platform/console.hpp"
#include "platform/math_errors.hpp"
#include "platform/results_file.hpp"
#include "reports/console_writers.hpp"
#include "reports/number_format.hpp"
#include "reports/results_writers.hpp"

namespace crtbeam::driver {

namespace {

constexpr float kLensTolerance = 0.009f;
constexpr float kMinRadiusStart = 10.0f;
constexpr float kPlotMarginFactor = 0.1f;
constexpr std::array<std::int32_t, 4> kSegmentDivisors = {2, 6, 6, 8};
constexpr std::int32_t kSecondPassDivisor = 20;

// A listing step that would be zero (a segment shorter than its divisor, or a marker that was
// not found) becomes 1, so that such a segment lists every row.
std::int16_t listingStep(std::int32_t length, std::int32_t divisor) {
  const auto step = static_cast<std::int16_t>(length / divisor);
  return step == 0 ? std::int16_t{1} : step;
}

// Rows first, first + step, ..., as a counted loop of (last - first + step) div step rows.
// A segment that starts at a marker that was never found starts at row 0, which does not
// exist; such rows are passed over. Returns the number of rows listed.
template <class ListRow>
std::int32_t listRows(std::int32_t first, std::int32_t last, std::int32_t step, ListRow&& list) {
  const std::int32_t count = (last - first + step) / step;
  std::int32_t listed = 0;
  std::int32_t row = first;
  for (std::int32_t k = 0; k < count; ++k, row += step) {
    if (row < 1) continue;
    list(row);
    ++listed;
  }
  return listed;
}

void listRow(const integration::TrajectoryTable& table, std::int32_t row,
             platform::Console* console, platform::ResultsFile& file) {
  if (console) {
    reports::Line line;
    reports::trajectoryLine(line, table.Z[row], table.R[row], table.dRdZ[row], table.U[row],
                            table.D2U[row]);
    console->writeLine(line);
  }
  reports::writeTrajectoryRow(file, table.Z[row], table.R[row], table.dRdZ[row], table.U[row],
                              table.D2U[row]);
}

void runPass(CalculationState& state, platform::Console& screen, PassFigures& figures) {
  PipelineWork& work = state.work;
  work.dery = {0.5f, 0.5f};
  state.table.overflowed = false;
  figures.startZ = state.control.lowerBound;
  figures.derivativeEvaluations = 0;
  auto derivative = [&](float x, std::span<const float> y, std::span<float> dery) {
    ++figures.derivativeEvaluations;
    physics::envelopeDerivatives(state.envelope, state.lens, x, y, dery);
  };
  auto output = [&](float x, std::span<const float> y, std::span<const float>, std::int32_t,
                    std::int32_t, integration::IntegrationControl& control) {
    integration::recordStep(state.table, state.lens, screen, x, y, control);
  };
  integration::integrate(state.control, state.beam, work.dery, work.dimension, work.halvings,
                         derivative, output, work.integratorWork);
  figures.halvings = work.halvings;
  figures.lastRow = state.table.rowCount;
  figures.lastZ = state.table.Z[state.table.rowCount];
  figures.tableFull = state.table.overflowed;
  reports::endOfPassSignal(screen, work.bell, work.backspace);
}

}  // namespace

bool startCalculation(CalculationState& state, platform::ResultsFile& file) {
  state.work.bell = '\a';
  state.work.backspace = '\b';
  state.lens.Z0 = state.inputs.Z0;
  state.lens.Rc = state.inputs.Rc;
  state.lens.S = state.inputs.S;
  state.lens.U2 = state.inputs.U2;
  const bool computed =
      physics::computeGun(state.inputs, state.gun,
                          {state.control.lowerBound, state.control.upperBound, state.beam,
                           state.lens, state.envelope});
  if (!computed) return false;
  reports::writeResultsHeading(file, state.inputs, state.gun, state.lens);
  return true;
}

void runFirstPass(CalculationState& state, platform::Console& screen) {
  runPass(state, screen, state.firstPass);
}

void listFirstPass(CalculationState& state, platform::Console& console,
                   platform::ResultsFile& file) {
  PipelineWork& work = state.work;
  const integration::TrajectoryTable& table = state.table;
  // The field region of the immersion lens, from the exact zeros of the recorded D2U; each
  // marker ends as its last occurrence.
  for (std::int32_t i = 1; i <= table.rowCount; ++i) {
    const float here = table.D2U[i];
    const float next = table.D2U[i + 1];
    if (here == 0 && next > 0) work.fieldEntryRow = static_cast<std::int16_t>(i);
    if (here >= 0 && next < 0) work.fieldCentreRow = static_cast<std::int16_t>(i);
    if (here < 0 && next == 0) work.fieldExitRow = static_cast<std::int16_t>(i + 1);
  }
  work.tableBounds = {1, work.fieldEntryRow, work.fieldCentreRow, work.fieldExitRow,
                      static_cast<std::int16_t>(table.rowCount)};
  for (std::size_t k = 0; k < work.tableSteps.size(); ++k) {
    const std::int32_t length = k == 0 ? work.tableBounds[1] - 1
                                       : work.tableBounds[k + 1] - work.tableBounds[k];
    work.tableSteps[k] = listingStep(length, kSegmentDivisors[k]);
  }

  console.clearScreen();
  state.firstPass.listedRows = 0;
  for (std::size_t k = 0; k < work.tableSteps.size(); ++k) {
    state.firstPass.listedRows +=
        listRows(work.tableBounds[k], work.tableBounds[k + 1], work.tableSteps[k],
                 [&](std::int32_t row) { listRow(table, row, &console, file); });
  }
  console.writeEmptyLine();
}

bool placeLens(CalculationState& state, float typedPosition) {
  integration::IntegrationControl& control = state.control;
  const integration::TrajectoryTable& table = state.table;
  control.lowerBound = typedPosition;
  for (std::int32_t i = 1; i <= table.rowCount; ++i) {
    if (std::fabs(double{control.lowerBound} - table.Z[i]) <= kLensTolerance * double{table.Z[i]}) {
      state.results.lensRow = static_cast<std::int16_t>(i);
    }
  }
  control.lowerBound = table.Z[state.results.lensRow + 1];
  return control.lowerBound != 0 && state.results.lensRow != 0;
}

void prepareSecondPass(CalculationState& state) {
  state.control.upperBound = integration::kSecondPassUpperBound;
  state.beam = {state.inputs.Rx, state.gun.DY0};
  state.lens.U1 = state.inputs.Ua;
}

void runSecondPass(CalculationState& state, platform::Console& screen) {
  integration::TrajectoryTable& table = state.table;
  table.rowCount = state.results.lensRow;
  table.lastPercent = 0;
  table.minRadius = kMinRadiusStart;
  runPass(state, screen, state.secondPass);

  CalculationResults& results = state.results;
  for (std::int32_t i = 1; i <= table.rowCount; ++i) {
    results.tableMaxZ = std::max(results.tableMaxZ, table.Z[i]);
    results.tableMaxR = std::max(results.tableMaxR, table.R[i]);
    if (table.R[i] == table.minRadius) results.screenZ = table.Z[i];
  }
  results.plotMargin = static_cast<float>(kPlotMarginFactor * double{results.tableMaxR});
}

PlotWindow plotWindow(const CalculationState& state) {
  return {state.results.tableMaxZ,
          static_cast<float>(double{state.results.tableMaxR} + state.results.plotMargin)};
}

void listSecondPass(CalculationState& state, platform::ResultsFile& file) {
  const std::int32_t lensRow = state.results.lensRow;
  const std::int32_t last = state.table.rowCount;
  const auto step = (last - lensRow) / kSecondPassDivisor;
  state.work.secondPassStep = step == 0 ? 1 : step;
  state.secondPass.listedRows =
      listRows(lensRow, last, state.work.secondPassStep,
               [&](std::int32_t row) { listRow(state.table, row, nullptr, file); });
}

void computeFinalResults(CalculationState& state, platform::ResultsFile& file) {
  namespace math = platform::checked;
  const physics::InputParameters& in = state.inputs;
  const physics::GunResults& gun = state.gun;
  FinalResults& final = state.final;
  const float lensZ = state.table.Z[state.results.lensRow];
  const float screenZ = state.results.screenZ;

  const double beta = math::atan(double{in.Rx} / (double{screenZ} - lensZ));
  final.beta = static_cast<float>(beta);
  // The lens adds the slope that the beam brings to it to the slope it needs to reach the
  // screen.
  final.lensPower = static_cast<float>((math::tan(beta) - gun.DY0) / in.Rx);
  final.NI = static_cast<float>(10.0 * math::sqrt(double{in.Rm} * in.U2 / final.lensPower));
  reports::writeResultLines(file, {lensZ, screenZ, state.table.minRadius, gun.NI0, final.NI,
                                   gun.beta0, final.beta});

  const double sinTheta = math::sin(gun.theta);
  final.Rk = static_cast<float>(in.R0 / sinTheta);
  final.Ra = static_cast<float>(gun.Y0 / sinTheta);
  reports::writeRadiiLine(file, final.Rk, final.Ra);
}

}  // namespace crtbeam::driver
