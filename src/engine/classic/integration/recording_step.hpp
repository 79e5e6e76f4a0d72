// The output procedure of both integration passes: it advances the progress bar, appends each
// point to the trajectory table and, in the second pass, watches the beam radius for the focus
// and stops the run once the beam has clearly widened again behind it. It knows no screen: the
// progress mark is whatever the caller makes of it.
#pragma once

#include <cstdint>
#include <span>

#include "engine/classic/integration/rkg_integrator.hpp"
#include "engine/classic/integration/trajectory_table.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"

namespace crtbeam::integration {

// The upper bound by which the recording step recognises the second pass.
inline constexpr float kSecondPassUpperBound = 0.8f;

// The progress of a point: true when a mark is due (a rise of more than 2 percentage points
// since the last one), with lastPercent moved on.
bool progressDue(TrajectoryTable& table, float x, const IntegrationControl& control);

// The point appended to the table (stopping the run instead when the table is full), and in
// the second pass the focus watch.
void storePoint(TrajectoryTable& table, const formulas::ImmersionLens& lens, float x,
                std::span<const float> y, IntegrationControl& control);

// The whole recording step: the progress, then the point. mark() draws one progress mark.
template <class ProgressMark>
void recordStep(TrajectoryTable& table, const formulas::ImmersionLens& lens, ProgressMark&& mark,
                float x, std::span<const float> y, IntegrationControl& control) {
  if (progressDue(table, x, control)) mark();
  storePoint(table, lens, x, y, control);
}

}  // namespace crtbeam::integration
