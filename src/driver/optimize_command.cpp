/*
 * Turns the options of `crtbeam optimize` into a design problem, runs the search and delivers the
 * answer as a printed report, a JSON report, a results file and a saved design. optimizeCommand
 * drives it in a fixed order: parse, check, merge a design file, build the problem, check the
 * outputs, search, write. Usage errors found in the steps before the search return at once, so
 * they cost no computing. The printed and the JSON report read the same problem and result, whose
 * evaluations form one flat list: the grid points first, then the points of the refinement runs,
 * which refer into it by index. An output that fails changes the exit status but does not stop the
 * outputs after it.
 */
#include "driver/optimize_command.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <variant>

#include "driver/command_line_parser.hpp"
#include "driver/command_options.hpp"
#include "driver/command_outputs.hpp"
#include "driver/design_file.hpp"
#include "driver/design_texts.hpp"
#include "driver/exit_status.hpp"
#include "driver/headless_run.hpp"
#include "driver/input_settings.hpp"
#include "driver/run_messages.hpp"
#include "engine/models.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "optimize/optimizer.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/work_pool.hpp"
#include "reports/json_value.hpp"

namespace crtbeam::driver {

namespace {

using Json = reports::JsonValue;
using optimize::Constraint;
using optimize::Design;
using optimize::DesignProblem;
using optimize::Evaluation;
using optimize::OptimizationResult;
using optimize::Relation;
struct OptimizeOptions {
  std::optional<std::string> model, designPath;
  std::vector<std::string> vary, targets, requirements, settings;
  std::optional<std::string> minimize, maximize, lens, resultsPath, jsonPath, saveDesignPath;
  // A fraction, not an absolute amount: the report prints the default as "0.1 %".
  double tolerance = 1e-3;
  // Empty when --jobs is not given; optimizeCommand then takes the number of available processors.
  std::optional<int> jobs;
  // 0 stands for "not given", which cannot clash with a typed value because --grid accepts nothing
  // below 2.
  int grid = 0;
  bool quiet = false, verbose = false;
};

// What the options need besides each other, and the whole numbers and the tolerance read;
// the message of a usage error.
std::optional<std::string> checkOptimizeOptions(OptimizeOptions& options,
                                                const std::optional<std::string>& tolerance,
                                                const std::optional<std::string>& jobs,
                                                const std::optional<std::string>& grid) {
  if (options.quiet && options.verbose) {
    return std::string("--quiet and --verbose say less and more: give one of them");
  }
  if (options.minimize && options.maximize) {
    return std::string("--minimize and --maximize are both objectives: give one of them");
  }
  if (tolerance) {
    // Tested before the number is read, so a tolerance without targets gets this message even if
    // its number is malformed too.
    if (options.targets.empty()) {
      return needsMessage("--tolerance", "is the tolerance of the targets", "--target FIGURE=VALUE");
    }
    // Read as a double whatever the model, since the model is not chosen until the options have
    // passed this check.
    const NumberReading reading = readNumber(*tolerance, engine::Precision::Double);
    if (!reading.ok()) {
      return "--tolerance " + quoteTyped(*tolerance) + " " +
             std::string(decimalErrorText(reading.error, engine::Precision::Double));
    }
    options.tolerance = reading.value;
  }
  if (jobs) {
    const auto count = readWholeNumber("--jobs", *jobs, 1, kMaxJobs);
    if (const auto* error = std::get_if<std::string>(&count)) return *error;
    options.jobs = static_cast<int>(std::get<long long>(count));
  }
  if (grid) {
    // The upper bound of 1,000,000 fits an int, so the narrowing below loses nothing.
    const auto count = readWholeNumber("--grid", *grid, 2, 1'000'000);
    if (const auto* error = std::get_if<std::string>(&count)) return *error;
    options.grid = static_cast<int>(std::get<long long>(count));
  }
  return std::nullopt;
}

std::string percent(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g %%", fraction * 100);
  return buffer;
}

// Both the printed and the JSON report take the wording from here, so they name the objective
// alike.
std::string objectiveText(const optimize::Objective& objective) {
  return std::string(objective.sense == optimize::Sense::Minimize ? "minimize " : "maximize ") +
         std::string(objective.figure.name);
}

// A figure's value, or the text of one that does not apply.
std::string figureText(const engine::Model& model, std::optional<double> value) {
  return value ? engine::numberText(model.precision(), *value) : "none";
}

// Every figure of the model's table, null where one does not apply.
Json figuresJson(const engine::Model& model, const engine::Evaluation& evaluation) {
  Json json = Json::object();
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    // Figures are looked up by position: evaluation.figure(k) belongs to the k-th entry of
    // model.figures().
    json[std::string(figures[k].name)] = engine::figureJson(figures[k], evaluation.figure(k));
  }
  return json;
}

// One calculation as JSON, in the same shape for the best design, the grid and the refinement
// histories. Several keys are conditional: "figures" needs a completed outcome, "step", "code" and
// "report" a failed one, and "violation" a computed point that is not feasible. A change here
// shows in all three places.
Json evaluationJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json json = Json::object();
  Json values = Json::object();
  // evaluation.values runs parallel to problem.variables, so one index serves both.
  for (std::size_t k = 0; k < problem.variables.size(); ++k) {
    values[std::string(problem.variables[k].parameter.name)] = evaluation.values[k];
  }
  json["values"] = values;
  const engine::Outcome& outcome = evaluation.result.outcome;
  Json outcomeJson = {{"status", outcome.status}};
  if (!outcome.ok()) {
    outcomeJson["step"] = std::string(outcome.step);
    // Code and report are added only when they hold something; the step is given for every
    // failure.
    if (!outcome.code.empty()) outcomeJson["code"] = std::string(outcome.code);
    if (!outcome.report.empty()) outcomeJson["report"] = outcome.report;
  }
  json["outcome"] = outcomeJson;
  if (outcome.ok()) json["figures"] = figuresJson(problem.model(), evaluation.result);
  Json warnings = Json::array();
  for (const engine::Warning& warning : evaluation.result.warnings.items()) {
    warnings.push_back(reports::warningJson(warning));
  }
  json["warnings"] = warnings;
  json["computed"] = evaluation.computed;
  json["feasible"] = evaluation.feasible;
  // "computed" and "feasible" are separate answers. A feasible point has no violation to give, and
  // one that was not computed is marked by "computed": false alone.
  if (evaluation.computed && !evaluation.feasible) {
    json["violation"] = engine::roundTo(problem.model().precision(), evaluation.violation);
  }
  return json;
}

// Judges the constraints again with the same judgeConstraint call and tolerance as printReport, so
// the two reports agree on what is met. The design is needed besides the figures because a
// reference may be another parameter of the design instead of a fixed number.
Json constraintsJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json list = Json::array();
  const Design design = optimize::designOf(problem, evaluation);
  for (const Constraint& constraint : problem.constraints) {
    const auto state =
        optimize::judgeConstraint(constraint, design, evaluation.result, problem.tolerance);
    const engine::Precision precision = problem.model().precision();
    list.push_back({{"constraint", constraint.text()},
                    {"kind", constraint.relation == Relation::Equal ? "target" : "requirement"},
                    {"figure", engine::roundTo(precision, state.figure)},
                    {"reference", engine::roundTo(precision, state.reference)},
                    {"met", state.met}});
  }
  return list;
}

}  // namespace

// Builds the text only; optimizeCommand writes it. It also works when no design was computed:
// "best" is then null, while the problem, the grid and the refinements are still reported. The
// command in "best" comes from the same runArguments and commandLine calls as the printed one.
std::string optimizeReportJson(const DesignProblem& problem, const OptimizationResult& result,
                               const std::vector<std::string>& fixedNames,
                               const std::optional<std::string>& resultsPath) {
  const engine::Model& model = problem.model();
  const engine::Precision precision = model.precision();
  Json json = Json::object();
  Json problemJson = Json::object();
  Json vary = Json::array();
  for (const auto& variable : problem.variables) {
    vary.push_back({{"name", std::string(variable.parameter.name)},
                    {"from", variable.from},
                    {"to", variable.to}});
  }
  problemJson["vary"] = vary;
  if (problem.objective) problemJson["objective"] = objectiveText(*problem.objective);
  // Equalities go to "targets" and every other relation to "requirements". Both keys are present
  // even when their lists are empty.
  Json targets = Json::array(), requirements = Json::array();
  for (const Constraint& constraint : problem.constraints) {
    (constraint.relation == Relation::Equal ? targets : requirements).push_back(constraint.text());
  }
  problemJson["targets"] = targets;
  problemJson["requirements"] = requirements;
  // Compared by address, so only the default model object itself counts as the default. Without
  // the "model" key the problem used that one.
  if (&model != &engine::defaultModel()) problemJson["model"] = model.name();
  problemJson["tolerance"] = engine::roundTo(precision, problem.tolerance);
  problemJson["grid"] = result.gridShape;
  problemJson["jobs"] = problem.jobs;
  json["problem"] = problemJson;

  json["feasible"] = result.feasible;
  if (result.best) {
    // result.best is an index into the evaluations, not a copy of one.
    const Evaluation& best = result.evaluations[*result.best];
    const Design design = optimize::designOf(problem, best);
    Json bestJson = evaluationJson(problem, best);
    bestJson["command"] = commandLine(runArguments(problem, design, fixedNames), resultsPath);
    Json inputs = Json::object();
    const auto specs = model.inputs();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      Json& value = inputs[std::string(specs[k].name)];
      // A choice is written as its text, other inputs as numbers. Both arms are wrapped in Json
      // because a conditional expression needs one common type.
      value = specs[k].isChoice() ? Json(engine::inputText(specs[k], design.value(k)))
                                  : Json(design.value(k));
    }
    bestJson["lens"] = design.lens();
    bestJson["inputs"] = inputs;
    bestJson["constraints"] = constraintsJson(problem, best);
    json["best"] = bestJson;
  } else {
    json["best"] = nullptr;
  }
  json["calculations"] = result.evaluations.size();
  json["gridCalculations"] = result.gridCount;
  // What is not grid is refinement: 130 evaluations with a gridCount of 100 give 30. The
  // subtraction is unsigned, so it relies on gridCount never exceeding the size of the list.
  json["refinementCalculations"] = result.evaluations.size() - result.gridCount;
  json["seconds"] = engine::roundTo(precision, result.seconds);

  Json grid = Json::array();
  // The first gridCount evaluations are written in their own order, so an entry's position in
  // "grid" equals its evaluation index. That is what lets "startGridIndex" below point into this
  // array.
  for (std::size_t i = 0; i < result.gridCount; ++i) {
    grid.push_back(evaluationJson(problem, result.evaluations[i]));
  }
  json["grid"] = grid;
  Json refinements = Json::array();
  for (const auto& run : result.refinements) {
    Json history = Json::array();
    // A run stores indices only; the history expands them to whole evaluations, so its entries can
    // be read without looking elsewhere.
    for (const std::size_t i : run.evaluations) {
      history.push_back(evaluationJson(problem, result.evaluations[i]));
    }
    Json start = Json::object();
    for (std::size_t k = 0; k < problem.variables.size(); ++k) {
      // The start values are taken from the evaluation the run began at.
      start[std::string(problem.variables[k].parameter.name)] =
          result.evaluations[run.start].values[k];
    }
    refinements.push_back({{"start", start},
                           {"startGridIndex", run.start},
                           {"method", run.method},
                           {"result", run.codeName},
                           {"history", history}});
  }
  json["refinements"] = refinements;
  return engine::jsonText(json, precision, 2) + "\n";
}

namespace {

// Needs result.best to be set, as it is dereferenced without a test; optimizeCommand calls this
// only in that case. It writes to a stream so that the whole report exists before any of it goes
// to a descriptor.
void printReport(std::ostream& out, const DesignProblem& problem, const OptimizationResult& result,
                 const std::vector<std::string>& fixedNames,
                 const std::optional<std::string>& resultsPath) {
  const engine::Model& model = problem.model();
  const Evaluation& best = result.evaluations[*result.best];
  const Design design = optimize::designOf(problem, best);
  // A best design can exist without being feasible. It is then the nearest one, and the heading
  // says so.
  out << (result.feasible ? "The best design within the bounds:\n"
                          : "No design within the bounds meets every target and requirement; "
                            "the nearest:\n");
  out << "  " << commandLine(runArguments(problem, design, fixedNames), resultsPath) << "\n\n";
  out << "Figures:\n";
  for (const optimize::Figure& figure : optimize::numberFigures(model)) {
    char line[96];
    // The std::string temporaries give snprintf terminated text and live until the end of this
    // statement, so their c_str() pointers stay valid for the call.
    std::snprintf(line, sizeof line, "  %-10s %-14s %s\n", std::string(figure.name).c_str(),
                  figureText(model, optimize::figureValue(best.result, figure)).c_str(),
                  std::string(figure.unit).c_str());
    out << line;
  }
  if (!best.result.warnings.empty()) {
    out << "\nDesign warnings:\n";
    for (const engine::Warning& warning : best.result.warnings.items()) {
      out << "  " << model.describeWarning(warning) << "\n";
    }
  }
  if (!problem.constraints.empty()) {
    out << "\nTargets and requirements:\n";
    for (const Constraint& constraint : problem.constraints) {
      const auto state =
          optimize::judgeConstraint(constraint, design, best.result, problem.tolerance);
      const std::string unit(constraint.figure.unit);
      std::string detail = figureText(model, state.figure) + " " + unit;
      // A target shows its distance as well, with excess taken as a fraction like the tolerance:
      // 0.0004 against 0.001 reads "off by 0.04 % (tolerance 0.1 %)".
      if (constraint.relation == Relation::Equal) {
        detail += " against " + figureText(model, state.reference) + " " + unit +
                  ", off by " + percent(state.excess) + " (tolerance " +
                  percent(problem.tolerance) + ")";
      } else if (std::holds_alternative<optimize::Parameter>(constraint.reference.source)) {
        // Any other relation shows its reference only when that is a parameter of the design,
        // because its value then depends on the design found.
        detail += " against " + figureText(model, state.reference) + " " + unit;
      }
      char line[64];
      // Only the padded columns pass through the fixed buffer; the detail is appended to the
      // stream directly, so its length is not limited by it.
      std::snprintf(line, sizeof line, "  %-22s %-8s ", constraint.text().c_str(),
                    state.met ? "met" : "NOT met");
      out << line << detail << "\n";
    }
  }
  if (problem.objective) {
    out << "\nObjective: " << objectiveText(*problem.objective) << " = "
        << figureText(model, optimize::figureValue(best.result, problem.objective->figure)) << " "
        << problem.objective->figure.unit << "\n";
  }
  std::string shape;
  // The points per axis, joined: a shape of 10 and 12 becomes "10 x 12".
  for (const int points : result.gridShape) {
    shape += (shape.empty() ? "" : " x ") + std::to_string(points);
  }
  char timing[48];
  std::snprintf(timing, sizeof timing, "%.3f s", result.seconds);
  out << "\n"
      << result.evaluations.size() << " calculations (" << result.gridCount << " on the grid of "
      << shape << ", " << result.evaluations.size() - result.gridCount << " in "
      << result.refinements.size() << " refinement runs) in " << timing << "\n";
  std::size_t failed = 0;
  // Adding a bool adds 0 or 1, so this counts the evaluations that were not computed.
  for (const Evaluation& evaluation : result.evaluations) failed += !evaluation.computed;
  if (failed > 0) {
    out << failed << " of them ended in an error, did not converge or found no waist\n";
  }
}

}  // namespace

int optimizeCommand(int argc, char** argv) {
  OptimizeOptions options;
  CommandLine command(commands::kOptimize);
  command.add("--model", options.model);
  command.add("--design", options.designPath);
  command.add("--vary", options.vary);
  command.add("--minimize", options.minimize);
  command.add("--maximize", options.maximize);
  command.add("--target", options.targets);
  // Kept as texts at first, so that checkOptimizeOptions can quote what was typed in its messages
  // before it stores the numbers in options.
  std::optional<std::string> tolerance, jobs, grid;
  command.add("--tolerance", tolerance);
  command.add("--require", options.requirements);
  command.add("--set", options.settings);
  command.add("--lens", options.lens);
  command.add("--results", options.resultsPath);
  command.add("--json", options.jsonPath);
  command.add("--save-design", options.saveDesignPath);
  command.add("--jobs", jobs);
  command.add("--grid", grid);
  command.addFlag("--quiet", options.quiet);
  command.addFlag("--verbose", options.verbose);
  // A value here means the command line already settles the outcome, and nothing further is run.
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);
  if (const auto error = checkOptimizeOptions(options, tolerance, jobs, grid)) {
    say(*error);
    return kStatusUsage;
  }

  // Must be taken before mergeDesign, which is handed options.settings to merge into. Afterwards a
  // typed setting could not be told from one of the design file, and the filter on fixedNames
  // below needs that difference.
  const std::vector<std::string> typedSettings = settingNames(options.settings);
  if (options.designPath) {
    const auto file = loadDesignFile(*options.designPath);
    if (const auto* error = std::get_if<std::string>(&file)) {
      say(*error);
      return kStatusUsage;
    }
    std::vector<std::string> varied;
    // The name is what stands before the first '='. Without one, find gives npos and substr keeps
    // the whole text, which leaves judging it to makeDesignProblem.
    for (const std::string& vary : options.vary) varied.push_back(vary.substr(0, vary.find('=')));
    if (const auto error = mergeDesign(std::get<DesignTexts>(file), *options.designPath,
                                       options.model, options.lens, options.settings, varied)) {
      say(*error);
      return kStatusUsage;
    }
  }
  // The default is applied only after the merge, so that a model named by the design file can take
  // effect first.
  const engine::Model* chosen = modelOption(options.model.value_or("classic"));
  if (!chosen) return kStatusUsage;
  const engine::Model& model = *chosen;
  ProblemTexts texts{options.vary,     options.targets,  options.requirements, options.settings,
                     options.minimize, options.maximize, options.lens};
  texts.tolerance = options.tolerance;
  texts.grid = options.grid;
  texts.jobs = options.jobs ? *options.jobs : platform::availableProcessors();
  auto made = makeDesignProblem(model, texts);
  if (const auto* error = std::get_if<std::string>(&made)) {
    say(*error);
    return kStatusUsage;
  }
  // The two members are moved out of the same variant one after the other; moving the problem
  // leaves fixedNames intact.
  const DesignProblem problem = std::move(std::get<MadeProblem>(made).problem);
  std::vector<std::string> fixedNames = std::move(std::get<MadeProblem>(made).fixedNames);
  // The command line of the best design names the inputs a design file set only where they
  // differ from their start values.
  std::erase_if(fixedNames, [&](const std::string& name) {
    // An optional index into the model's inputs. A name that is no input is kept, and the test
    // below reads the index only when there is one.
    const auto input = engine::findInput(model, name);
    const bool typed = std::find(typedSettings.begin(), typedSettings.end(), name) != typedSettings.end();
    // A typed setting stays in the command even if it equals its start value. The comparison is
    // exact, so the start value is first rounded to the input's own precision; otherwise a base
    // value held at that precision could differ from it in the last digits alone.
    return input && !typed &&
           problem.base.value(*input) == engine::roundTo(model.inputs()[*input].precision,
                                                         model.inputs()[*input].start);
  });
  const CommandOutput outputs[] = {
      {"--results", &options.resultsPath, OutputKind::Results},
      {"--json", &options.jsonPath, OutputKind::Json},
      {"--save-design", &options.saveDesignPath, OutputKind::DesignFile},
  };
  // Checked before the search, so that unusable outputs are refused before the long computation
  // and not after it.
  if (const auto error = checkCommandOutputs(outputs)) {
    say(*error);
    return kStatusUsage;
  }
  // an output on standard output sends the report to stderr
  const int reportDescriptor = anyOnStandardOutput(outputs) ? STDERR_FILENO : STDOUT_FILENO;
  // A reader that stops early (crtbeam optimize | head) must not end the search before its
  // files are written.
  std::signal(SIGPIPE, SIG_IGN);

  const OptimizationResult result = optimize::optimizeDesign(problem);
  if (!result.notice.empty() && !options.quiet) {
    say(result.notice + "; the answer is the best point of the grid");
  }

  // An infeasible result is not a failure of the run: the nearest design is still reported and
  // written. Output failures below replace this status, and the last one to occur decides.
  int status = result.feasible ? kStatusDone : kStatusNoFeasibleDesign;
  // Without a best design there is nothing to print, so only the message goes out.
  if (!result.best) {
    say(infeasibleMessage(problem, result));
  } else {
    std::ostringstream report;
    printReport(report, problem, result, fixedNames, options.resultsPath);
    // Cleared so that an EPIPE left by an earlier call cannot hide a real failure. With SIGPIPE
    // ignored, a reader that has gone away shows up as EPIPE, which is not counted as an error.
    errno = 0;
    if (!platform::writeAll(reportDescriptor, report.str()) && errno != EPIPE) {
      say(std::string("cannot write the report on standard output: ") + std::strerror(errno));
      status = kStatusOutputFailed;
    }
    if (!result.feasible) say(infeasibleMessage(problem, result));
  }

  if (options.resultsPath && result.best) {
    // The results file through the headless run itself, so that it is the one `crtbeam run`
    // writes for the design.
    const Design design = optimize::designOf(problem, result.evaluations[*result.best]);
    HeadlessOptions run;
    run.model = std::string(model.name());
    run.lens = engine::numberText(model.precision(), design.lens());
    const auto inputs = model.inputs();
    // Every input is passed explicitly, including those at their start values, so the run depends
    // on the design alone. The varied inputs need no special treatment, since design.value already
    // holds their best values.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      run.settings.push_back(std::string(inputs[k].name) + "=" +
                             engine::inputText(inputs[k], design.value(k)));
    }
    run.resultsPath = *options.resultsPath;
    // The report has been printed already, so the run is asked for neither a listing nor messages
    // of its own.
    run.listing = false;
    run.quiet = true;
    const int runStatus = runHeadless(run);
    // Only a failure replaces the status; after a successful run an infeasible result keeps its
    // own code.
    if (runStatus != kStatusDone) status = runStatus;
    if (runStatus == kStatusDone && options.verbose) {
      say("results written to " + platform::escapeControlCharacters(*options.resultsPath));
    }
  } else if (options.resultsPath) {
    say("no results file was written to " + platform::escapeControlCharacters(*options.resultsPath) +
        ": no design was computed; what was there is left as it was");
  }
  if (options.saveDesignPath && result.best) {
    const Design design = optimize::designOf(problem, result.evaluations[*result.best]);
    // error is declared in the if statement so that it receives the reason during the call and
    // does not outlive this block.
    if (std::string error; !saveDesign(*options.saveDesignPath, design, error)) {
      say("the design: " + error);
      status = kStatusOutputFailed;
    } else if (options.verbose) {
      say("design written to " + platform::escapeControlCharacters(*options.saveDesignPath));
    }
  } else if (options.saveDesignPath) {
    say("no design was written to " + platform::escapeControlCharacters(*options.saveDesignPath) +
        ": no design was computed; what was there is left as it was");
  }
  // Unlike the results file and the saved design, the JSON is written even without a best design:
  // its grid and refinements then show how each calculation ended.
  if (options.jsonPath) {
    std::string error;
    if (!files::writeWholeFile(*options.jsonPath,
                                  optimizeReportJson(problem, result, fixedNames,
                                                     options.resultsPath),
                                  error)) {
      say(error);
      status = kStatusOutputFailed;
    } else if (options.verbose) {
      say("JSON written to " + platform::escapeControlCharacters(*options.jsonPath));
    }
  }
  return status;
}

}  // namespace crtbeam::driver
