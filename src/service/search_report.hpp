// The report of a search for the best design, as `crtbeam optimize` prints it and as its --json
// and the design page's API write it: the best design with the `crtbeam run` command that
// reproduces it, its figures, each target and requirement and whether it is met, the plateau
// of a flat objective and the calculations of each stage.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "optimize/optimizer.hpp"

namespace crtbeam::service {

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

// The report for a reader (standard output of `crtbeam optimize`): each value in the unit that
// suits its size (engine/units.hpp), or with si in SI units as its shortest text.
void printSearchReport(std::ostream& out, const optimize::DesignProblem& problem,
                       const optimize::OptimizationResult& result,
                       const std::vector<std::string>& fixedNames,
                       const std::optional<std::string>& resultsPath, bool si = false);

// What a stage is, in words: "in Brent's method", "in NLopt's LN_BOBYQA", ...
std::string stageText(const optimize::RefinementRun& run, const optimize::DesignProblem& problem);

}  // namespace crtbeam::service
