// `crtbeam optimize`: the best design within bounds for an objective, targets and
// requirements, printed as the `crtbeam run` command that reproduces it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "optimize/optimizer.hpp"

namespace crtbeam::driver {

// No design within the bounds meets every target and requirement.
inline constexpr int kStatusNoFeasibleDesign = 5;
// A stage of the search failed (NLopt refused its arguments, say): the answer is the best design
// computed, which may not be the best within the bounds.
inline constexpr int kStatusSearchFailed = 6;

// argv[0] is "optimize".
int optimizeCommand(int argc, char** argv);

// The report of --json: the grid (its columns, a row a point, its shape), the problem, the best
// design with the `crtbeam run` command that reproduces it (fixedNames: the inputs set by name;
// resultsPath: its --results), the plateau of a flat objective, the calculations of each stage
// and the history of each stage after the grid. In three pieces, so that the grid's rows can be
// written as they are computed: the opening, the rows of each block of the grid, the closing.
std::string optimizeReportOpening(const optimize::DesignProblem& problem);
void appendGridRows(std::string& text, const optimize::DesignProblem& problem,
                    std::span<const optimize::Evaluation> block);
std::string optimizeReportClosing(const optimize::DesignProblem& problem,
                                  const optimize::OptimizationResult& result,
                                  const std::vector<std::string>& fixedNames,
                                  const std::optional<std::string>& resultsPath);
// The whole report, with the rows appendGridRows made.
std::string optimizeReportJson(const optimize::DesignProblem& problem,
                               const optimize::OptimizationResult& result,
                               const std::vector<std::string>& fixedNames,
                               const std::optional<std::string>& resultsPath,
                               std::string_view gridRows);

}  // namespace crtbeam::driver
