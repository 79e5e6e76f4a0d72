#include "driver/optimize_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <tuple>
#include <span>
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
#include "platform/process_end.hpp"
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
  double tolerance = 1e-3;
  double toleranceAbs = 0;
  std::optional<int> jobs;
  int grid = 0;
  bool quiet = false, verbose = false;
};

// What the options need besides each other, and the whole numbers and the tolerance read;
// the message of a usage error.
std::optional<std::string> checkOptimizeOptions(OptimizeOptions& options,
                                                const std::optional<std::string>& tolerance,
                                                const std::optional<std::string>& toleranceAbs,
                                                const std::optional<std::string>& jobs,
                                                const std::optional<std::string>& grid) {
  if (options.quiet && options.verbose) {
    return std::string("--quiet and --verbose say less and more: give one of them");
  }
  if (options.minimize && options.maximize) {
    return std::string("--minimize and --maximize are both objectives: give one of them");
  }
  for (const auto& [name, text, target] :
       {std::tuple{"--tolerance", &tolerance, &options.tolerance},
        std::tuple{"--tolerance-abs", &toleranceAbs, &options.toleranceAbs}}) {
    if (!*text) continue;
    if (options.targets.empty()) {
      return needsMessage(name, "is a tolerance of the targets", "--target FIGURE=VALUE");
    }
    const NumberReading reading = readNumber(**text, engine::Precision::Double);
    if (!reading.ok()) {
      return std::string(name) + " " + quoteTyped(**text) + " " +
             std::string(decimalErrorText(reading.error, engine::Precision::Double));
    }
    *target = reading.value;
  }
  if (jobs) {
    const auto count = readWholeNumber("--jobs", *jobs, 1, kMaxJobs);
    if (const auto* error = std::get_if<std::string>(&count)) return *error;
    options.jobs = static_cast<int>(std::get<long long>(count));
  }
  if (grid) {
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
    json[std::string(figures[k].name)] = engine::figureJson(figures[k], evaluation.figure(k));
  }
  return json;
}

Json evaluationJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json json = Json::object();
  Json values = Json::object();
  for (std::size_t k = 0; k < problem.variables.size(); ++k) {
    values[std::string(problem.variables[k].parameter.name)] = evaluation.values[k];
  }
  json["values"] = values;
  const engine::Outcome& outcome = evaluation.result.outcome;
  Json outcomeJson = {{"status", outcome.status}};
  if (!outcome.ok()) {
    outcomeJson["step"] = std::string(outcome.step);
    if (!outcome.code.empty()) outcomeJson["code"] = std::string(outcome.code);
    if (!outcome.report.empty()) outcomeJson["report"] = outcome.report;
  }
  json["outcome"] = outcomeJson;
  if (outcome.ok()) json["figures"] = figuresJson(problem.model(), evaluation.result);
  Json warnings = Json::array();
  for (const engine::Warning& warning : evaluation.result.warnings.items()) {
    warnings.push_back(reports::warningJson(warning, problem.model()));
  }
  json["warnings"] = warnings;
  json["computed"] = evaluation.computed;
  json["feasible"] = evaluation.feasible;
  if (evaluation.computed && !evaluation.feasible) {
    json["violation"] = engine::roundTo(problem.model().precision(), evaluation.violation);
  }
  return json;
}

Json constraintsJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json list = Json::array();
  const Design design = optimize::designOf(problem, evaluation);
  for (const Constraint& constraint : problem.constraints) {
    const auto state = optimize::judgeConstraint(constraint, design, evaluation.result,
                                                 problem.tolerance, problem.toleranceAbs);
    const engine::Precision precision = problem.model().precision();
    Json entry = {{"constraint", constraint.text()},
                  {"kind", constraint.relation == Relation::Equal ? "target" : "requirement"},
                  {"figure", engine::roundTo(precision, state.figure)},
                  {"reference", engine::roundTo(precision, state.reference)},
                  {"met", state.met}};
    if (constraint.relation == Relation::Equal) {
      entry["tolerance"] = state.absolute ? "absolute" : "relative";
      entry["allowed"] = state.allowed;
    }
    list.push_back(entry);
  }
  return list;
}

// How a grid point ended, in one word: "done", the run-time error's code, or the kind of the
// outcome ("lensRejected").
std::string outcomeWord(const engine::Outcome& outcome) {
  if (outcome.ok()) return "done";
  return std::string(outcome.code.empty() ? outcome.kind : outcome.code);
}

// What a stage is, in the report's count of calculations.
std::string stageText(const optimize::RefinementRun& run, const DesignProblem& problem) {
  if (run.method == "TOMS 748") {
    return "finding the root of " + problem.constraints.front().text() + " (TOMS 748)";
  }
  if (run.method == "Brent") return "in Brent's method";
  if (run.method == "bound") return "beside the bound";
  if (run.method == "plateau") return "finding the edges of the plateau";
  return "in NLopt's " + run.method;
}

// The calculations of each kind of stage, in the order they first ran.
std::vector<std::pair<std::string, std::size_t>> stageCounts(const DesignProblem& problem,
                                                             const OptimizationResult& result) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const auto& run : result.refinements) {
    const std::string text = stageText(run, problem);
    auto at = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& count) { return count.first == text; });
    if (at == counts.end()) at = counts.insert(counts.end(), {text, 0});
    at->second += run.evaluations.size();
  }
  return counts;
}

// "minRadius is the same for lens 0.0758 to 0.14 m"
std::string plateauText(const DesignProblem& problem, const optimize::Plateau& plateau) {
  std::string text = std::string(problem.objective->figure.name) + " is the same for ";
  for (std::size_t r = 0; r < plateau.ranges.size(); ++r) {
    const auto& range = plateau.ranges[r];
    const optimize::Parameter& parameter = problem.variables[range.variable].parameter;
    char span[96];
    std::snprintf(span, sizeof span, "%.3g to %.3g", range.from, range.to);
    text += (r == 0 ? "" : r + 1 == plateau.ranges.size() ? " and " : ", ") +
            std::string(parameter.name) + " " + span +
            (parameter.unit.empty() ? "" : " " + std::string(parameter.unit));
  }
  return text;
}

}  // namespace

std::string optimizeReportOpening(const DesignProblem& problem) {
  Json columns = Json::array();
  for (const auto& variable : problem.variables) {
    columns.push_back(std::string(variable.parameter.name));
  }
  for (const char* column : {"status", "outcome", "computed", "feasible", "violation"}) {
    columns.push_back(column);
  }
  for (const engine::FigureSpec& figure : problem.model().figures()) {
    columns.push_back(std::string(figure.name));
  }
  return "{\n  \"grid\": {\n    \"columns\": " +
         engine::jsonText(columns, problem.model().precision()) + ",\n    \"points\": [";
}

void appendGridRows(std::string& text, const DesignProblem& problem,
                    std::span<const Evaluation> block) {
  const engine::Model& model = problem.model();
  const auto figures = model.figures();
  for (const Evaluation& point : block) {
    Json row = Json::array();
    for (const double value : point.values) row.push_back(value);
    row.push_back(point.result.outcome.status);
    row.push_back(outcomeWord(point.result.outcome));
    row.push_back(point.computed);
    row.push_back(point.feasible);
    if (point.computed && !point.feasible) {
      row.push_back(engine::roundTo(model.precision(), point.violation));
    } else {
      row.push_back(nullptr);
    }
    for (std::size_t k = 0; k < figures.size(); ++k) {
      row.push_back(engine::figureJson(figures[k], point.result.figure(k)));
    }
    text += point.gridIndex == 0 ? "\n      " : ",\n      ";
    text += engine::jsonText(row, model.precision());
  }
}

std::string optimizeReportClosing(const DesignProblem& problem, const OptimizationResult& result,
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
  Json targets = Json::array(), requirements = Json::array();
  for (const Constraint& constraint : problem.constraints) {
    (constraint.relation == Relation::Equal ? targets : requirements).push_back(constraint.text());
  }
  problemJson["targets"] = targets;
  problemJson["requirements"] = requirements;
  if (&model != &engine::defaultModel()) problemJson["model"] = model.name();
  problemJson["tolerance"] = engine::roundTo(precision, problem.tolerance);
  if (problem.toleranceAbs > 0) problemJson["toleranceAbs"] = problem.toleranceAbs;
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
    const auto declarations = model.inputs();
    for (std::size_t k = 0; k < declarations.size(); ++k) {
      Json& value = inputs[std::string(declarations[k].name)];
      value = declarations[k].isChoice() ? Json(engine::inputText(declarations[k], design.value(k)))
                                  : Json(design.value(k));
    }
    bestJson["lens"] = design.lens();
    bestJson["inputs"] = inputs;
    bestJson["constraints"] = constraintsJson(problem, best);
    json["best"] = bestJson;
  } else {
    json["best"] = nullptr;
  }
  if (result.plateau) {
    Json ranges = Json::array();
    for (const auto& range : result.plateau->ranges) {
      ranges.push_back({{"name", std::string(problem.variables[range.variable].parameter.name)},
                        {"from", range.from},
                        {"to", range.to}});
    }
    json["plateau"] = {{"figure", std::string(problem.objective->figure.name)},
                       {"value", result.plateau->value},
                       {"designs", result.plateau->designs},
                       {"ranges", ranges},
                       {"text", plateauText(problem, *result.plateau)}};
  }
  json["calculations"] = result.calculations();
  json["gridCalculations"] = result.gridCount;
  json["refinementCalculations"] = result.calculations() - result.gridCount;
  Json stages = Json::array();
  stages.push_back({{"stage", "grid"}, {"calculations", result.gridCount}});
  for (const auto& [text, count] : stageCounts(problem, result)) {
    stages.push_back({{"stage", text}, {"calculations", count}});
  }
  json["stages"] = stages;
  json["seconds"] = engine::roundTo(precision, result.seconds);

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
    Json entry = {{"start", start}, {"method", run.method}, {"history", history}};
    if (!run.codeName.empty()) entry["result"] = run.codeName;
    if (!run.failure.empty()) entry["failure"] = run.failure;
    refinements.push_back(entry);
  }
  json["refinements"] = refinements;
  // the members after the grid's, at the document's level
  std::string rest = engine::jsonText(json, precision, 2);
  rest.erase(0, rest.find('\n') + 1);
  return "\n    ],\n    \"shape\": " + engine::jsonText(Json(result.gridShape), precision) +
         "\n  },\n" + rest + "\n";
}

std::string optimizeReportJson(const DesignProblem& problem, const OptimizationResult& result,
                               const std::vector<std::string>& fixedNames,
                               const std::optional<std::string>& resultsPath,
                               std::string_view gridRows) {
  return optimizeReportOpening(problem) + std::string(gridRows) +
         optimizeReportClosing(problem, result, fixedNames, resultsPath);
}

namespace {

void printReport(std::ostream& out, const DesignProblem& problem, const OptimizationResult& result,
                 const std::vector<std::string>& fixedNames,
                 const std::optional<std::string>& resultsPath) {
  const engine::Model& model = problem.model();
  const Evaluation& best = result.evaluations[*result.best];
  const Design design = optimize::designOf(problem, best);
  out << (result.feasible ? "The best design within the bounds:\n"
                          : "No design within the bounds meets every target and requirement; "
                            "the nearest:\n");
  out << "  " << commandLine(runArguments(problem, design, fixedNames), resultsPath) << "\n\n";
  out << "Figures:\n";
  for (const optimize::Figure& figure : optimize::numberFigures(model)) {
    char line[96];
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
      const auto state = optimize::judgeConstraint(constraint, design, best.result,
                                                   problem.tolerance, problem.toleranceAbs);
      const std::string unit(constraint.figure.unit);
      const std::string withUnit = unit.empty() ? "" : " " + unit;
      std::string detail = figureText(model, state.figure) + withUnit;
      if (constraint.relation == Relation::Equal) {
        detail += " against " + figureText(model, state.reference) + withUnit + ", off by ";
        if (state.absolute) {
          char amounts[96];
          std::snprintf(amounts, sizeof amounts, "%.3g%s (absolute tolerance %.3g%s)",
                        std::fabs(state.figure - state.reference), withUnit.c_str(),
                        problem.toleranceAbs, withUnit.c_str());
          detail += amounts;
        } else {
          detail += percent(state.excess) + " (relative tolerance " +
                    percent(problem.tolerance) + ")";
        }
      } else if (std::holds_alternative<optimize::Parameter>(constraint.reference.source)) {
        detail += " against " + figureText(model, state.reference) + withUnit;
      }
      char line[64];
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
  if (result.plateau) {
    out << "The objective is flat: " << plateauText(problem, *result.plateau) << " ("
        << result.plateau->designs << " designs computed there; the one shown lies nearest "
        << "its middle)\n";
  }
  std::string shape;
  for (const int points : result.gridShape) {
    shape += (shape.empty() ? "" : " x ") + std::to_string(points);
  }
  char timing[48];
  std::snprintf(timing, sizeof timing, "%.3f s", result.seconds);
  out << "\n" << result.calculations() << " calculations in " << timing << ": " << result.gridCount
      << " on the grid of " << shape;
  for (const auto& [text, count] : stageCounts(problem, result)) {
    out << ", " << count << " " << text;
  }
  out << "\n";
  std::size_t failed = 0;
  for (const auto& reason : result.failures) failed += reason.count;
  if (failed > 0) {
    out << failed << " of them ended in an error, did not converge or found no waist (";
    for (std::size_t r = 0; r < result.failures.size(); ++r) {
      const auto& reason = result.failures[r];
      out << (r ? ", " : "") << reason.count << " "
          << (reason.count == 1 ? reason.what : reason.whats);
    }
    out << ")\n";
  }
  for (const auto& run : result.refinements) {
    if (!run.failure.empty()) {
      out << "The search " << stageText(run, problem) << " failed: " << run.failure << "\n";
    }
  }
}

}  // namespace

namespace {

// The report of --json written as the search goes, so that the grid is never held whole: its
// opening and the grid's rows into the output's temporary file, the rest at the end, put in
// place only when complete.
class JsonReport {
 public:
  explicit JsonReport(const std::string& path) : path_(path), file_(path) {
    if (file_.ok()) fd_ = ::open(file_.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0 && file_.ok()) error_ = errno;
  }
  ~JsonReport() {
    if (fd_ >= 0) ::close(fd_);
  }
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  void write(std::string_view text) {
    if (fd_ >= 0 && error_ == 0) error_ = platform::writeAllOrError(fd_, text);
  }
  // The report complete and in place; false with the reason in message.
  bool finish(std::string& message) {
    if (!file_.ok()) {
      message = file_.error();
      return false;
    }
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (error_ != 0) {
      message = "cannot write " + platform::escapeControlCharacters(path_) + ": " +
                std::strerror(error_);
      return false;
    }
    return file_.commit(message);
  }

 private:
  std::string path_;
  files::WholeFileOutput file_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

int optimizeCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
  OptimizeOptions options;
  CommandLine command(commands::kOptimize);
  command.add("--model", options.model);
  command.add("--design", options.designPath);
  command.add("--vary", options.vary);
  command.add("--minimize", options.minimize);
  command.add("--maximize", options.maximize);
  command.add("--target", options.targets);
  std::optional<std::string> tolerance, toleranceAbs, jobs, grid;
  command.add("--tolerance", tolerance);
  command.add("--tolerance-abs", toleranceAbs);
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
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);
  if (const auto error = checkOptimizeOptions(options, tolerance, toleranceAbs, jobs, grid)) {
    say(*error);
    return kStatusUsage;
  }

  const std::vector<std::string> typedSettings = settingNames(options.settings);
  if (options.designPath) {
    if (const auto error = mergeDesignFile(*options.designPath, options.model, options.lens,
                                           options.settings, options.vary)) {
      say(*error);
      return kStatusUsage;
    }
  }
  const engine::Model* chosen = modelOption(options.model.value_or("classic"));
  if (!chosen) return kStatusUsage;
  const engine::Model& model = *chosen;
  ProblemTexts texts{options.vary,     options.targets,  options.requirements, options.settings,
                     options.minimize, options.maximize, options.lens};
  texts.tolerance = options.tolerance;
  texts.toleranceAbs = options.toleranceAbs;
  texts.grid = options.grid;
  texts.jobs = options.jobs ? *options.jobs : platform::availableProcessors();
  auto made = makeDesignProblem(model, texts);
  if (const auto* error = std::get_if<std::string>(&made)) {
    say(*error);
    return kStatusUsage;
  }
  const DesignProblem problem = std::move(std::get<MadeProblem>(made).problem);
  std::vector<std::string> fixedNames = std::move(std::get<MadeProblem>(made).fixedNames);
  // The command line of the best design names the inputs a design file set only where they
  // differ from their start values.
  std::erase_if(fixedNames, [&](const std::string& name) {
    const auto input = engine::findInput(model, name);
    const bool typed = std::find(typedSettings.begin(), typedSettings.end(), name) != typedSettings.end();
    return input && !typed &&
           problem.base.value(*input) == engine::roundTo(model.inputs()[*input].precision,
                                                         model.inputs()[*input].start);
  });
  const CommandOutput outputs[] = {
      {"--results", &options.resultsPath, OutputKind::Results},
      {"--json", &options.jsonPath, OutputKind::Json},
      {"--save-design", &options.saveDesignPath, OutputKind::DesignFile},
  };
  if (const auto error = checkCommandOutputs(outputs)) {
    say(*error);
    return kStatusUsage;
  }
  // an output on standard output sends the report to stderr
  const int reportDescriptor = anyOnStandardOutput(outputs) ? STDERR_FILENO : STDOUT_FILENO;
  // A reader that stops early (crtbeam optimize | head) must not end the search before its
  // files are written.
  std::signal(SIGPIPE, SIG_IGN);

  // The grid's points are written out as they are computed, never held whole.
  std::optional<JsonReport> json;
  if (options.jsonPath) {
    json.emplace(*options.jsonPath);
    json->write(optimizeReportOpening(problem));
  }
  std::string rows;
  const optimize::GridSink sink = [&](std::span<const Evaluation> block) {
    rows.clear();
    appendGridRows(rows, problem, block);
    json->write(rows);
  };
  const OptimizationResult result =
      optimize::optimizeDesign(problem, json ? sink : optimize::GridSink{});
  if (!result.notice.empty() && !options.quiet) {
    say(result.notice + "; the answer is the best point of the grid");
  }
  int status = result.feasible ? kStatusDone : kStatusNoFeasibleDesign;
  if (!result.best) {
    say(infeasibleMessage(problem, result));
  } else {
    std::ostringstream report;
    printReport(report, problem, result, fixedNames, options.resultsPath);
    const int error = platform::writeAllOrError(reportDescriptor, report.str());
    // a reader that has gone is no failure; a full disk is
    if (error != 0 && error != EPIPE) {
      say(std::string("cannot write the report on standard output: ") + std::strerror(error));
      status = kStatusOutputFailed;
    }
    if (!result.feasible) say(infeasibleMessage(problem, result));
  }
  for (const auto& run : result.refinements) {
    if (run.failure.empty()) continue;
    say("the search " + stageText(run, problem) + " failed: " + run.failure +
        "; the answer is the best design computed");
    if (status == kStatusDone) status = kStatusSearchFailed;
  }

  if (json) {
    json->write(optimizeReportClosing(problem, result, fixedNames, options.resultsPath));
    std::string error;
    if (!json->finish(error)) {
      say(error);
      status = kStatusOutputFailed;
    } else if (options.verbose) {
      say("JSON written to " + platform::escapeControlCharacters(*options.jsonPath));
    }
  }
  if (options.resultsPath && result.best) {
    // The results file through the headless run itself, so that it is the one `crtbeam run`
    // writes for the design.
    const Design design = optimize::designOf(problem, result.evaluations[*result.best]);
    HeadlessOptions run;
    run.model = std::string(model.name());
    run.lens = engine::numberText(model.precision(), design.lens());
    const auto inputs = model.inputs();
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      run.settings.push_back(std::string(inputs[k].name) + "=" +
                             engine::inputText(inputs[k], design.value(k)));
    }
    run.resultsPath = *options.resultsPath;
    run.listing = false;
    run.quiet = true;
    const int runStatus = runHeadless(run);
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
  return status;
}

}  // namespace crtbeam::driver
