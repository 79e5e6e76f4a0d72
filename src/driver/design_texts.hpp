// The texts of a design problem as `crtbeam optimize` and the Python module take them:
// "lens=0.015:0.14", "minRadius", "throw=Lscreen", "minRadius<=8e-6". Each reader gives an
// error message, or fills its result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "optimize/design_problem.hpp"
#include "optimize/optimizer.hpp"

namespace crtbeam::driver {

// NAME=FROM:TO: the lens or an input parameter, FROM below TO.
std::optional<std::string> parseVariable(std::string_view text, optimize::Variable& variable);
// One of the figures: minRadius throw screenZ lensZ beta lensPower NI Rk Ra.
std::optional<std::string> parseFigure(std::string_view text, optimize::Figure& figure);
// FIGURE=VALUE, VALUE a number or an input parameter of the design (a target).
std::optional<std::string> parseTarget(std::string_view text, optimize::Constraint& constraint);
// FIGURE<=VALUE or FIGURE>=VALUE (a requirement).
std::optional<std::string> parseRequirement(std::string_view text,
                                            optimize::Constraint& constraint);

// What the readers cannot see one by one: something to vary, a parameter varied twice or also
// fixed by name, bounds of RkRa that hold no key of the gun's table, an objective or a target, a
// grid of at most a million points, a tolerance and a count of jobs that make sense.
std::optional<std::string> checkProblem(const optimize::DesignProblem& problem,
                                        const std::vector<std::string>& fixedNames);

// A whole problem as optimize's command line and the design page's API give it.
struct ProblemTexts {
  std::vector<std::string> vary, targets, requirements, settings;  // NAME=..., FIGURE=...
  std::optional<std::string> minimize, maximize, lens;
  double tolerance = 1e-3;
  int grid = 0;  // points per variable; 0: by dimension
  int jobs = 1;
};
struct MadeProblem {
  optimize::DesignProblem problem;
  std::vector<std::string> fixedNames;  // the inputs set by name
};
// The problem read and checked as a whole (checkProblem); the message of the first thing wrong
// otherwise. A fixed Rk/Ra that is no key of the gun's table is left to the caller.
std::variant<MadeProblem, std::string> makeDesignProblem(const ProblemTexts& texts);

// The `crtbeam run` arguments that reproduce a design: "--lens", Z, then "--set", NAME=VALUE
// for every input that was set (fixedNames) or varied, in the order of the form.
std::vector<std::string> runArguments(const optimize::DesignProblem& problem,
                                      const optimize::Design& design,
                                      const std::vector<std::string>& fixedNames);
// "crtbeam run ARGUMENTS [--results FILE]", the file name quoted for a shell where it needs it.
std::string commandLine(const std::vector<std::string>& arguments,
                        const std::optional<std::string>& resultsPath);
// Why no design is feasible: that none could be computed, the constraints no computed design
// met, or that none met them all at once.
std::string infeasibleMessage(const optimize::DesignProblem& problem,
                              const optimize::OptimizationResult& result);

// The names of the figures, "minRadius, throw, ...", for messages.
std::string figureNames();

}  // namespace crtbeam::driver
