// The classic model behind the door (`--model classic`, the default): the calculation of
// engine/classic/ with its tables of inputs and figures and its own outputs (its results file,
// what its column picture draws), and what the programs that run its own steps (`crtbeam run`
// with its listing, the interactive program) take from the door: the design as the classic
// inputs, the run's summary, the trajectory and the picture of a state.
#pragma once

#include <optional>

#include "engine/classic/calculation.hpp"
#include "engine/column_picture.hpp"
#include "engine/model.hpp"

namespace crtbeam::engine {

const Model& classicModel();

// A design of the classic model as its inputs and lens position, and back.
formulas::InputParameters classicInputs(const Design& design);
Design classicDesign(const formulas::InputParameters& inputs, float lens);

// The evaluation of a classic calculation's result (no trajectory, no summary).
Evaluation classicEvaluation(const classic::PointResult& result);
// A classic outcome at the door.
Outcome doorOutcome(const classic::Outcome& outcome);

// The run's summary of a calculation: its model and inputs, the lens position it was given
// (lensPosition, when known), the sections of the steps it completed (gun, firstPass, lens,
// secondPass, results), its design warnings and how it ended (outcome: status, calculation, and
// for a failure its step, code and report). outcome is null for a calculation that never
// started. Its model, inputs and lens position make a design that `crtbeam run --design` reads.
Json classicSummary(const classic::CalculationState& state, const classic::Outcome* outcome,
                    std::optional<float> lensPosition = std::nullopt);

// Every stored row of both passes, as far as the calculation came: the whole first pass as it
// stood before the second pass replaced the rows behind the lens (afterFirstPass; null when
// the calculation ended before its first pass), then the second pass (state). A row is listed
// when a listing of the results file that was written holds it.
Trajectory classicTrajectory(const classic::CalculationState* afterFirstPass,
                             const classic::CalculationState& state,
                             const classic::Outcome& outcome);

// What the column picture draws of a completed calculation (Request::picture).
ColumnPicture classicColumnPicture(const classic::CalculationState& state);
// The axial potential along a classic column's stored extent, for the picture's lower panel,
// from its inputs and rows.
void samplePotential(ClassicColumnPicture& picture);

}  // namespace crtbeam::engine
