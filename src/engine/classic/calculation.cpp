#include "engine/classic/calculation.hpp"

#include <algorithm>
#include <cmath>

#include "engine/classic/integration/recording_step.hpp"
#include "engine/classic/integration/rkg_integrator.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::classic {

namespace {

namespace math = platform::checked;

// Relative to the Z of the row, not to the typed position: a row at Z = 0.1 takes positions up to
// 0.0009 away.
constexpr float kLensTolerance = 0.009f;
// Starting value of the running minimum. runSecondPass takes a minimum still equal to it as no
// waist found.
constexpr float kMinRadiusStart = 10.0f;
constexpr float kPlotMarginFactor = 0.1f;
// One divisor for each of the four first-pass segments: the length in rows divided by it gives the
// listing step.
constexpr std::array<std::int32_t, 4> kSegmentDivisors = {2, 6, 6, 8};
constexpr std::int32_t kSecondPassDivisor = 20;
// The paraxial limit of the slope: atan |dR/dZ| beyond 0.2 rad, compared as |dR/dZ| > tan 0.2.
constexpr double kSteepSlopeAngle = 0.2;
// Kept as a tangent so that the scan in passWarnings needs no atan for rows of ordinary slope.
constexpr double kSteepSlope = 0.20271003550867248;  // tan(0.2)

// A listing step that would be zero (a segment shorter than its divisor, or a marker that was
// not found) becomes 1, so that such a segment lists every row.
std::int16_t listingStep(std::int32_t length, std::int32_t divisor) {
  // Integer division drops the remainder: 45 rows with divisor 6 give step 7, while 5 rows give 0
  // and so step 1. A step of 0 would also be a division by zero in forEachListedRow.
  const auto step = static_cast<std::int16_t>(length / divisor);
  return step == 0 ? std::int16_t{1} : step;
}

// Counts by running the listing loop itself, so the count agrees with the rows a listing visits,
// including the passing over of row 0. Rows 1 to 10 with step 4 give (10 - 1 + 4) / 4 = 3: rows 1,
// 5 and 9.
std::int32_t countListedRows(std::int32_t first, std::int32_t last, std::int32_t step) {
  std::int32_t listed = 0;
  auto count = [&](std::int32_t) { ++listed; };
  detail::forEachListedRow(first, last, step, count);
  return listed;
}

// One integration pass from the state's bounds, recording into the table. The status flags are
// read before each point is recorded, which is where the pass would make its next output (a
// progress mark, a stored row); a failure there stops the pass at once.
void runPass(CalculationState& state, int pass, Observer* observer, PassFigures& figures,
             platform::MathStatus& status) {
  PipelineWork& work = state.work;
  work.dery = {0.5f, 0.5f};
  state.table.overflowed = false;
  figures.startZ = state.control.lowerBound;
  figures.derivativeEvaluations = 0;
  auto derivative = [&](float x, std::span<const float> y, std::span<float> dery) {
    ++figures.derivativeEvaluations;
    formulas::envelopeDerivatives(state.envelope, state.lens, x, y, dery, status);
  };
  auto output = [&](float x, std::span<const float> y, std::span<const float>,
                    std::int32_t halvings, std::int32_t,
                    integration::IntegrationControl& control) {
    const bool mark = integration::progressDue(state.table, x, control);
    status.noteFlags();
    if (status.failed()) {
      control.stopFlag = 3.0f;
      return;
    }
    if (mark && observer) observer->progressMark(pass);
    const std::int32_t rowsBefore = state.table.rowCount;
    integration::storePoint(state.table, state.lens, x, y, control);
    if (state.table.rowCount != rowsBefore) {
      state.table.halvings[static_cast<std::size_t>(state.table.rowCount)] =
          static_cast<std::int8_t>(halvings);
      if (observer) observer->rowStored(pass, state.table.rowCount);
    }
  };
  integration::integrate<2>(state.control, state.beam, work.dery, work.halvings, derivative,
                            output, work.integratorWork);
  figures.halvings = work.halvings;
  figures.lastRow = state.table.rowCount;
  figures.lastZ = state.table.Z[state.table.rowCount];
  figures.tableFull = state.table.overflowed;
}

// The design warnings of the rows first..last of a pass.
void passWarnings(CalculationState& state, int pass, std::int32_t first, std::int32_t last,
                  const PassFigures& figures) {
  const integration::TrajectoryTable& table = state.table;
  WarningList& warnings = state.warnings;
  if (figures.halvings == integration::kErrorBoundNotReached) {
    warnings.add({WarningKind::NotConverged, pass, table.Z[last],
                  static_cast<float>(integration::kErrorBoundNotReached)});
  }
  if (figures.tableFull) {
    warnings.add({WarningKind::TableFull, pass, table.Z[last],
                  static_cast<float>(integration::TrajectoryTable::kCapacity)});
  }
  const formulas::ImmersionLens& lens = state.lens;
  // The second pass starts at the lens with the gun's slope DY0, the slope the first pass
  // starts with: a steep slope there is the gun's, which the first pass has said already, so
  // only a slope beyond it is the second pass's own.
  const double steepSlope =
      pass == 2 ? std::max(kSteepSlope, std::fabs(double{state.gun.DY0})) : kSteepSlope;
  const double windowStart = double{lens.Z0} - 2.0 * lens.Rc;
  const double windowEnd = double{lens.Z0} + 2.0 * lens.Rc;
  bool atElectrode = false, steep = false;
  for (std::int32_t i = first; i <= last; ++i) {
    const float Z = table.Z[i];
    if (!atElectrode && Z >= windowStart && Z <= windowEnd &&
        std::fabs(double{table.R[i]}) >= lens.Rc) {
      atElectrode = true;
      warnings.add({WarningKind::BeamAtElectrode, pass, Z, table.R[i]});
    }
    if (!steep && std::fabs(double{table.dRdZ[i]}) > steepSlope) {
      const double angle = std::atan(std::fabs(double{table.dRdZ[i]}));
      if (angle > kSteepSlopeAngle) {
        steep = true;
        warnings.add({WarningKind::SteepSlope, pass, Z, static_cast<float>(angle)});
      }
    }
  }
}

// The field region of the immersion lens, from the exact zeros of the recorded D2U (each marker
// ends as its last occurrence), and the row steps of the four listed segments.
void findListingSegments(CalculationState& state) {
  PipelineWork& work = state.work;
  const integration::TrajectoryTable& table = state.table;
  // Later matches overwrite earlier ones. With D2U of 0, 0, 3, 1, -2, -1, 0 in rows 1 to 7, the
  // entry is row 2 (last zero before the rise), the centre row 4 (last value before the sign
  // turns) and the exit row 7 (first zero after the negative part).
  for (std::int32_t i = 1; i <= table.rowCount; ++i) {
    const float here = table.D2U[i];
    const float next = table.D2U[i + 1];
    if (here == 0 && next > 0) work.fieldEntryRow = static_cast<std::int16_t>(i);
    if (here >= 0 && next < 0) work.fieldCentreRow = static_cast<std::int16_t>(i);
    if (here < 0 && next == 0) work.fieldExitRow = static_cast<std::int16_t>(i + 1);
  }
  // Neighbouring segments share a bound, so four segments need five entries.
  work.tableBounds = {1, work.fieldEntryRow, work.fieldCentreRow, work.fieldExitRow,
                      static_cast<std::int16_t>(table.rowCount)};
  state.firstPass.listedRows = 0;
  for (std::size_t k = 0; k < work.tableSteps.size(); ++k) {
    const std::int32_t length =
        k == 0 ? work.tableBounds[1] - 1 : work.tableBounds[k + 1] - work.tableBounds[k];
    work.tableSteps[k] = listingStep(length, kSegmentDivisors[k]);
    // A shared bound counts twice when the step reaches it, as it is listed twice. A first segment
    // from row 1 to 31 has length 30 and step 15 and lists rows 1, 16 and 31; the next one starts
    // with 31 again.
    state.firstPass.listedRows +=
        countListedRows(work.tableBounds[k], work.tableBounds[k + 1], work.tableSteps[k]);
  }
}

// Clears the status so that a failure of an earlier step is not taken for one of this step. The
// reference returned is to state.math itself, which computePointAfterFirstPass later reads.
platform::MathStatus& beginStep(CalculationState& state, Step step) {
  state.step = step;
  state.math.clear();
  return state.math;
}

}  // namespace

Outcome computeGun(CalculationState& state) {
  // before the calculation's own floating-point status is watched
  addInputWarnings(state.inputs, state.warnings);
  platform::MathStatus& status = beginStep(state, Step::Gun);
  const platform::FloatingPointFlagsScope flags;
  state.work.bell = '\a';
  state.work.backspace = '\b';
  state.lens.Z0 = state.inputs.Z0;
  state.lens.Rc = state.inputs.Rc;
  state.lens.S = state.inputs.S;
  state.lens.U2 = state.inputs.U2;
  const bool computed = formulas::computeGun(
      state.inputs, state.gun,
      {state.control.lowerBound, state.control.upperBound, state.beam, state.lens, state.envelope},
      status);
  if (!computed) return Outcome::unknownRkRa();
  status.noteFlags();
  if (status.failed()) return Outcome::mathError(Step::Gun, status.failure());
  return Outcome::done();
}

Outcome runFirstPass(CalculationState& state, Observer* observer) {
  platform::MathStatus& status = beginStep(state, Step::FirstPass);
  const platform::FloatingPointFlagsScope flags;
  runPass(state, 1, observer, state.firstPass, status);
  status.noteFlags();
  if (status.failed()) return Outcome::mathError(Step::FirstPass, status.failure());
  // Reached only by a pass without a math failure, so the markers and warnings are drawn from a
  // full run of the pass. After a failure the listing bounds are not set.
  findListingSegments(state);
  passWarnings(state, 1, 1, state.table.rowCount, state.firstPass);
  return Outcome::done();
}

bool placeLens(CalculationState& state, float typedPosition) {
  state.step = Step::LensPlacement;
  integration::IntegrationControl& control = state.control;
  const integration::TrajectoryTable& table = state.table;
  // lowerBound holds the typed position during the search and afterwards the Z at which the second
  // pass starts.
  control.lowerBound = typedPosition;
  for (std::int32_t i = 1; i <= table.rowCount; ++i) {
    if (std::fabs(double{control.lowerBound} - table.Z[i]) <= kLensTolerance * double{table.Z[i]}) {
      // The last matching row wins. For a typed 0.1, a row at 0.1009 matches (0.0009 against
      // 0.000908) and one at 0.1010 does not (0.0010 against 0.000909).
      state.results.lensRow = static_cast<std::int16_t>(i);
    }
  }
  // The second pass starts one row after the lens. A Z of 0 there means that no row follows, so a
  // lens on the last stored row is refused.
  control.lowerBound = table.Z[state.results.lensRow + 1];
  return control.lowerBound != 0 && state.results.lensRow != 0;
}

// Leaves lowerBound alone, since placeLens has already put the start of the pass there. The beam
// values are set anew because the first pass integrated in the same state.beam.
void prepareSecondPass(CalculationState& state) {
  state.control.upperBound = integration::kSecondPassUpperBound;
  state.beam = {state.inputs.Rx, state.gun.DY0};
  state.lens.U1 = state.inputs.Ua;
}

Outcome runSecondPass(CalculationState& state, Observer* observer) {
  platform::MathStatus& status = beginStep(state, Step::SecondPass);
  const platform::FloatingPointFlagsScope flags;
  prepareSecondPass(state);
  integration::TrajectoryTable& table = state.table;
  // Cuts the table back to the lens row: rows 1 to lensRow stay from the first pass, and the
  // second pass records after them. A new lens position therefore needs a state from before this
  // point.
  table.rowCount = state.results.lensRow;
  table.lastPercent = 0;
  table.minRadius = kMinRadiusStart;
  runPass(state, 2, observer, state.secondPass, status);
  status.noteFlags();
  if (status.failed()) return Outcome::mathError(Step::SecondPass, status.failure());

  // The extent of the trajectory and the screen: the last row whose radius is the minimum.
  CalculationResults& results = state.results;
  // Runs from row 1, so the extent covers the first-pass part up to the lens as well as the second
  // pass.
  for (std::int32_t i = 1; i <= table.rowCount; ++i) {
    results.tableMaxZ = std::max(results.tableMaxZ, table.Z[i]);
    results.tableMaxR = std::max(results.tableMaxR, table.R[i]);
    if (table.R[i] == table.minRadius) results.screenZ = table.Z[i];
  }
  results.plotMargin = static_cast<float>(kPlotMarginFactor * double{results.tableMaxR});
  status.noteFlags();
  if (status.failed()) return Outcome::mathError(Step::SecondPass, status.failure());

  const std::int32_t lensRow = results.lensRow;
  // Aims at about twenty intervals: lens row 50 and last row 150 give step 5 and (100 + 5) / 5 =
  // 21 listed rows. With fewer than 20 rows after the lens the division gives 0, and each row is
  // listed.
  const std::int32_t step = (table.rowCount - lensRow) / kSecondPassDivisor;
  state.work.secondPassStep = step == 0 ? 1 : step;
  state.secondPass.listedRows = countListedRows(lensRow, table.rowCount, state.work.secondPassStep);

  // Starts after the lens row, because the rows up to it were already examined under pass 1.
  passWarnings(state, 2, lensRow + 1, table.rowCount, state.secondPass);
  const bool noWaistFound = table.minRadius == kMinRadiusStart || results.screenZ == 0;
  // A minimum in the last row means that the radius had not grown again when the pass ended. The
  // warning then carries that Z, and 0 when no minimum was found at all.
  if (noWaistFound || results.screenZ == table.Z[table.rowCount]) {
    state.warnings.add(
        {WarningKind::NoWaist, 2, table.Z[table.rowCount], noWaistFound ? 0.0f : results.screenZ});
  }
  return Outcome::done();
}

Outcome computeFinalResults(CalculationState& state) {
  platform::MathStatus& status = beginStep(state, Step::FinalResults);
  const platform::FloatingPointFlagsScope flags;
  const formulas::InputParameters& in = state.inputs;
  const formulas::GunResults& gun = state.gun;
  FinalResults& final = state.final;
  const float lensZ = state.table.Z[state.results.lensRow];
  const float screenZ = state.results.screenZ;

  const double beta = math::atan(double{in.Rx} / (double{screenZ} - lensZ), status);
  final.beta = static_cast<float>(beta);
  status.noteFlags();
  // The lens adds the slope that the beam brings to it to the slope it needs to reach the
  // screen.
  final.lensPower = static_cast<float>((math::tan(beta, status) - gun.DY0) / in.Rx);
  status.noteFlags();
  final.NI = static_cast<float>(10.0 * math::sqrt(double{in.Rm} * in.U2 / final.lensPower, status));
  status.noteFlags();
  if (status.failed()) return Outcome::mathError(Step::FinalResults, status.failure());

  state.step = Step::Radii;
  const double sinTheta = math::sin(gun.theta, status);
  final.Rk = static_cast<float>(in.R0 / sinTheta);
  status.noteFlags();
  final.Ra = static_cast<float>(gun.Y0 / sinTheta);
  status.noteFlags();
  if (status.failed()) return Outcome::mathError(Step::Radii, status.failure());
  state.step = Step::Done;
  return Outcome::done();
}

// Does not check how far the calculation got, so after a failed or refused step the later figures
// are whatever the state holds.
Figures figures(const CalculationState& state) {
  Figures figures;
  figures.lensZ = state.table.Z[state.results.lensRow];
  figures.screenZ = state.results.screenZ;
  figures.throwDistance = static_cast<float>(double{figures.screenZ} - figures.lensZ);
  figures.minRadius = state.table.minRadius;
  figures.beta = state.final.beta;
  figures.lensPower = state.final.lensPower;
  figures.NI = state.final.NI;
  figures.Rk = state.final.Rk;
  figures.Ra = state.final.Ra;
  figures.firstPassConverged = state.firstPass.halvings != integration::kErrorBoundNotReached;
  figures.secondPassConverged = state.secondPass.halvings != integration::kErrorBoundNotReached;
  return figures;
}

// Only the radius gets a margin: a largest radius of 0.002 gives a window up to 0.0022, while Z
// ends at the largest recorded Z.
PlotWindow plotWindow(const CalculationState& state) {
  return {state.results.tableMaxZ,
          static_cast<float>(double{state.results.tableMaxR} + state.results.plotMargin)};
}

namespace {

// The steps after the first pass: the lens, the second pass and the final results.
Outcome finishSteps(Calculation& calculation, float lens) {
  // A refused lens ends the point here, since the second pass would have no valid starting row.
  if (!calculation.placeLens(lens)) return Outcome::lensRejected();
  if (Outcome outcome = calculation.runSecondPass(); !outcome.ok()) return outcome;
  return calculation.computeFinalResults();
}

// Fills in figures and warnings whatever the outcome, so the caller must look at the outcome
// before using the figures.
PointResult resultOf(const Calculation& calculation, const Outcome& outcome) {
  PointResult result;
  result.outcome = outcome;
  result.figures = calculation.figures();
  result.warnings = calculation.state().warnings;
  return result;
}

PointResult finishPoint(Calculation& calculation, float lens) {
  const Outcome outcome = finishSteps(calculation, lens);
  return resultOf(calculation, outcome);
}

}  // namespace

Outcome calculateAll(Calculation& calculation, float lens) {
  if (Outcome outcome = calculation.computeGun(); !outcome.ok()) return outcome;
  if (Outcome outcome = calculation.runFirstPass(); !outcome.ok()) return outcome;
  return finishSteps(calculation, lens);
}

PointResult computePoint(const formulas::InputParameters& inputs, float lens) {
  Calculation calculation(inputs);
  const Outcome outcome = calculateAll(calculation, lens);
  return resultOf(calculation, outcome);
}

PointResult computePointAfterFirstPass(const Calculation& afterFirstPass, float lens) {
  const CalculationState& state = afterFirstPass.state();
  // Only a first pass that has just completed serves: a placed lens or a second pass changes
  // the state that a fresh run would start from. Anything else is computed afresh.
  if (state.step != Step::FirstPass || state.math.failed()) return computePoint(state.inputs, lens);
  // Working on a copy leaves the caller's first pass as it was, ready for the next lens position.
  Calculation calculation = afterFirstPass;
  return finishPoint(calculation, lens);
}

}  // namespace crtbeam::classic
