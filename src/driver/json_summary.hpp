// A JSON summary of a calculation, for scripts. Floats are written in their shortest form
// that reads back as the same float.
#pragma once

#include <string>
#include <string_view>

#include "engine/calculation_state.hpp"

namespace crtbeam::driver {

// trajectoryArray, when not empty, is a JSON array written as the member "trajectory".
std::string jsonSummary(const engine::CalculationState& state,
                        std::string_view trajectoryArray = {});

}  // namespace crtbeam::driver
