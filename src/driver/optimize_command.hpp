// `crtbeam optimize`: the best design within bounds for an objective, targets and
// requirements, printed as the `crtbeam run` command that reproduces it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "optimize/optimizer.hpp"

namespace crtbeam::driver {

// No design within the bounds meets every target and requirement.
inline constexpr int kStatusNoFeasibleDesign = 5;

// argv[0] is "optimize".
int optimizeCommand(int argc, char** argv);

// The report of --json: the problem, the best design with the `crtbeam run` command that
// reproduces it (fixedNames: the inputs set by name; resultsPath: its --results), the grid and
// the refinement history.
std::string optimizeReportJson(const optimize::DesignProblem& problem,
                               const optimize::OptimizationResult& result,
                               const std::vector<std::string>& fixedNames,
                               const std::optional<std::string>& resultsPath);

}  // namespace crtbeam::driver
