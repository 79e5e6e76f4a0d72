// A JSON summary of a calculation, for scripts. Floats are written in their shortest form
// that reads back as the same float.
#pragma once

#include <string>

#include "engine/calculation_state.hpp"

namespace crtbeam::driver {

std::string jsonSummary(const engine::CalculationState& state);

}  // namespace crtbeam::driver
