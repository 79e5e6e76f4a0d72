/*
 * Runs a design search from the command line: options are parsed and checked, a design file is
 * merged in, and the resulting texts become a DesignProblem for the optimizer. With --json, grid
 * rows stream to a temporary file during the search, and the rest of that report follows
 * afterwards. The text report, the results file and the saved design come after the search and
 * need a best design. Usage errors return before the search starts; later failures are only
 * recorded in the status, so the remaining outputs are still attempted.
 */
#include "commands/command_outputs.hpp"
#include "commands/optimize_command.hpp"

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

#include "commands/command_line_parser.hpp"
#include "commands/command_options.hpp"
#include "engine/models.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "optimize/optimizer.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/process_end.hpp"
#include "platform/work_pool.hpp"
#include "reports/json_value.hpp"
#include "service/design_file.hpp"
#include "service/design_texts.hpp"
#include "service/exit_status.hpp"
#include "service/headless_run.hpp"
#include "service/input_settings.hpp"
#include "service/output_checks.hpp"
#include "service/run_messages.hpp"
#include "service/search_report.hpp"

namespace crtbeam::commands {

namespace {

using optimize::Design;
using optimize::DesignProblem;
using optimize::Evaluation;
using optimize::OptimizationResult;

// The parser fills the text fields; checkOptimizeOptions fills tolerance, toleranceAbs, jobs and
// grid from texts kept outside this struct. A grid of 0 means --grid was not given, and empty jobs
// means the number of available processors is used.
struct OptimizeOptions {
  std::optional<std::string> model, designPath;
  std::vector<std::string> vary, targets, requirements, settings;
  std::optional<std::string> minimize, maximize, lens, resultsPath, jsonPath, saveDesignPath;
  double tolerance = 1e-3;
  double toleranceAbs = 0;
  std::optional<int> jobs;
  int grid = 0;
  bool quiet = false, verbose = false, si = false;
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
  // Each row pairs an option's text with the field it sets, so both tolerances go through the same
  // checks. An option not given is skipped and its default stays, 1e-3 or 0. With --tolerance 0.01
  // and no --target the loop returns a message before reading the number.
  for (const auto& [name, text, target] :
       {std::tuple{"--tolerance", &tolerance, &options.tolerance},
        std::tuple{"--tolerance-abs", &toleranceAbs, &options.toleranceAbs}}) {
    if (!*text) continue;
    if (options.targets.empty()) {
      return service::needsMessage(name, "is a tolerance of the targets", "--target FIGURE=VALUE");
    }
    // Read in double precision whatever the model, which is not chosen yet: a design file merged
    // later may still name it.
    const service::NumberReading reading = service::readNumber(**text, engine::Precision::Double);
    if (!reading.ok()) {
      return std::string(name) + " " + service::quoteTyped(**text) + " " +
             std::string(service::decimalErrorText(reading.error, engine::Precision::Double));
    }
    *target = reading.value;
  }
  if (jobs) {
    const auto count = service::readWholeNumber("--jobs", *jobs, 1, kMaxJobs);
    if (const auto* error = std::get_if<std::string>(&count)) return *error;
    options.jobs = static_cast<int>(std::get<long long>(count));
  }
  if (grid) {
    // The lower bound of 2 keeps 0 free to mean not given: --grid 1 is refused, --grid 2 accepted.
    // The upper bound makes the cast to int lossless.
    const auto count = service::readWholeNumber("--grid", *grid, 2, 1'000'000);
    if (const auto* error = std::get_if<std::string>(&count)) return *error;
    options.grid = static_cast<int>(std::get<long long>(count));
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The report of --json written as the search goes, so that the grid is never held whole: its
// opening and the grid's rows into the output's temporary file, the rest at the end, put in
// place only when complete.
class JsonReport {
 public:
  // Opens its own descriptor on the temporary file that file_ has made. Nothing is reported here:
  // if file_ failed, fd_ stays -1 and finish gives file_'s message; if only the open failed, errno
  // is kept in error_ for finish.
  explicit JsonReport(const std::string& path) : path_(path), file_(path) {
    if (file_.ok()) fd_ = ::open(file_.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0 && file_.ok()) error_ = errno;
  }
  // Closes the descriptor when the report is abandoned before finish, for example by an exception;
  // after finish fd_ is -1 and nothing is closed twice.
  ~JsonReport() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  // After the first error later writes do nothing, so error_ keeps the original cause and callers
  // can go on writing without checking.
  void write(std::string_view text) {
    if (fd_ >= 0 && error_ == 0) error_ = platform::writeAllOrError(fd_, text);
  }
  // The report complete and in place; false with the reason in message.
  bool finish(std::string& message) {
    if (!file_.ok()) {
      message = file_.error();
      return false;
    }
    // The close comes before commit because it can still report a failed write, and a file with
    // such an error must not be put in place. It runs even when error_ is already set, but then
    // its own error does not replace the earlier one.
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
  // Kept as text so that checkOptimizeOptions can tell an option not given from one given its
  // default value, and can quote what was typed.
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
  command.addFlag("--si", options.si);
  command.addFlag("--quiet", options.quiet);
  command.addFlag("--verbose", options.verbose);
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);
  if (const auto error = checkOptimizeOptions(options, tolerance, toleranceAbs, jobs, grid)) {
    service::say(*error);
    return service::kStatusUsage;
  }

  // Taken before the design file is merged into options.settings; afterwards typed settings could
  // not be told from those of the file.
  const std::vector<std::string> typedSettings = service::settingNames(options.settings);
  if (options.designPath) {
    std::vector<std::string> notices;
    // The merge works on the same fields the parser filled, so the code below does not care where
    // a value came from. Notices are dropped under --quiet, errors are not.
    if (const auto error = service::mergeDesignFile(*options.designPath, options.model, options.lens,
                                                    options.settings, options.vary, &notices)) {
      service::say(*error);
      return service::kStatusUsage;
    }
    if (!options.quiet) {
      for (const std::string& notice : notices) service::say(notice);
    }
  }
  // Chosen after the merge, so that classic applies only when neither the command line nor the
  // design file names a model.
  const engine::Model* chosen = service::modelOption(options.model.value_or("classic"));
  if (!chosen) return service::kStatusUsage;
  const engine::Model& model = *chosen;
  service::ProblemTexts texts{options.vary,     options.targets,  options.requirements, options.settings,
                     options.minimize, options.maximize, options.lens};
  texts.tolerance = options.tolerance;
  texts.toleranceAbs = options.toleranceAbs;
  texts.grid = options.grid;
  texts.jobs = options.jobs ? *options.jobs : platform::availableProcessors();
  auto made = service::makeDesignProblem(model, texts);
  if (const auto* error = std::get_if<std::string>(&made)) {
    service::say(*error);
    return service::kStatusUsage;
  }
  // The two moves take different members of the same MadeProblem, so the second get still finds
  // fixedNames intact.
  const DesignProblem problem = std::move(std::get<service::MadeProblem>(made).problem);
  std::vector<std::string> fixedNames = std::move(std::get<service::MadeProblem>(made).fixedNames);
  // The command line of the best design names the inputs a design file set only where they
  // differ from their start values.
  std::erase_if(fixedNames, [&](const std::string& name) {
    // A name is dropped only if it is a known input, was not typed, and its value equals the start
    // value rounded to the input's precision. The rounding matters for a start such as 0.1, which
    // has no exact binary form: unrounded, it could differ from the stored value of the same
    // input.
    const auto input = engine::findInput(model, name);
    const bool typed = std::find(typedSettings.begin(), typedSettings.end(), name) != typedSettings.end();
    return input && !typed &&
           problem.base.value(*input) == engine::roundTo(model.inputs()[*input].precision,
                                                         model.inputs()[*input].start);
  });
  // Checked before the search, so that a refused path costs no computing. The flag also decides
  // where the text report goes, which keeps it out of data sent to standard output.
  bool onStandardOutput = false;
  if (const auto error = checkOutputs(kOptimize,
                                      {{"--results", &options.resultsPath},
                                       {"--json", &options.jsonPath},
                                       {"--save-design", &options.saveDesignPath}},
                                      &onStandardOutput)) {
    service::say(*error);
    return service::kStatusUsage;
  }
  // an output on standard output sends the report to stderr
  const int reportDescriptor = onStandardOutput ? STDERR_FILENO : STDOUT_FILENO;
  // A reader that stops early (crtbeam optimize | head) must not end the search before its
  // files are written.
  std::signal(SIGPIPE, SIG_IGN);

  // The grid's points are written out as they are computed, never held whole.
  std::optional<JsonReport> json;
  // The opening must be in the file before the search starts, since the sink appends rows directly
  // after it.
  if (options.jsonPath) {
    json.emplace(*options.jsonPath);
    json->write(service::optimizeReportOpening(problem));
  }
  std::string rows;
  // The one buffer is cleared and reused for each block, so calls must not overlap. The sink
  // dereferences json and is therefore passed on only when json is set; otherwise the optimizer
  // gets an empty GridSink.
  const optimize::GridSink sink = [&](std::span<const Evaluation> block) {
    rows.clear();
    service::appendGridRows(rows, problem, block);
    json->write(rows);
  };
  const OptimizationResult result =
      optimize::optimizeDesign(problem, json ? sink : optimize::GridSink{});
  if (!result.notice.empty() && !options.quiet) {
    service::say(result.notice + "; the answer is the best point of the grid");
  }
  // Later steps change this status only on a failure. A search can have a best design that is not
  // feasible: it is still reported and written to the files, with this status kept.
  int status = result.feasible ? service::kStatusDone : service::kStatusNoFeasibleDesign;
  if (!result.best) {
    service::say(service::infeasibleMessage(problem, result));
  } else {
    // Built in memory first, so that one call writes it to the descriptor and returns the error
    // number tested below.
    std::ostringstream report;
    service::printSearchReport(report, problem, result, fixedNames, options.resultsPath, options.si);
    const int error = platform::writeAllOrError(reportDescriptor, report.str());
    // a reader that has gone is no failure; a full disk is
    if (error != 0 && error != EPIPE) {
      service::say(std::string("cannot write the report on standard output: ") + std::strerror(error));
      status = service::kStatusOutputFailed;
    }
    if (!result.feasible) service::say(service::infeasibleMessage(problem, result));
  }
  // A failed refinement does not discard the answer. It changes the status only from done, so a
  // search without a feasible design, or a report that could not be written, keeps its own status.
  for (const auto& run : result.refinements) {
    if (run.failure.empty()) continue;
    service::say("the search " + service::stageText(run, problem) + " failed: " + run.failure +
        "; the answer is the best design computed");
    if (status == service::kStatusDone) status = service::kStatusSearchFailed;
  }

  // The closing is written even without a best design, so the JSON is complete in that case too. A
  // failure here replaces whatever status stood before.
  if (json) {
    json->write(service::optimizeReportClosing(problem, result, fixedNames, options.resultsPath));
    std::string error;
    if (!json->finish(error)) {
      service::say(error);
      status = service::kStatusOutputFailed;
    } else if (options.verbose) {
      service::say("JSON written to " + platform::escapeControlCharacters(*options.jsonPath));
    }
  }
  if (options.resultsPath && result.best) {
    // The results file through the headless run itself, so that it is the one `crtbeam run`
    // writes for the design.
    const Design design = optimize::designOf(problem, result.evaluations[*result.best]);
    // The design is turned back into option texts, with every input of the model given as
    // name=value, so the run does not depend on start values. Listing is off and quiet is on
    // because the search report has already been printed.
    service::HeadlessOptions run;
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
    const int runStatus = service::runHeadless(run);
    // Only a failed run replaces the status; a successful one must not hide an earlier failure of
    // the search or of another output.
    if (runStatus != service::kStatusDone) status = runStatus;
    if (runStatus == service::kStatusDone && options.verbose) {
      service::say("results written to " + platform::escapeControlCharacters(*options.resultsPath));
    }
  } else if (options.resultsPath) {
    service::say("no results file was written to " + platform::escapeControlCharacters(*options.resultsPath) +
        ": no design was computed; what was there is left as it was");
  }
  if (options.saveDesignPath && result.best) {
    const Design design = optimize::designOf(problem, result.evaluations[*result.best]);
    // The error declared in the condition lives through the whole if, which lets the message use
    // it. A failure here comes last and so decides the exit status, even over a failed results
    // file.
    if (std::string error; !service::saveDesign(*options.saveDesignPath, design, error)) {
      service::say("the design: " + error);
      status = service::kStatusOutputFailed;
    } else if (options.verbose) {
      service::say("design written to " + platform::escapeControlCharacters(*options.saveDesignPath));
    }
  } else if (options.saveDesignPath) {
    service::say("no design was written to " + platform::escapeControlCharacters(*options.saveDesignPath) +
        ": no design was computed; what was there is left as it was");
  }
  return status;
}

}  // namespace crtbeam::commands
