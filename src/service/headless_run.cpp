#include "service/headless_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "engine/figure_texts.hpp"
#include "engine/json.hpp"
#include "engine/models.hpp"
#include "files/results_file.hpp"
#include "files/whole_file.hpp"
#include "graphics/font_files.hpp"
#include "graphics/trajectory_plot.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "reports/trajectory_data.hpp"
#include "service/column_outputs.hpp"
#include "service/design_file.hpp"
#include "service/model_run.hpp"
#include "service/output_checks.hpp"
#include "service/run_messages.hpp"
#include "terminal/console.hpp"

namespace crtbeam::service {

namespace {

// How the run ended, for its summary.
struct RunReport {
  int status = 0;
  std::vector<std::string> outputErrors;  // outputs that could not be written, and why
};

void reportOutputError(RunReport& report, const std::string& error) {
  report.outputErrors.push_back(error);
  say(error);
}

// Why an output of a calculation that did not complete was not written; what was at its path
// stays as it was.
std::string notWrittenMessage(std::string_view what, const std::string& path,
                              const engine::Model& model, const engine::Outcome& outcome) {
  return "no " + std::string(what) + " was written to " + platform::escapeControlCharacters(path) +
         ": " + model.whyNotCompleted(outcome) + "; what was there is left as it was";
}

// The JSON summary of --json (the model's, with how the run ended beside it and the trajectory
// under --trajectory-json); false after saying why when it cannot be written.
bool writeJsonSummary(const HeadlessOptions& options, const engine::Model& model,
                      const engine::Json* modelSummary, const RunReport& report,
                      const engine::Trajectory* trajectory) {
  if (!options.jsonPath || !modelSummary) return true;
  engine::Json summary = *modelSummary;
  summary["outcome"]["status"] = report.status;
  if (!report.outputErrors.empty()) summary["outcome"]["outputErrors"] = report.outputErrors;
  if (options.trajectoryJson && trajectory) {
    summary["trajectory"] = reports::trajectoryJson(*trajectory);
  }
  const std::string text = engine::jsonText(summary, model.precision(), 2) + "\n";
  if (std::string error; !files::writeWholeFile(*options.jsonPath, text, error)) {
    say("the JSON summary: " + error);
    return false;
  }
  if (options.verbose)
    say("JSON summary written to " + platform::escapeControlCharacters(*options.jsonPath));
  return true;
}

// The design file of --save-design, whatever the end of the calculation: the design is what
// the run was given.
void writeDesignFile(const HeadlessOptions& options, const engine::Design& design,
                     RunReport& report) {
  if (!options.saveDesignPath) return;
  if (std::string error; !saveDesign(*options.saveDesignPath, design, error)) {
    reportOutputError(report, "the design: " + error);
  } else if (options.verbose) {
    say("design written to " + platform::escapeControlCharacters(*options.saveDesignPath));
  }
}

// The run of a model that writes a listing as it computes (the classic model): its listing
// (with --listing) and its results file (with --results) written by the model between its
// steps, then its figures with its first estimates, its design warnings on stderr, its plot,
// its column picture and its summary.
int runWithListing(const engine::Model& model, const HeadlessOptions& options,
                   const std::string& lensText, const ColumnOutputsUsage& columnOutputs,
                   bool listingOnStandardError) {
  engine::Design design(model);
  if (const auto error = applySettings(design, options.settings)) {
    say(*error);
    return kStatusUsage;
  }
  double lensPosition = 0;
  if (const auto error = readLensPosition(model, lensText, lensPosition)) {
    say(*error);
    return kStatusUsage;
  }
  if (const auto refused = model.checkDesign(design)) {
    say(*refused);
    return kStatusUsage;
  }
  design.setLens(lensPosition);

  // Past the usage checks every run writes its JSON summary (when asked for), whatever its end.
  RunReport report;
  files::ResultsFile file;
  const std::string resultsPath = options.resultsPath.value_or("");
  if (options.resultsPath && !file.open(resultsPath)) {
    const std::string error = "cannot open the results file " +
                              platform::escapeControlCharacters(resultsPath) + ": " +
                              std::strerror(errno);
    say(error);
    report.status = kStatusOutputFailed;
    report.outputErrors.push_back(error);
    const auto summary = model.summaryNotStarted(design);
    writeJsonSummary(options, model, summary.get(), report, nullptr);
    return kStatusOutputFailed;
  }
  // A results file that cannot be written is said at the end; the other outputs are still
  // written.
  file.keepGoingOnWriteError();
  // A reader that stops early (crtbeam run | head) must not end the calculation before its
  // results file is complete: what it did not read is simply not written.
  std::signal(SIGPIPE, SIG_IGN);
  // The figures and the listing go to standard output, or to stderr when an output takes it;
  // without --listing the console discards the listing's lines.
  const int screen = listingOnStandardError ? STDERR_FILENO : STDOUT_FILENO;
  const bool listed = options.listing || options.verbose;
  terminal::StreamConsole listing(listed ? screen : -1);
  engine::Request request;
  request.trajectory = wantsTrajectory(options);
  request.summary = options.jsonPath.has_value();
  request.picture = options.columnPath.has_value();
  request.plot = options.plotPath.has_value();
  request.listing = &listing;
  request.results = options.resultsPath ? &file : nullptr;
  request.lensText = lensText;
  if (options.verbose) request.note = [](const std::string& what) { say(what); };
  const engine::Evaluation evaluation = model.evaluate(design, request);
  const engine::Outcome& outcome = evaluation.outcome;
  if (options.resultsPath) {
    if (outcome.ok()) file.close();
    // a reader of standard output that has gone (crtbeam run --results - | head) is no error
    const bool readerGone = file.writeError() == EPIPE && resultsPath == "-";
    if (const int error = file.writeError(); error != 0 && !readerGone) {
      reportOutputError(report, "cannot write the results file " +
                                    platform::escapeControlCharacters(resultsPath) + ": " +
                                    std::strerror(error));
    } else if (outcome.ok() && options.verbose) {
      say("results written to " + platform::escapeControlCharacters(resultsPath));
    }
  }
  // The trajectory holds every row computed, also of a calculation that failed.
  const engine::Trajectory* trajectory = evaluation.trajectory.get();
  if (trajectory && !writeTrajectory(options, *trajectory)) {
    report.outputErrors.push_back("the trajectory could not be written");
  }
  if (!outcome.ok()) {
    if (options.columnPath) say("no column picture: " + model.whyNotCompleted(outcome));
    if (evaluation.verdict == engine::Verdict::NoLensPosition) {
      say(outcome.message);
    } else if (listed) {
      // the report follows the listing, as on the program's screen
      platform::writeAll(screen, outcome.report);
    } else {
      const std::string_view report = outcome.report;
      platform::writeAll(STDERR_FILENO, report.substr(report.starts_with('\n') ? 1 : 0));
    }
    report.status = outcome.status;
    if (const int error = listing.writeError()) {
      reportOutputError(report, std::string("cannot write the listing on standard output: ") +
                                    std::strerror(error));
    }
    if (!options.quiet) sayWarnings(model, evaluation);
    if (options.plotPath) say(notWrittenMessage("plot", *options.plotPath, model, outcome));
    writeDesignFile(options, design, report);
    writeJsonSummary(options, model, evaluation.summary.get(), report, trajectory);
    return report.status;
  }
  // The figures, after the listing's empty line when it is shown; the warnings on stderr.
  int figuresError = 0;
  if (!options.quiet) {
    // UTF-8 text of its own (µm), past the console, which speaks code page 866
    listing.flush();
    figuresError = platform::writeAllOrError(
        screen, engine::figureScreen(model, evaluation, evaluation.estimates, options.si));
    if (figuresError == EPIPE) figuresError = 0;
    sayWarnings(model, evaluation);
  }
  if (const int error = listing.writeError()) {
    reportOutputError(report, std::string("cannot write the listing on standard output: ") +
                                  std::strerror(error));
  } else if (figuresError) {
    reportOutputError(report, std::string("cannot write the figures on standard output: ") +
                                  std::strerror(figuresError));
  }
  if (options.plotPath && evaluation.plot) {
    const graphics::PlotFileResult plot =
        graphics::writeTrajectoryPlot(graphics::FontSearch{}, *evaluation.plot, *options.plotPath);
    if (plot.outcome != graphics::PlotFileOutcome::Written) {
      reportOutputError(report, plot.fontSearch.empty()
                                    ? plot.errorText
                                    : plot.errorText + " (" + plot.fontSearch + ")");
    } else if (options.verbose) {
      say("plot written to " + platform::escapeControlCharacters(*options.plotPath));
    }
  }
  if (options.columnPath) {
    if (!writeColumnPicture(design, evaluation, *options.columnPath, columnOutputs.pictureSize)) {
      report.outputErrors.push_back("the column picture could not be written");
    } else if (options.verbose) {
      say("column picture written to " + platform::escapeControlCharacters(*options.columnPath));
    }
  }
  writeDesignFile(options, design, report);
  // The summary comes last, so that its status is the run's.
  report.status = report.outputErrors.empty() ? kStatusDone : kStatusOutputFailed;
  if (!writeJsonSummary(options, model, evaluation.summary.get(), report, trajectory)) {
    return kStatusOutputFailed;
  }
  return report.status;
}

struct RunOutputs {
  ColumnOutputsUsage column;
  bool onStandardOutput = false;  // an output takes standard output: the listing goes to stderr
};

// What the options of the outputs need besides each other, and the outputs themselves; a
// usage error said, or what the run needs to know of them.
std::optional<RunOutputs> checkRunOutputs(HeadlessOptions& options) {
  if (options.pictureSize && !options.columnPath) {
    say(needsMessage("--size", "sets the size of the column picture", "--column FILE"));
    return std::nullopt;
  }
  std::optional<ColumnOutputsUsage> columnOutputs = checkColumnOutputs(options);
  if (!columnOutputs) return std::nullopt;
  bool onStandardOutput = false;
  if (options.checkOutputs) {
    if (const auto error = options.checkOutputs(options, onStandardOutput)) {
      say(*error);
      return std::nullopt;
    }
  }
  return RunOutputs{*columnOutputs, onStandardOutput};
}

}  // namespace

std::optional<int> readRunDesign(HeadlessOptions& options) {
  if (options.quiet && options.verbose) {
    say("--quiet and --verbose say less and more: give one of them");
    return kStatusUsage;
  }
  if (options.designPath) {
    std::vector<std::string> notices;
    if (const auto error = mergeDesignFile(*options.designPath, options.model, options.lens,
                                           options.settings, {}, &notices)) {
      say(*error);
      return kStatusUsage;
    }
    if (!options.quiet) {
      for (const std::string& notice : notices) say(notice);
    }
    options.designPath.reset();
  }
  return std::nullopt;
}

int runHeadless(const HeadlessOptions& given) {
  HeadlessOptions options = given;
  if (const auto status = readRunDesign(options)) return *status;
  const engine::Model* chosen = modelOption(options.model.value_or("classic"));
  if (!chosen) return kStatusUsage;
  const engine::Model& model = *chosen;
  if (!model.writesListing()) return runThroughTheDoor(model, options);
  const std::string lensText =
      options.lens.value_or(engine::numberText(model.precision(), model.defaultLens()));
  const std::optional<RunOutputs> outputs = checkRunOutputs(options);
  if (!outputs) return kStatusUsage;
  return runWithListing(model, options, lensText, outputs->column, outputs->onStandardOutput);
}

}  // namespace crtbeam::service
