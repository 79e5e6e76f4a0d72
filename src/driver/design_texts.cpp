/*
 * Reads the option texts of a design search into an optimize::DesignProblem and puts its results
 * back into words. makeDesignProblem calls the parsers in turn and stops at the first that returns
 * an error text; an empty optional from a parser means success. checkProblem comes last, because
 * it judges the parts together. In the other direction, runArguments and commandLine turn a design
 * into a crtbeam run command, and infeasibleMessage explains why no feasible one was found.
 */
#include "driver/design_texts.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "driver/input_settings.hpp"
#include "optimize/optimizer.hpp"
#include "platform/float_text.hpp"

namespace crtbeam::driver {

namespace {

using optimize::Constraint;
using optimize::Figure;
using optimize::Relation;

// The list starts with lens, a comma and a space, six characters that parseReference cuts off for
// its own message; a different start would break that cut.
std::string parameterNames() {
  std::string names = "lens";
  for (const auto& candidate : physics::kInputParameterNames) {
    names += ", " + std::string(candidate.name);
  }
  return names;
}

// On failure value is left untouched and the message starts with the quoted text; what says where
// the number was typed.
std::optional<std::string> parseNumber(std::string_view text, std::string_view what, float& value) {
  const DecimalReading reading = readDecimal(text);
  if (!reading.ok()) {
    return quoteTyped(text) + " for " + std::string(what) + " " +
           std::string(decimalErrorText(reading.error));
  }
  value = reading.value;
  return std::nullopt;
}

// A number, or the name of an input parameter whose value at the design is meant.
std::optional<std::string> parseReference(std::string_view text, std::string_view what,
                                          optimize::Reference& reference) {
  // A parameter without a field in the inputs cannot serve as a reference: its name goes on to the
  // number reading below.
  if (const auto parameter = optimize::findParameter(text); parameter && parameter->field) {
    reference.source = *parameter;
    return std::nullopt;
  }
  float value = 0;
  const DecimalReading reading = readDecimal(text);
  // Here the text is a number, only out of range, so the message below would mislead; parseNumber
  // reads it again to build the fitting one.
  if (reading.error == DecimalError::OutOfRange) return parseNumber(text, what, value);
  if (!reading.ok()) {
    return quoteTyped(text) + " for " + std::string(what) +
           " is neither a decimal number nor an input parameter (" + parameterNames().substr(6) +
           ")";
  }
  value = reading.value;
  reference.source = value;
  return std::nullopt;
}

}  // namespace

std::string figureNames() {
  std::string names;
  for (const auto& entry : optimize::kFigureNames) {
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  }
  return names;
}

// For RkRa=2:4 the equals sign is at 4 and the colon at 6, so the name is the first four
// characters, FROM is 2 and TO is 4. After an error variable may be partly filled.
std::optional<std::string> parseVariable(std::string_view text, optimize::Variable& variable) {
  const auto equals = text.find('=');
  // Searching from the equals sign on keeps a colon in the name from being taken for the one
  // between the bounds.
  const auto colon = text.find(':', equals == std::string_view::npos ? 0 : equals);
  if (equals == std::string_view::npos || colon == std::string_view::npos) {
    return "--vary takes NAME=FROM:TO, not " + quoteTyped(text);
  }
  const std::string_view name = text.substr(0, equals);
  const auto parameter = optimize::findParameter(name);
  if (!parameter) {
    return "unknown parameter " + quoteTyped(name) + " to vary (the parameters are " +
           parameterNames() + ")";
  }
  variable.parameter = *parameter;
  const std::string what = "the bounds of " + std::string(name);
  if (auto error = parseNumber(text.substr(equals + 1, colon - equals - 1), what, variable.from)) {
    return error;
  }
  if (auto error = parseNumber(text.substr(colon + 1), what, variable.to)) return error;
  // Written as a negation so that equal bounds, and a NaN, are refused along with reversed ones.
  if (!(variable.from < variable.to)) {
    return "--vary " + quoteTyped(text) + ": FROM must lie below TO";
  }
  return std::nullopt;
}

// The name must match exactly, case included; otherwise figure keeps its value.
std::optional<std::string> parseFigure(std::string_view text, optimize::Figure& figure) {
  for (const auto& entry : optimize::kFigureNames) {
    if (entry.name == text) {
      figure = entry.figure;
      return std::nullopt;
    }
  }
  return "unknown figure " + quoteTyped(text) + " (the figures are " + figureNames() + ")";
}

std::optional<std::string> parseTarget(std::string_view text, Constraint& constraint) {
  const auto equals = text.find('=');
  // FIGURE<=3 also contains an equals sign. Without the search for < and > it would be split there
  // and reported as an unknown figure ending in <.
  if (equals == std::string_view::npos || text.find_first_of("<>") != std::string_view::npos) {
    return "--target takes FIGURE=VALUE, not " + quoteTyped(text);
  }
  if (auto error = parseFigure(text.substr(0, equals), constraint.figure)) return error;
  constraint.relation = Relation::Equal;
  return parseReference(text.substr(equals + 1), "the target " + std::string(text),
                        constraint.reference);
}

// Looks for <= first and for >= only when that is missing. In FIGURE>=0.5 the sign is at 6, so the
// figure is the first six characters and the value starts at 8, behind both characters of the
// sign.
std::optional<std::string> parseRequirement(std::string_view text, Constraint& constraint) {
  auto at = text.find("<=");
  constraint.relation = Relation::AtMost;
  if (at == std::string_view::npos) {
    at = text.find(">=");
    constraint.relation = Relation::AtLeast;
  }
  if (at == std::string_view::npos) {
    return "--require takes FIGURE<=VALUE or FIGURE>=VALUE, not " + quoteTyped(text);
  }
  if (auto error = parseFigure(text.substr(0, at), constraint.figure)) return error;
  return parseReference(text.substr(at + 2), "the requirement " + std::string(text),
                        constraint.reference);
}

// Returns the first objection found. The grid is counted at the end, when gridPoints is known to
// be 0 or at least 2.
std::optional<std::string> checkProblem(const optimize::DesignProblem& problem,
                                        const std::vector<std::string>& fixedNames) {
  if (problem.variables.empty()) return "nothing to vary: give --vary NAME=FROM:TO";
  std::set<std::string_view> varied;
  for (const auto& variable : problem.variables) {
    const std::string_view name = variable.parameter.name;
    if (!varied.insert(name).second)
      return "the parameter " + std::string(name) + " is varied twice";
    // Bounds in the right order can still enclose no key, and RkRa would then add a factor of 0 to
    // the count of grid points below.
    if (name == "RkRa" && optimize::keysWithin(variable).empty()) {
      return "no key of the gun's table lies within the bounds of RkRa (the keys run from 1.1 "
             "to 6)";
    }
  }
  for (const std::string& name : fixedNames) {
    if (varied.count(name)) return "the parameter " + name + " is both varied and set";
  }
  // Requirements only limit the choice of designs, so on their own they are not enough; an
  // objective or an equality has to be there.
  if (!problem.objective &&
      std::none_of(problem.constraints.begin(), problem.constraints.end(),
                   [](const Constraint& c) { return c.relation == Relation::Equal; })) {
    return "nothing to aim at: give --minimize FIGURE, --maximize FIGURE or --target "
           "FIGURE=VALUE";
  }
  // NaN fails the first test, infinity the second.
  if (!(problem.tolerance > 0) || !std::isfinite(problem.tolerance)) {
    return "the tolerance must be a positive number";
  }
  if (problem.jobs < 1 || problem.jobs > 1024) return "--jobs must be between 1 and 1024";
  // 0 asks for the default, which depends on the number of varied parameters; 1 and negative
  // numbers are refused.
  if (problem.gridPoints != 0 && problem.gridPoints < 2) {
    return "--grid must be at least 2 points per parameter";
  }
  const int points = problem.gridPoints > 0 ? problem.gridPoints
                                            : optimize::defaultGridPoints(problem.variables.size());
  // A double, because an integer product over many parameters could overflow. Two parameters at
  // 1000 points make exactly 1e6 and pass; at 1001 they make 1002001 and are refused.
  double total = 1;
  for (const auto& variable : problem.variables) {
    // RkRa counts with its keys within the bounds, whatever the grid setting: 5 keys and a lens at
    // 40 points make 200.
    total *= variable.parameter.name == "RkRa"
                 ? static_cast<double>(optimize::keysWithin(variable).size())
                 : points;
  }
  if (total > 1e6) return "the grid would hold more than a million points: give a smaller --grid";
  return std::nullopt;
}

// Writes out the inputs that were set or varied; the others keep their start values in the run.
// The lens is given in every case, as it is a member of the design apart from the inputs.
std::vector<std::string> runArguments(const optimize::DesignProblem& problem,
                                      const optimize::Design& design,
                                      const std::vector<std::string>& fixedNames) {
  std::vector<std::string> arguments = {"--lens", platform::shortestText(design.lens)};
  // Going through the list of inputs gives one --set for each, even when a name occurs twice in
  // fixedNames.
  for (const auto& [name, field] : physics::kInputParameterNames) {
    bool named = std::find(fixedNames.begin(), fixedNames.end(), name) != fixedNames.end();
    for (const auto& variable : problem.variables) named = named || variable.parameter.name == name;
    if (named) {
      arguments.push_back("--set");
      arguments.push_back(std::string(name) + "=" + platform::shortestText(design.inputs.*field));
    }
  }
  return arguments;
}

std::string commandLine(const std::vector<std::string>& arguments,
                        const std::optional<std::string>& resultsPath) {
  std::string line = "crtbeam run";
  for (const std::string& argument : arguments) line += " " + argument;
  if (resultsPath) {
    // a name that starts like an option is given as a path; quoted for a shell where it needs
    const std::string name = resultsPath->starts_with("-") ? "./" + *resultsPath : *resultsPath;
    // An empty name does not count as plain, so it becomes a pair of quotes instead of vanishing
    // from the line.
    const bool plain = !name.empty() && name.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789._/-+") == std::string::npos;
    std::string quoted = name;
    if (!plain) {
      quoted = "'";
      // A shell knows no escapes inside single quotes, so a quote in the name closes them, adds an
      // escaped quote and opens them again: it's.txt becomes 'it'\''s.txt'.
      for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      quoted += "'";
    }
    line += " --results " + quoted;
  }
  return line;
}

// Tells three cases apart: no design could be used, some constraints were never met, or each was
// met but not all together. everMet needs an entry for each constraint, in the same order.
std::string infeasibleMessage(const optimize::DesignProblem& problem,
                              const optimize::OptimizationResult& result) {
  if (!result.best) {
    return "no design within the bounds could be computed: each of the " +
           std::to_string(result.evaluations.size()) +
           " calculations ended in an error, did not converge or found no waist";
  }
  std::string never;
  for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
    if (!result.everMet[c]) never += (never.empty() ? "" : ", ") + problem.constraints[c].text();
  }
  if (!never.empty()) {
    return "no feasible design within the bounds: no design computed met " + never;
  }
  return "no feasible design within the bounds: each target and requirement was met by some "
         "design, but none met them all at once";
}

std::variant<MadeProblem, std::string> makeDesignProblem(const ProblemTexts& texts) {
  MadeProblem made;
  if (const auto error = applySettings(made.problem.base.inputs, texts.settings)) return *error;
  for (const std::string& setting : texts.settings) {
    // The names alone are kept, for the test in checkProblem that nothing is both set and varied.
    made.fixedNames.push_back(setting.substr(0, setting.find('=')));
  }
  if (texts.lens) {
    const DecimalReading lens = readDecimal(*texts.lens);
    if (!lens.ok()) {
      return "the lens position " + quoteTyped(*texts.lens) + " " +
             std::string(decimalErrorText(lens.error));
    }
    made.problem.base.lens = lens.value;
  }
  for (const std::string& text : texts.vary) {
    optimize::Variable variable;
    if (const auto error = parseVariable(text, variable)) return *error;
    // --lens adds nothing to fixedNames, so checkProblem would not notice this clash.
    if (variable.parameter.name == "lens" && texts.lens) {
      return std::string("the lens is both varied and given with --lens");
    }
    made.problem.variables.push_back(variable);
  }
  for (const auto& [text, sense] : {std::pair{texts.minimize, optimize::Sense::Minimize},
                                    std::pair{texts.maximize, optimize::Sense::Maximize}}) {
    if (!text) continue;
    optimize::Figure figure{};
    if (const auto error = parseFigure(*text, figure)) return *error;
    made.problem.objective = optimize::Objective{figure, sense};
  }
  // Targets go in before requirements, and infeasibleMessage lists the constraints that were never
  // met in that order.
  for (const std::string& text : texts.targets) {
    Constraint constraint;
    if (const auto error = parseTarget(text, constraint)) return *error;
    made.problem.constraints.push_back(constraint);
  }
  for (const std::string& text : texts.requirements) {
    Constraint constraint;
    if (const auto error = parseRequirement(text, constraint)) return *error;
    made.problem.constraints.push_back(constraint);
  }
  made.problem.tolerance = texts.tolerance;
  made.problem.gridPoints = texts.grid;
  made.problem.jobs = texts.jobs;
  // Has to follow the assignments above, since it also checks tolerance, grid and jobs.
  if (const auto error = checkProblem(made.problem, made.fixedNames)) return *error;
  return made;
}

}  // namespace crtbeam::driver
