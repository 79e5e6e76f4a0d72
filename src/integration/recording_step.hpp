// The output procedure of both integration passes: it advances the progress bar, appends each
// point to the trajectory table and, in the second pass, watches the beam radius for the focus
// and stops the run once the beam has clearly widened again behind it.
#pragma once

#include <cstdint>
#include <span>

#include "integration/rkg_integrator.hpp"
#include "integration/trajectory_table.hpp"
#include "physics/immersion_lens.hpp"

namespace crtbeam::platform {
class Console;
}

namespace crtbeam::integration {

// The upper bound by which the recording step recognises the second pass.
inline constexpr float kSecondPassUpperBound = 0.8f;

void recordStep(TrajectoryTable& table, const physics::ImmersionLens& lens,
                platform::Console& console, float x, std::span<const float> y,
                IntegrationControl& control);

}  // namespace crtbeam::integration
