// The JSON summary of a headless run, for scripts: the classic model's summary of the
// calculation (its inputs, the sections of the steps it completed, its design warnings and how
// it ended) with how the run ended beside it (the run's status, its message, the outputs that
// could not be written) and, on request, the trajectory. Floats are written in their shortest
// form that reads back as the same float.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/classic/calculation_state.hpp"
#include "engine/model.hpp"

namespace crtbeam::service {

// How the run ended.
struct RunReport {
  int status = 0;                         // the exit status of the run
  std::optional<classic::Outcome> outcome;  // the calculation's; nullopt when it never started
  std::string message;                    // why it ended, where no report says it
  std::vector<std::string> outputErrors;  // outputs that could not be written, and why
  std::optional<float> lensPosition;      // as the run was given it
};

// The summary as a value; trajectory, when given, is its member "trajectory".
engine::Json jsonSummaryValue(const classic::CalculationState& state, const RunReport& report,
                              const engine::Trajectory* trajectory = nullptr);
// Its text, as --json writes it.
std::string jsonSummary(const classic::CalculationState& state, const RunReport& report,
                        const engine::Trajectory* trajectory = nullptr);

}  // namespace crtbeam::service
