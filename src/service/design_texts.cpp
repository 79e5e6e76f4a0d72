/*
 * Turns the option texts of a design search into an optimize::DesignProblem, and turns a search's
 * outcome back into text: the arguments that run a design again, or the reason none was feasible.
 * makeDesignProblem drives the first half: it fills the base design, parses each text with the
 * parse functions and hands the assembled problem to checkProblem for the rules that span several
 * options. The parse functions and checkProblem return nullopt on success and a message for the
 * user otherwise, with results written through a reference parameter. A message stops the work at
 * the first thing wrong, so the order of the checks decides which one the user sees.
 */
#include "service/design_texts.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "files/whole_file.hpp"
#include "optimize/optimizer.hpp"
#include "platform/escaped_text.hpp"
#include "platform/nearest_name.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::service {

namespace {

using optimize::Constraint;
using optimize::Figure;
using optimize::Relation;

// A number in the SI unit, or with a unit of its dimension.
std::optional<std::string> parseNumber(std::string_view text, std::string_view what,
                                       std::string_view unit, engine::Precision precision,
                                       double& value) {
  // The value is written only after a reading that succeeded; on a refusal the caller's variable
  // keeps what it held.
  const NumberReading reading = readQuantity(text, unit, precision);
  if (!reading.ok()) return refusedQuantityMessage({what}, text, reading, unit, precision);
  value = reading.value;
  return std::nullopt;
}

// A number, or the name of an input parameter whose value at the design is meant.
std::optional<std::string> parseReference(const engine::Model& model, std::string_view text,
                                          std::string_view what, std::string_view unit,
                                          optimize::Reference& reference) {
  // Names are tried before numbers, so a text that matches an input refers to that input. The test
  // on input asks whether an index is present, not whether it is nonzero, so input 0 counts; a
  // parameter without an input index falls through to the number reading.
  reference.precision = model.precision();
  if (const auto parameter = optimize::findParameter(model, text); parameter && parameter->input) {
    reference.source = *parameter;
    return std::nullopt;
  }
  double value = 0;
  const NumberReading reading = readQuantity(text, unit, model.precision());
  // Only a malformed text may have been meant as a name. Any other error means that the text was
  // read as a number and refused, so parseNumber reads it again for the message that says why,
  // instead of a list of input names.
  if (reading.error != DecimalError::None && reading.error != DecimalError::Malformed) {
    return parseNumber(text, what, unit, model.precision(), value);
  }
  if (!reading.ok()) {
    std::vector<std::string_view> inputs;
    for (const engine::InputSpec& input : model.inputs()) inputs.push_back(input.name);
    // nearest may be empty when no input comes close; the message then leaves out the suggestion
    // and still lists the inputs.
    const std::string_view nearest = platform::nearestName(text, inputs);
    return quoteTyped(text) + " for " + std::string(what) +
           " is neither a decimal number nor an input parameter (" +
           (nearest.empty() ? "" : "did you mean " + std::string(nearest) + "? ") + "the inputs are " +
           engine::inputNames(model) + ")";
  }
  reference.source = reading.value;
  return std::nullopt;
}

}  // namespace

std::string numberFigureNames(const engine::Model& model) {
  std::string names;
  for (const optimize::Figure& figure : optimize::numberFigures(model)) {
    names += (names.empty() ? "" : ", ") + std::string(figure.name);
  }
  return names;
}

// Splits at the first '=' and then at each ':', so NAME=1:2:5 gives the parts 1, 2 and 5. The
// result is filled step by step: when a message comes back, variable may already hold the
// parameter or one bound and must not be used.
std::optional<std::string> parseVariable(const engine::Model& model, std::string_view text,
                                         optimize::Variable& variable) {
  constexpr std::string_view kForm = "--vary takes NAME=FROM:TO or NAME=FROM:TO:COUNT";
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::string(kForm) + ", not " + quoteTyped(text);
  const std::string_view name = text.substr(0, equals);
  std::vector<std::string_view> parts;
  // Each pass pushes a part before it looks for an end, so there is at least one part even for an
  // empty text after '='. NAME=1: gives 1 and an empty part, which then has to pass as the upper
  // bound.
  for (std::string_view rest = text.substr(equals + 1);;) {
    const auto colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // a sweep's other forms: logarithmic spacing, the stored rows of the first pass
  if (!parts.empty() && (parts.front() == "log" || parts.front() == "rows")) {
    // Tested before the number of parts, because NAME=log:1:10 has three parts and would otherwise
    // be taken as FROM:TO:COUNT, with a message about log being no number.
    return "--vary " + quoteTyped(text) +
           ": a search varies between linear bounds, NAME=FROM:TO or NAME=FROM:TO:COUNT";
  }
  if (parts.size() != 2 && parts.size() != 3) {
    return std::string(kForm) + ", not " + quoteTyped(text);
  }
  const auto parameter = optimize::findParameter(model, name);
  if (!parameter) {
    // A name that belongs to another model is answered as such, before the general message about
    // an unknown name.
    if (const auto other = inputOfAnotherModel(model, name)) {
      return *other + ": it cannot be varied (the parameters are lens, " +
             engine::inputNames(model) + ")";
    }
    std::vector<std::string> names{"lens"};
    for (const engine::InputSpec& input : model.inputs()) names.emplace_back(input.name);
    return "--vary: " + unknownNameMessage("parameter", name, names, "parameters");
  }
  // The dereference is guarded by the presence test to its left; the lens is a parameter too, but
  // no input of the model.
  if (parameter->input && model.inputs()[*parameter->input].isChoice()) {
    return std::string(name) + " is a choice, which a search does not vary; set it with --set";
  }
  variable.parameter = *parameter;
  const std::string what = "the bounds of " + std::string(name);
  if (auto error = parseNumber(parts[0], what, parameter->unit, parameter->precision, variable.from)) {
    return error;
  }
  if (auto error = parseNumber(parts[1], what, parameter->unit, parameter->precision, variable.to)) {
    return error;
  }
  // Written as a negated "less than" so that equal bounds are refused along with reversed ones:
  // 5:5 fails just as 6:5 does.
  if (!(variable.from < variable.to)) {
    return "--vary " + quoteTyped(text) + ": FROM must lie below TO";
  }
  // Without a COUNT, points keeps its earlier value; checkProblem takes 0 as "no count of its own"
  // and uses the grid's. The upper limit of 1,000,000 keeps the cast to int in range.
  if (parts.size() == 3) {
    const auto count = readWholeNumber("the COUNT of --vary " + std::string(name), parts[2], 2,
                                       1'000'000);
    if (const auto* error = std::get_if<std::string>(&count)) return *error;
    variable.points = static_cast<int>(std::get<long long>(count));
  }
  return std::nullopt;
}

// The caller's figure is assigned only when the name is found. The loop variable further down has
// the same name and hides it there.
std::optional<std::string> parseFigure(const engine::Model& model, std::string_view text,
                                       optimize::Figure& figure) {
  if (const auto found = optimize::findNumberFigure(model, text)) {
    figure = *found;
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const optimize::Figure& figure : optimize::numberFigures(model)) names.emplace_back(figure.name);
  return unknownNameMessage("figure", text, names, "figures");
}

// A text with < or > is refused even though it may contain '=': F<=3 would otherwise split into a
// figure named "F<" and the value 3.
std::optional<std::string> parseTarget(const engine::Model& model, std::string_view text,
                                       Constraint& constraint) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos || text.find_first_of("<>") != std::string_view::npos) {
    return "--target takes FIGURE=VALUE, not " + quoteTyped(text);
  }
  // The figure has to be parsed before the value, because its unit is the one the value is read
  // in.
  if (auto error = parseFigure(model, text.substr(0, equals), constraint.figure)) return error;
  constraint.relation = Relation::Equal;
  return parseReference(model, text.substr(equals + 1), "the target " + std::string(text),
                        constraint.figure.unit, constraint.reference);
}

// The relation is set before each search and stands if that search finds its operator. "<=" is
// looked for first, so a text with both operators splits at "<=" wherever it stands.
std::optional<std::string> parseRequirement(const engine::Model& model, std::string_view text,
                                            Constraint& constraint) {
  auto at = text.find("<=");
  constraint.relation = Relation::AtMost;
  if (at == std::string_view::npos) {
    at = text.find(">=");
    constraint.relation = Relation::AtLeast;
  }
  if (at == std::string_view::npos) {
    return "--require takes FIGURE<=VALUE or FIGURE>=VALUE, not " + quoteTyped(text);
  }
  if (auto error = parseFigure(model, text.substr(0, at), constraint.figure)) return error;
  // Both operators are two characters long, hence the step of 2 to the value; F>=3 leaves "3".
  return parseReference(model, text.substr(at + 2), "the requirement " + std::string(text),
                        constraint.figure.unit, constraint.reference);
}

// Checks what no single option can show: names given twice, options that exclude each other, and
// the size of the whole grid. It changes nothing in the problem. fixedNames are the names set with
// --set; a lens that is both given and varied is caught in makeDesignProblem.
std::optional<std::string> checkProblem(const optimize::DesignProblem& problem,
                                        const std::vector<std::string>& fixedNames) {
  if (problem.variables.empty()) return "nothing to vary: give --vary NAME=FROM:TO";
  std::set<std::string_view> varied;
  for (const auto& variable : problem.variables) {
    const std::string_view name = variable.parameter.name;
    if (!varied.insert(name).second)
      return "the parameter " + std::string(name) + " is varied twice";
    // A parameter with keys can take only those values, so bounds that fall between two keys leave
    // nothing to try: keys 1, 2 and 3 with the bounds 1.2 to 1.8 are refused here. keys is not
    // empty at this point, so both iterators from minmax_element can be dereferenced.
    const std::vector<double>& keys = variable.parameter.keys;
    if (!keys.empty() && optimize::keysWithin(variable).empty()) {
      const engine::InputSpec& input = problem.model().inputs()[*variable.parameter.input];
      const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
      return "no key of " + std::string(input.keysOf) + " lies within the bounds of " +
             std::string(name) + " (the keys run from " + engine::numberText(input.precision, *low) +
             " to " + engine::numberText(input.precision, *high) + ")";
    }
  }
  for (const std::string& name : fixedNames) {
    if (varied.count(name)) return "the parameter " + name + " is both varied and set";
  }
  // Requirements alone do not suffice: without an objective there must be at least one target.
  if (!problem.objective &&
      std::none_of(problem.constraints.begin(), problem.constraints.end(),
                   [](const Constraint& c) { return c.relation == Relation::Equal; })) {
    return "nothing to aim at: give --minimize FIGURE, --maximize FIGURE or --target "
           "FIGURE=VALUE";
  }
  // The negated comparison also refuses NaN, for which every ordered comparison is false; isfinite
  // then refuses infinity.
  if (!(problem.tolerance > 0) || !std::isfinite(problem.tolerance)) {
    return "the tolerance must be a positive number";
  }
  if (!(problem.toleranceAbs >= 0) || !std::isfinite(problem.toleranceAbs)) {
    return "the absolute tolerance must be a number of 0 or more";
  }
  for (const Constraint& constraint : problem.constraints) {
    const double* number = std::get_if<double>(&constraint.reference.source);
    // A relative tolerance scales with the target, so at 0 it allows a deviation of 0 however
    // large it is. This looks only at targets written as a number; one that refers to an input is
    // not judged here.
    if (constraint.relation == Relation::Equal && number && *number == 0 &&
        problem.toleranceAbs == 0) {
      return "the target " + constraint.text() +
             " is 0, against which a relative tolerance allows nothing: give an absolute one "
             "with --tolerance-abs (in " +
             (constraint.figure.unit.empty() ? std::string("the figure's unit")
                                             : std::string(constraint.figure.unit)) +
             ")";
    }
  }
  if (problem.jobs < 1 || problem.jobs > 1024) return "--jobs must be between 1 and 1024";
  // 0 stands for "not given" and lets the default for the number of variables apply; 1 and
  // negative numbers are refused.
  if (problem.gridPoints != 0 && problem.gridPoints < 2) {
    return "--grid must be at least 2 points per parameter";
  }
  for (const auto& variable : problem.variables) {
    if (variable.points != 0 && variable.points < 2) {
      return "the grid needs at least 2 points along " + std::string(variable.parameter.name);
    }
  }
  const int points = problem.gridPoints > 0 ? problem.gridPoints
                                            : optimize::defaultGridPoints(problem.variables.size());
  // The product is kept in a double because many variables could overflow an integer before the
  // comparison. Three variables at 100 points give exactly 1,000,000 and pass, while 101 points
  // each give 1,030,301 and are refused. A parameter with keys counts its keys within the bounds,
  // whatever COUNT says; otherwise its own COUNT goes before the common number.
  double total = 1;
  for (const auto& variable : problem.variables) {
    total *= !variable.parameter.keys.empty()
                 ? static_cast<double>(optimize::keysWithin(variable).size())
                 : variable.points > 0 ? variable.points : points;
  }
  if (total > 1e6) return "the grid would hold more than a million points: give a smaller --grid";
  // The fixed inputs must be ones the model takes; the varied ones are judged point by point.
  const engine::Model& model = problem.model();
  for (std::size_t k = 0; k < model.inputs().size(); ++k) {
    // For a variable without an input index, such as the lens, the comparison with k is false, so
    // it exempts no input from the check.
    const bool isVaried = std::any_of(
        problem.variables.begin(), problem.variables.end(),
        [&](const optimize::Variable& variable) { return variable.parameter.input == k; });
    if (isVaried) continue;
    if (auto refused = model.checkInput(k, problem.base.value(k))) return refused;
  }
  return std::nullopt;
}

// Gives the options with which crtbeam run computes this design. Inputs that were neither set nor
// varied are left out, so the arguments rely on those still having the model's start values, as
// they do in a base that makeDesignProblem built. The order is that of the model's inputs, not the
// order in which the user typed them.
std::vector<std::string> runArguments(const optimize::DesignProblem& problem,
                                      const optimize::Design& design,
                                      const std::vector<std::string>& fixedNames) {
  const engine::Model& model = problem.model();
  std::vector<std::string> arguments;
  // Models are compared by address, so this relies on defaultModel returning the same object each
  // time; the default model is left unnamed.
  if (&model != &engine::defaultModel()) {
    arguments.push_back("--model");
    arguments.push_back(std::string(model.name()));
  }
  arguments.push_back("--lens");
  arguments.push_back(engine::numberText(model.precision(), design.lens()));
  const auto inputs = model.inputs();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string_view name = inputs[k].name;
    bool named = std::find(fixedNames.begin(), fixedNames.end(), name) != fixedNames.end();
    for (const auto& variable : problem.variables) named = named || variable.parameter.name == name;
    if (named) {
      arguments.push_back("--set");
      arguments.push_back(std::string(name) + "=" + engine::inputText(inputs[k], design.value(k)));
    }
  }
  return arguments;
}

// The arguments are joined with single spaces as they are; only the results path is quoted for the
// shell.
std::string commandLine(const std::vector<std::string>& arguments,
                        const std::optional<std::string>& resultsPath) {
  std::string line = "crtbeam run";
  for (const std::string& argument : arguments) line += " " + argument;
  if (resultsPath) {
    // a name that starts like an option is given as a path (but - , standard output, as it is);
    // quoted for a shell where it needs
    const bool optionLike =
        resultsPath->starts_with("-") && *resultsPath != files::kStandardOutputName;
    // For example, -out.csv becomes ./-out.csv, which an option parser cannot take for an option,
    // while a lone - stays and means standard output.
    const std::string name = optionLike ? "./" + *resultsPath : *resultsPath;
    const bool plain = !name.empty() && name.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789._/-+") == std::string::npos;
    // Three cases follow: a name of plain characters stays bare, one with control characters or
    // invalid bytes takes the $'...' form, and the rest take single quotes. An empty name is not
    // plain and becomes ''.
    std::string quoted = name;
    if (platform::escapeControlCharacters(name) != name) {
      // bytes that are no text (no UTF-8, control characters) as the shell's $'...' escapes,
      // so that the line stays text and reproduces the name
      std::string kept;
      // Backslashes and quotes of the name are escaped before the control characters are. The
      // other way round, the backslashes that those escapes bring in would be doubled and the
      // shell would read them literally.
      for (const char c : name) {
        kept += c == '\\'  ? std::string("\\\\")
                : c == '\'' ? std::string("\\'")
                            : std::string(1, c);
      }
      quoted = "$'" + platform::escapeControlCharacters(kept) + "'";
    } else if (!plain) {
      quoted = "'";
      // Nothing can be escaped inside single quotes, so a quote in the name closes the string,
      // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
      for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      quoted += "'";
    }
    line += " --results " + quoted;
  }
  return line;
}

// Tells three outcomes apart: no design could be computed at all, some constraint was met by no
// design, or each was met but never all by the same design. Meant for a search without a feasible
// design. The first case runs the model once more, so it costs one further calculation.
std::string infeasibleMessage(const optimize::DesignProblem& problem,
                              const optimize::OptimizationResult& result) {
  if (!result.best) {
    std::string message = "no design within the bounds could be computed: each of the " +
                          std::to_string(result.calculations()) +
                          " calculations ended in an error, did not converge or found no waist";
    if (result.failures.empty()) return message;
    // the most common reason, and why, from its first design computed again for its messages
    const optimize::FailureReason& reason = result.failures.front();
    message += "; the most common: " + (reason.count == 1 ? reason.what : reason.whats) + " (" +
               std::to_string(reason.count) + " of " + std::to_string(result.calculations()) +
               ")";
    // Only the values of the variables are stored with a failure; designOf puts them over the
    // problem's base to get the full design back.
    optimize::Evaluation first;
    first.values = reason.values;
    const optimize::Design design = optimize::designOf(problem, first);
    const engine::Evaluation again = problem.model().evaluate(design, {.summary = true});
    std::string why = again.outcome.message;
    if (why.empty() && !again.outcome.report.empty()) {
      // The report can span several lines and is flattened to fit into one sentence. If it holds
      // nothing but blanks, find_first_not_of returns npos, erase clears the whole string, and the
      // explanation is left out below.
      why = again.outcome.report;
      std::replace(why.begin(), why.end(), '\n', ' ');
      why.erase(0, why.find_first_not_of(' '));
      while (!why.empty() && why.back() == ' ') why.pop_back();
    }
    if (!why.empty()) {
      std::string at;
      // reason.values runs parallel to problem.variables, so the index k pairs each value with its
      // name and precision.
      for (std::size_t k = 0; k < problem.variables.size(); ++k) {
        const optimize::Parameter& parameter = problem.variables[k].parameter;
        at += (k ? ", " : "") + std::string(parameter.name) + " = " +
              engine::numberText(parameter.precision, reason.values[k]);
      }
      message += "; at " + at + ": " + why;
    }
    // and the inputs there that make no column, which the report does not name
    for (const engine::Warning& warning : again.warnings.items()) {
      // A negative input marks a warning that belongs to no input; those are skipped.
      if (warning.input >= 0) message += "; " + problem.model().describeWarning(warning);
    }
    return message;
  }
  std::string never;
  // everMet has one entry per constraint, in the order of problem.constraints.
  for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
    if (!result.everMet[c]) never += (never.empty() ? "" : ", ") + problem.constraints[c].text();
  }
  if (!never.empty()) {
    return "no feasible design within the bounds: no design computed met " + never;
  }
  return "no feasible design within the bounds: each target and requirement was met by some "
         "design, but none met them all at once";
}

// The problem is built in a local and returned only when everything has parsed and checkProblem
// has agreed, so a caller gets either a checked problem or a message, never a partial one.
std::variant<MadeProblem, std::string> makeDesignProblem(const engine::Model& model,
                                                         const ProblemTexts& texts) {
  MadeProblem made;
  optimize::DesignProblem& problem = made.problem;
  problem.base = engine::Design(model);
  // Settings go onto a base that starts with the model's start values, so an input that is not
  // mentioned keeps its start value.
  if (const auto error = applySettings(problem.base, texts.settings)) return *error;
  made.fixedNames = settingNames(texts.settings);
  if (texts.lens) {
    double lens = 0;
    if (auto error = readLensPosition(model, *texts.lens, lens)) return *error;
    problem.base.setLens(lens);
  }
  for (const std::string& text : texts.vary) {
    optimize::Variable variable;
    if (const auto error = parseVariable(model, text, variable)) return *error;
    // checkProblem compares the varied names with those from --set only, so the conflict with
    // --lens has to be caught here, where the lens text is still at hand.
    if (variable.parameter.name == "lens" && texts.lens) {
      return std::string("the lens is both varied and given with --lens");
    }
    problem.variables.push_back(variable);
  }
  for (const auto& [text, sense] : {std::pair{texts.minimize, optimize::Sense::Minimize},
                                    std::pair{texts.maximize, optimize::Sense::Maximize}}) {
    // An option that was not given is skipped; with neither of the two, the objective stays empty
    // and checkProblem then asks for a target.
    if (!text) continue;
    optimize::Figure figure{};
    if (const auto error = parseFigure(model, *text, figure)) return *error;
    problem.objective = optimize::Objective{figure, sense};
  }
  for (const std::string& text : texts.targets) {
    Constraint constraint;
    if (const auto error = parseTarget(model, text, constraint)) return *error;
    problem.constraints.push_back(constraint);
  }
  for (const std::string& text : texts.requirements) {
    Constraint constraint;
    if (const auto error = parseRequirement(model, text, constraint)) return *error;
    problem.constraints.push_back(constraint);
  }
  // These four are copied without a check; checkProblem judges their ranges, so it has to run
  // after them.
  problem.tolerance = texts.tolerance;
  problem.toleranceAbs = texts.toleranceAbs;
  problem.gridPoints = texts.grid;
  problem.jobs = texts.jobs;
  if (const auto error = checkProblem(problem, made.fixedNames)) return *error;
  return made;
}

}  // namespace crtbeam::service
