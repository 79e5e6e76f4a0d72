#include "driver/optimize_command.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "driver/command_line_parser.hpp"
#include "driver/design_texts.hpp"
#include "driver/exit_status.hpp"
#include "driver/headless_run.hpp"
#include "driver/input_settings.hpp"
#include "driver/run_messages.hpp"
#include "engine/classic/batch.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "optimize/optimizer.hpp"
#include "engine/classic/physics/pierce_gun.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/float_text.hpp"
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
using platform::shortestText;

struct OptimizeOptions {
  std::vector<std::string> vary, targets, requirements, settings;
  std::optional<std::string> minimize, maximize, lens, resultsPath, jsonPath;
  double tolerance = 1e-3;
  std::optional<int> jobs;
  int grid = 0;
};

std::string percent(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g %%", fraction * 100);
  return buffer;
}

std::string objectiveText(const optimize::Objective& objective) {
  return std::string(objective.sense == optimize::Sense::Minimize ? "minimize " : "maximize ") +
         std::string(optimize::figureName(objective.figure));
}

void printReport(std::ostream& out, const DesignProblem& problem, const OptimizationResult& result,
                 const std::vector<std::string>& fixedNames,
                 const std::optional<std::string>& resultsPath) {
  const Evaluation& best = result.evaluations[*result.best];
  const Design design = optimize::designOf(problem, best);
  out << (result.feasible ? "The best design within the bounds:\n"
                          : "No design within the bounds meets every target and requirement; "
                            "the nearest:\n");
  out << "  " << commandLine(runArguments(problem, design, fixedNames), resultsPath) << "\n\n";
  out << "Figures:\n";
  for (const auto& entry : optimize::kFigureNames) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-10s %-14s %s\n", std::string(entry.name).c_str(),
                  shortestText(optimize::figureValue(best.result.figures, entry.figure)).c_str(),
                  std::string(entry.unit).c_str());
    out << line;
  }
  if (!best.result.warnings.empty()) {
    out << "\nDesign warnings:\n";
    for (const classic::Warning& warning : best.result.warnings.items()) {
      out << "  " << classic::describeWarning(warning) << "\n";
    }
  }
  if (!problem.constraints.empty()) {
    out << "\nTargets and requirements:\n";
    for (const Constraint& constraint : problem.constraints) {
      const auto state =
          optimize::judgeConstraint(constraint, design, best.result.figures, problem.tolerance);
      const std::string unit(optimize::figureUnit(constraint.figure));
      std::string detail = shortestText(static_cast<float>(state.figure)) + " " + unit;
      if (constraint.relation == Relation::Equal) {
        detail += " against " + shortestText(static_cast<float>(state.reference)) + " " + unit +
                  ", off by " + percent(state.excess) + " (tolerance " +
                  percent(problem.tolerance) + ")";
      } else if (std::holds_alternative<optimize::Parameter>(constraint.reference.source)) {
        detail += " against " + shortestText(static_cast<float>(state.reference)) + " " + unit;
      }
      char line[64];
      std::snprintf(line, sizeof line, "  %-22s %-8s ", constraint.text().c_str(),
                    state.met ? "met" : "NOT met");
      out << line << detail << "\n";
    }
  }
  if (problem.objective) {
    out << "\nObjective: " << objectiveText(*problem.objective) << " = "
        << shortestText(optimize::figureValue(best.result.figures, problem.objective->figure))
        << " "
        << optimize::figureUnit(problem.objective->figure) << "\n";
  }
  std::string shape;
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
  for (const Evaluation& evaluation : result.evaluations) failed += !evaluation.computed;
  if (failed > 0) {
    out << failed << " of them ended in an error, did not converge or found no waist\n";
  }
}

Json figuresJson(const classic::Figures& figures) {
  Json json = Json::object();
  for (const auto& entry : optimize::kFigureNames) {
    json[std::string(entry.name)] = optimize::figureValue(figures, entry.figure);
  }
  json["firstPassConverged"] = figures.firstPassConverged;
  json["secondPassConverged"] = figures.secondPassConverged;
  return json;
}

Json evaluationJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json json = Json::object();
  Json values = Json::object();
  for (std::size_t k = 0; k < problem.variables.size(); ++k) {
    values[std::string(problem.variables[k].parameter.name)] = evaluation.values[k];
  }
  json["values"] = values;
  const classic::Outcome& outcome = evaluation.result.outcome;
  Json outcomeJson = {{"status", outcome.status}};
  if (!outcome.ok()) {
    outcomeJson["step"] = std::string(classic::stepName(outcome.step));
    if (!outcome.code.empty()) outcomeJson["code"] = std::string(outcome.code);
    if (!outcome.report().empty()) outcomeJson["report"] = std::string(outcome.report());
  }
  json["outcome"] = outcomeJson;
  if (outcome.ok()) json["figures"] = figuresJson(evaluation.result.figures);
  Json warnings = Json::array();
  for (const classic::Warning& warning : evaluation.result.warnings.items()) {
    warnings.push_back(reports::warningJson(warning));
  }
  json["warnings"] = warnings;
  json["computed"] = evaluation.computed;
  json["feasible"] = evaluation.feasible;
  if (evaluation.computed && !evaluation.feasible) {
    json["violation"] = static_cast<float>(evaluation.violation);
  }
  return json;
}

Json constraintsJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json list = Json::array();
  const Design design = optimize::designOf(problem, evaluation);
  for (const Constraint& constraint : problem.constraints) {
    const auto state =
        optimize::judgeConstraint(constraint, design, evaluation.result.figures, problem.tolerance);
    list.push_back({{"constraint", constraint.text()},
                    {"kind", constraint.relation == Relation::Equal ? "target" : "requirement"},
                    {"figure", static_cast<float>(state.figure)},
                    {"reference", static_cast<float>(state.reference)},
                    {"met", state.met}});
  }
  return list;
}

}  // namespace

std::string optimizeReportJson(const DesignProblem& problem, const OptimizationResult& result,
                               const std::vector<std::string>& fixedNames,
                               const std::optional<std::string>& resultsPath) {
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
  Json targets = Json::array(), requirements = Json::array();
  for (const Constraint& constraint : problem.constraints) {
    (constraint.relation == Relation::Equal ? targets : requirements).push_back(constraint.text());
  }
  problemJson["targets"] = targets;
  problemJson["requirements"] = requirements;
  problemJson["tolerance"] = static_cast<float>(problem.tolerance);
  problemJson["grid"] = result.gridShape;
  problemJson["jobs"] = problem.jobs;
  json["problem"] = problemJson;

  json["feasible"] = result.feasible;
  if (result.best) {
    const Evaluation& best = result.evaluations[*result.best];
    const Design design = optimize::designOf(problem, best);
    Json bestJson = evaluationJson(problem, best);
    bestJson["command"] = commandLine(runArguments(problem, design, fixedNames), resultsPath);
    Json inputs = Json::object();
    for (const auto& [name, field] : physics::kInputParameterNames) {
      inputs[std::string(name)] = design.inputs.*field;
    }
    bestJson["lens"] = design.lens;
    bestJson["inputs"] = inputs;
    bestJson["constraints"] = constraintsJson(problem, best);
    json["best"] = bestJson;
  } else {
    json["best"] = nullptr;
  }
  json["calculations"] = result.evaluations.size();
  json["gridCalculations"] = result.gridCount;
  json["refinementCalculations"] = result.evaluations.size() - result.gridCount;
  json["seconds"] = static_cast<float>(result.seconds);

  Json grid = Json::array();
  for (std::size_t i = 0; i < result.gridCount; ++i) {
    grid.push_back(evaluationJson(problem, result.evaluations[i]));
  }
  json["grid"] = grid;
  Json refinements = Json::array();
  for (const auto& run : result.refinements) {
    Json history = Json::array();
    for (const std::size_t i : run.evaluations) {
      history.push_back(evaluationJson(problem, result.evaluations[i]));
    }
    Json start = Json::object();
    for (std::size_t k = 0; k < problem.variables.size(); ++k) {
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
  return json.dump(2) + "\n";
}

int optimizeCommand(int argc, char** argv) {
  CLI::App app{
      "Find the design within bounds that best meets an objective, targets and "
      "requirements",
      "crtbeam optimize"};
  OptimizeOptions options;
  app.add_option("--vary", options.vary,
                 "A parameter to vary, NAME=FROM:TO (repeatable): lens or an input of --set")
      ->required()
      ->take_all()
      ->allow_extra_args(false);
  auto* minimize =
      app.add_option("--minimize", options.minimize, "The figure to minimise: " + figureNames());
  auto* maximize = app.add_option("--maximize", options.maximize, "The figure to maximise");
  minimize->excludes(maximize);
  app.add_option("--target", options.targets,
                 "FIGURE=VALUE, met within the tolerance (repeatable); VALUE a number or an "
                 "input such as Lscreen")
      ->take_all()
      ->allow_extra_args(false);
  app.add_option("--tolerance", options.tolerance, "Relative tolerance of the targets")
      ->capture_default_str();
  app.add_option("--require", options.requirements, "FIGURE<=VALUE or FIGURE>=VALUE (repeatable)")
      ->take_all()
      ->allow_extra_args(false);
  app.add_option("--set", options.settings,
                 "A fixed input parameter, NAME=VALUE (repeatable), as for crtbeam run")
      ->take_all()
      ->allow_extra_args(false);
  app.add_option("--lens", options.lens,
                 "The lens position in metres when it does not vary (default 0.1)");
  app.add_option("--results", options.resultsPath,
                 "Write the results file of the best design, as crtbeam run writes it");
  app.add_option("--json", options.jsonPath,
                 "Write the problem, the best design, the grid and the refinement history");
  app.add_option("--jobs", options.jobs,
                 "Threads, 1 to 1024 (default: the processors this process may use)");
  app.add_option("--grid", options.grid, "Points per varied parameter on the coarse grid");
  app.footer(
      "Figures: " + figureNames() +
      ".\nExit statuses: 0 a design meets every target and requirement; 2 usage; 4 an output "
      "could not be written;\n5 no feasible design within the bounds (the nearest is shown).");
  if (const auto end = parseCommandLine(app, argc, argv)) return finishCommandLine(*end);

  ProblemTexts texts{options.vary,    options.targets, options.requirements, options.settings,
                     options.minimize, options.maximize, options.lens};
  texts.tolerance = options.tolerance;
  texts.grid = options.grid;
  texts.jobs = options.jobs ? *options.jobs : classic::availableProcessors();
  auto made = makeDesignProblem(texts);
  if (const auto* error = std::get_if<std::string>(&made)) {
    say(*error);
    return kStatusUsage;
  }
  const DesignProblem problem = std::move(std::get<MadeProblem>(made).problem);
  const std::vector<std::string> fixedNames = std::move(std::get<MadeProblem>(made).fixedNames);
  if (physics::findLangmuirRow(problem.base.inputs.RkRa) == 0) {
    say(unknownRkRaMessage(problem.base.inputs.RkRa));
    return kStatusUsage;
  }
  std::vector<files::NamedOutput> outputs;
  if (options.resultsPath) outputs.push_back({"--results", *options.resultsPath});
  if (options.jsonPath) outputs.push_back({"--json", *options.jsonPath});
  if (const auto shared =
          files::sharedOutputMessage(outputs, files::StandardStreams::Compared)) {
    say(*shared);
    return kStatusUsage;
  }
  // A reader that stops early (crtbeam optimize | head) must not end the search before its
  // files are written.
  std::signal(SIGPIPE, SIG_IGN);

  const OptimizationResult result = optimize::optimizeDesign(problem);
  if (!result.notice.empty()) say(result.notice + "; the answer is the best point of the grid");

  int status = result.feasible ? kStatusDone : kStatusNoFeasibleDesign;
  if (!result.best) {
    say(infeasibleMessage(problem, result));
  } else {
    std::ostringstream report;
    printReport(report, problem, result, fixedNames, options.resultsPath);
    errno = 0;
    if (!platform::writeAll(STDOUT_FILENO, report.str()) && errno != EPIPE) {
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
    const std::vector<std::string> arguments = runArguments(problem, design, fixedNames);
    run.lens = arguments[1];
    for (std::size_t k = 3; k < arguments.size(); k += 2) run.settings.push_back(arguments[k]);
    run.resultsPath = *options.resultsPath;
    run.listing = false;
    const int runStatus = runHeadless(run);
    if (runStatus != kStatusDone) status = runStatus;
  }
  if (options.jsonPath) {
    std::string error;
    if (!files::writeWholeFile(*options.jsonPath,
                                  optimizeReportJson(problem, result, fixedNames, options.resultsPath),
                                  error)) {
      say(error);
      status = kStatusOutputFailed;
    }
  }
  return status;
}

}  // namespace crtbeam::driver
