// One calculation of the column as a value: the gun and the first pass for a set of inputs,
// then the magnetic lens at a position, the second pass and the final results. Errors are
// values (Outcome); the calculation writes nothing, ends nothing and keeps no global state: one
// calculation per thread, copyable (a copy after the first pass serves many lens positions),
// and no allocation inside the passes. Its listings, progress marks and results file are
// written from what it reports (pipeline.hpp).
//
// The steps exist twice: as operations on a CalculationState (for a program that owns its
// state, as the interactive cycle does) and as the members of Calculation, which owns one.
#pragma once

#include <cstdint>
#include <span>

#include "engine/classic/calculation_state.hpp"
#include "engine/classic/outcome.hpp"
#include "engine/classic/formulas/input_parameters.hpp"

namespace crtbeam::classic {

// Told what a pass does while it runs (the interactive program draws the progress bar).
class Observer {
 public:
  virtual ~Observer() = default;
  // A progress mark is due: the pass has advanced by more than 2 % since the last one.
  virtual void progressMark(int /*pass*/) {}
  // A point was stored in row `row` of the table.
  virtual void rowStored(int /*pass*/, std::int32_t /*row*/) {}
};

// The figures a design is judged by (the final results of a completed calculation).
struct Figures {
  float lensZ = 0;          // Z of the lens row, m
  float screenZ = 0;        // Z of the waist behind the lens, m
  float throwDistance = 0;  // screenZ - lensZ, m ("throw" in CSV/JSON/CLI)
  float minRadius = 0;      // radius at the waist, m
  float beta = 0;           // convergence angle on the screen, rad
  float lensPower = 0;      // 1/m
  float NI = 0;             // ampere-turns of the coil, A
  float Rk = 0, Ra = 0;     // radii of curvature of cathode and anode, m
  bool firstPassConverged = true, secondPassConverged = true;
};

// ---- The steps as operations on a state ----------------------------------------------------

// The gun: UnknownRkRa (nothing computed), a MathError at Gun, or done.
Outcome computeGun(CalculationState& state);
// The first pass from Z = 0 to 0.15 m, then the field markers and the listing steps. A
// MathError at FirstPass.
Outcome runFirstPass(CalculationState& state, Observer* observer = nullptr);
// Calls f(row) for every row of the first-pass listing, in order (a segment's last row is
// listed again as the next one's first when the step reaches it).
template <class F>
void forEachFirstPassListedRow(const CalculationState& state, F&& f);
// The lens at the last stored row within 0.9 % of the typed position; false when no row takes
// it or only the last one (the prompt then asks again).
bool placeLens(CalculationState& state, float typedPosition);
// The start of the second pass: radius Rx, the gun's slope, bound 0.8 (runSecondPass does it
// too; it may be called before to show the state).
void prepareSecondPass(CalculationState& state);
// The second pass from the row after the lens to the waist, then the extent of the trajectory
// and the screen. A MathError at SecondPass.
Outcome runSecondPass(CalculationState& state, Observer* observer = nullptr);
// Calls f(row) for every row of the second-pass listing, in order.
template <class F>
void forEachSecondPassListedRow(const CalculationState& state, F&& f);
// The lens and screen results, then the radii of curvature: a MathError at FinalResults (no
// result line is due) or at Radii (the result lines are due, the radii line not).
Outcome computeFinalResults(CalculationState& state);
// The figures as they stand.
Figures figures(const CalculationState& state);

// The window of the plot of a completed second pass.
struct PlotWindow {
  float zMax;
  float rMax;
};
PlotWindow plotWindow(const CalculationState& state);

// ---- One calculation as an object ------------------------------------------------------------

class Calculation {
 public:
  explicit Calculation(const formulas::InputParameters& inputs) { state_.inputs = inputs; }

  Outcome computeGun() { return classic::computeGun(state_); }
  Outcome runFirstPass(Observer* observer = nullptr) {
    return classic::runFirstPass(state_, observer);
  }
  template <class F>
  void forEachFirstPassListedRow(F&& f) const {
    classic::forEachFirstPassListedRow(state_, f);
  }
  bool placeLens(float typedPosition) { return classic::placeLens(state_, typedPosition); }
  Outcome runSecondPass(Observer* observer = nullptr) {
    return classic::runSecondPass(state_, observer);
  }
  template <class F>
  void forEachSecondPassListedRow(F&& f) const {
    classic::forEachSecondPassListedRow(state_, f);
  }
  Outcome computeFinalResults() { return classic::computeFinalResults(state_); }

  const CalculationState& state() const { return state_; }
  std::span<const Warning> warnings() const { return state_.warnings.items(); }
  Figures figures() const { return classic::figures(state_); }

 private:
  CalculationState state_;
};

// Every step of a fresh calculation with the lens at lens, up to the first that fails: the gun,
// the first pass, the lens, the second pass and the final results. The outcome of that step
// (lensRejected for a lens no row takes), or Done; the state stays in calculation.
Outcome calculateAll(Calculation& calculation, float lens);

// One whole calculation: inputs and lens position in; outcome, figures and warnings out.
struct PointResult {
  Outcome outcome;
  Figures figures;
  WarningList warnings;
};
PointResult computePoint(const formulas::InputParameters& inputs, float lens);
// The rest of a calculation whose first pass is done (a copy of it is taken): the lens, the
// second pass and the final results. Equal to the bit to computePoint of the same inputs; a
// calculation in any other state (not started, failed, or past its first pass) is computed
// afresh from its inputs.
PointResult computePointAfterFirstPass(const Calculation& afterFirstPass, float lens);

// ---- Listing rules ----------------------------------------------------------------------------

namespace detail {
// Rows first, first + step, ..., as a counted loop of (last - first + step) div step rows.
// A segment that starts at a marker that was never found starts at row 0, which does not
// exist; such rows are passed over.
template <class F>
void forEachListedRow(std::int32_t first, std::int32_t last, std::int32_t step, F& f) {
  const std::int32_t count = (last - first + step) / step;
  std::int32_t row = first;
  for (std::int32_t k = 0; k < count; ++k, row += step) {
    if (row >= 1) f(row);
  }
}
}  // namespace detail

template <class F>
void forEachFirstPassListedRow(const CalculationState& state, F&& f) {
  const PipelineWork& work = state.work;
  for (std::size_t k = 0; k < work.tableSteps.size(); ++k) {
    detail::forEachListedRow(work.tableBounds[k], work.tableBounds[k + 1], work.tableSteps[k], f);
  }
}

template <class F>
void forEachSecondPassListedRow(const CalculationState& state, F&& f) {
  detail::forEachListedRow(state.results.lensRow, state.table.rowCount, state.work.secondPassStep,
                           f);
}

}  // namespace crtbeam::classic
