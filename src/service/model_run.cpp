/*
 * Runs one design of a model from its options to an exit status. Refused options return
 * kStatusUsage before the design is evaluated; then evaluateDesign runs once and the outputs are
 * made from its result in a fixed order. A failed output is added to outputErrors and the run goes
 * on, so one bad path does not cost the other files. The JSON summary comes last because it
 * reports the final status and those errors.
 */
#include "service/model_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/figure_texts.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "reports/json_value.hpp"
#include "reports/trajectory_data.hpp"
#include "service/column_outputs.hpp"
#include "service/output_checks.hpp"
#include "service/design_file.hpp"
#include "service/evaluation.hpp"
#include "service/run_messages.hpp"

namespace crtbeam::service {

namespace {

// Says the reason on failure, so a caller only has to record that the output is missing.
bool writeFile(const std::string& path, const std::string& contents, const std::string& what) {
  if (std::string error; !files::writeWholeFile(path, contents, error)) {
    say(what + ": " + error);
    return false;
  }
  return true;
}

}  // namespace

int runThroughTheDoor(const engine::Model& model, const HeadlessOptions& options) {
  const std::string modelText = "--model " + std::string(model.name());
  const bool drawn = model.hasColumnPicture();
  if (options.plotPath) {
    say("--plot draws the classic model's trajectory plot; " + modelText + " has none" +
        (drawn ? " (--column draws its column)" : ""));
    return kStatusUsage;
  }
  if (options.listing) {
    say("--listing prints the listing of the classic model's first pass; " + modelText +
        " writes none");
    return kStatusUsage;
  }
  if (options.columnPath && !drawn) {
    say("--column draws the column of the classic and the physical model; " + modelText +
        " has none");
    return kStatusUsage;
  }
  const std::optional<ColumnOutputsUsage> columnOutputs = checkColumnOutputs(options);
  if (!columnOutputs) return kStatusUsage;
  engine::Design design(model);
  if (const auto error = applySettings(design, options.settings)) {
    say(*error);
    return kStatusUsage;
  }
  // The default lens position is turned into text and read back, so it takes the same path as a
  // typed one.
  const std::string lensText =
      options.lens.value_or(engine::numberText(model.precision(), model.defaultLens()));
  double lens = 0;
  if (const auto error = readLensPosition(model, lensText, lens)) {
    say(*error);
    return kStatusUsage;
  }
  design.setLens(lens);
  // Checks the design as a whole, so it has to follow both the settings and the lens.
  if (const auto refused = model.checkDesign(design)) {
    say(*refused);
    return kStatusUsage;
  }
  if (options.pictureSize && !options.columnPath) {
    say(needsMessage("--size", "sets the size of the column picture", "--column FILE"));
    return kStatusUsage;
  }
  // The report of --results is plain text of its own, named as any file.
  HeadlessOptions named = options;
  // checkOutputs may rewrite paths, so it works on the copy: named says where to write, while
  // options keeps the names as typed.
  bool onStandardOutput = false;
  if (named.checkOutputs) {
    if (const auto error = named.checkOutputs(named, onStandardOutput)) {
      say(*error);
      return kStatusUsage;
    }
  }
  // an output on standard output sends the figures to stderr
  const int screen = onStandardOutput ? STDERR_FILENO : STDOUT_FILENO;
  // Without this, a reader that closes the pipe early, such as head, would end the process before
  // the remaining files are written. Such writes now fail with EPIPE instead. The setting holds
  // for the whole process.
  std::signal(SIGPIPE, SIG_IGN);

  // Each part is requested only if an option needs it; the trajectory serves both the CSV file and
  // the JSON summary.
  const engine::Evaluation evaluation = evaluateDesign(
      design, {.summary = options.jsonPath.has_value(),
               .trajectory = options.trajectoryPath || options.trajectoryJson,
               .resultsFile = named.resultsPath.has_value(),
               .picture = options.columnPath.has_value()});
  const engine::Outcome& outcome = evaluation.outcome;
  int status = outcome.status;
  std::vector<std::string> outputErrors;
  if (outcome.ok() && !options.quiet) {
    const std::string figures = engine::figureScreen(model, evaluation, {}, options.si);
    // EPIPE means that the reader has left, which does not count as a failed output; any other
    // error is recorded.
    if (const int error = platform::writeAllOrError(screen, figures); error != 0 && error != EPIPE) {
      outputErrors.push_back("cannot write the figures on standard output");
    }
  } else if (!outcome.ok()) {
    if (!outcome.report.empty()) platform::writeAll(STDERR_FILENO, outcome.report);
    if (!outcome.message.empty()) say(outcome.message);
  }
  if (!options.quiet) sayWarnings(model, evaluation);
  if (named.trajectoryPath && evaluation.trajectory &&
      !writeFile(*named.trajectoryPath, reports::trajectoryCsv(*evaluation.trajectory),
                 "the trajectory")) {
    outputErrors.push_back("the trajectory could not be written");
  }
  // The results, like the design file below, are written even when the calculation failed; the
  // figures and the column picture need a good outcome.
  if (named.resultsPath) {
    if (!writeFile(*named.resultsPath, resultsFileOf(design, evaluation).bytes, "the results")) {
      outputErrors.push_back("the results could not be written");
    } else if (options.verbose) {
      say("results written to " + platform::escapeControlCharacters(*options.resultsPath));
    }
  }
  if (options.columnPath) {
    if (!outcome.ok()) {
      say("no column picture: the design could not be computed");
    } else if (!writeColumnPicture(design, evaluation, *named.columnPath,
                                   columnOutputs->pictureSize)) {
      outputErrors.push_back("the column picture could not be written");
    } else if (options.verbose) {
      say("column picture written to " + platform::escapeControlCharacters(*options.columnPath));
    }
  }
  if (named.saveDesignPath) {
    if (std::string error; !saveDesign(*named.saveDesignPath, design, error)) {
      say("the design: " + error);
      outputErrors.push_back("the design: " + error);
    } else if (options.verbose) {
      say("design written to " + platform::escapeControlCharacters(*named.saveDesignPath));
    }
  }
  // A failed calculation keeps its own status; a failed output replaces only a good one. This has
  // to come before the summary, which stores status.
  if (outcome.ok() && !outputErrors.empty()) status = kStatusOutputFailed;
  if (options.jsonPath && evaluation.summary) {
    // The evaluation is const, so the run's status, errors and trajectory go into a copy.
    engine::Json summary = *evaluation.summary;
    summary["outcome"]["status"] = status;
    if (!outputErrors.empty()) summary["outcome"]["outputErrors"] = outputErrors;
    if (options.trajectoryJson && evaluation.trajectory) {
      summary["trajectory"] = reports::trajectoryJson(*evaluation.trajectory);
    }
    // This failure can no longer be noted in the summary itself, so it decides the exit status,
    // even over that of a failed calculation.
    if (!writeFile(*named.jsonPath, engine::jsonText(summary, model.precision(), 2) + "\n",
                   "the JSON summary")) {
      return kStatusOutputFailed;
    }
    if (options.verbose) {
      say("JSON summary written to " + platform::escapeControlCharacters(*options.jsonPath));
    }
  }
  return status;
}

}  // namespace crtbeam::service
