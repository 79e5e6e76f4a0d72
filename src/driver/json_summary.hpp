// A JSON summary of a headless run, for scripts: the inputs, as much of the calculation as it
// completed (gun, first pass, lens, second pass, results), its design warnings, and how the
// run ended (outcome). Floats are written in their shortest form that reads back as the same
// float.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/classic/calculation_state.hpp"

namespace crtbeam::driver {

// How the run ended.
struct RunReport {
  int status = 0;                         // the exit status of the run
  std::optional<classic::Outcome> outcome;  // the calculation's; nullopt when it never started
  std::string message;                    // why it ended, where no report says it
  std::vector<std::string> outputErrors;  // outputs that could not be written, and why
};

// trajectoryArray, when not empty, is a JSON array written as the member "trajectory".
std::string jsonSummary(const classic::CalculationState& state, const RunReport& report,
                        std::string_view trajectoryArray = {});

// The summary of a calculation that ran to its end (status 0).
std::string jsonSummary(const classic::CalculationState& state,
                        std::string_view trajectoryArray = {});

}  // namespace crtbeam::driver
