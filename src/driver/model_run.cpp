/*
 * Carries one run of a model from its options to the exit status: it checks the options, evaluates
 * the design once and writes what was asked for. Everything that can be refused as wrong usage is
 * checked before the evaluation, so a refused run leaves no output behind. After that, a failed
 * output is noted in outputErrors and the remaining ones are still tried. The JSON summary goes
 * last because it records those errors and the final status.
 */
#include "driver/model_run.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/column_outputs.hpp"
#include "driver/figure_texts.hpp"
#include "driver/run_messages.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "reports/json_value.hpp"
#include "reports/trajectory_data.hpp"

namespace crtbeam::driver {

namespace {

// Reports the reason for a failure itself; callers just note that the output is missing.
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
  const bool drawn = hasColumnPicture(model);
  if (options.plotPath) {
    say("--plot draws the classic model's trajectory plot; " + modelText + " has none" +
        (drawn ? " (--column draws its column)" : ""));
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
  const NumberReading lens = readNumber(options.lens, model.precision());
  if (!lens.ok()) {
    say("the lens position " + quoteTyped(options.lens) + " " +
        std::string(decimalErrorText(lens.error, model.precision())));
    return kStatusUsage;
  }
  // The lens goes in before checkDesign, so the model judges the settings and the lens together.
  design.setLens(lens.value);
  if (const auto refused = model.checkDesign(design)) {
    say(*refused);
    return kStatusUsage;
  }
  std::vector<files::NamedOutput> outputs;
  // There is no default path here: without --results no results file is written, and none takes
  // part in the comparison.
  if (options.resultsPath) outputs.push_back({"--results", *options.resultsPath});
  if (options.jsonPath) outputs.push_back({"--json", *options.jsonPath});
  if (options.trajectoryPath) outputs.push_back({"--trajectory", *options.trajectoryPath});
  if (options.columnPath) outputs.push_back({"--column", *options.columnPath});
  if (const auto shared = files::sharedOutputMessage(outputs, files::StandardStreams::Compared)) {
    say(*shared);
    return kStatusUsage;
  }
  // With the signal ignored, a closed pipe on standard output makes the write fail instead of
  // ending the process, so the files further down still get written. The setting holds for the
  // whole process and is not undone here.
  std::signal(SIGPIPE, SIG_IGN);

  // The column picture is drawn from the evaluation, so it needs the trajectory computed even when
  // no trajectory output was asked for.
  const bool trajectory = options.trajectoryPath || options.trajectoryJson || options.columnPath;
  const engine::Evaluation evaluation =
      model.evaluate(design, {trajectory, options.jsonPath.has_value()});
  const engine::Outcome& outcome = evaluation.outcome;
  int status = outcome.status;
  std::vector<std::string> outputErrors;
  if (outcome.ok()) {
    std::string figures = figureLines(model, evaluation);
    if (const std::string budget = spotBudgetLines(model, evaluation); !budget.empty()) {
      figures += "\n" + budget;
    }
    if (!platform::writeAll(STDOUT_FILENO, figures)) {
      outputErrors.push_back("cannot write the figures on standard output");
    }
  } else {
    if (!outcome.report.empty()) platform::writeAll(STDOUT_FILENO, outcome.report);
    if (!outcome.message.empty()) say(outcome.message);
  }
  for (const engine::Warning& warning : evaluation.warnings.items()) {
    say(model.describeWarning(warning));
  }
  // Not tied to outcome.ok(): a calculation that failed still has its trajectory written if the
  // evaluation holds one.
  if (options.trajectoryPath && evaluation.trajectory &&
      !writeFile(*options.trajectoryPath, reports::trajectoryCsv(*evaluation.trajectory),
                 "the trajectory")) {
    outputErrors.push_back("the trajectory could not be written");
  }
  if (options.resultsPath) {
    if (!writeFile(*options.resultsPath, plainReport(design, evaluation), "the results")) {
      outputErrors.push_back("the results could not be written");
    } else if (options.verbose) {
      say("results written to " + platform::escapeControlCharacters(*options.resultsPath));
    }
  }
  if (options.columnPath) {
    // A picture skipped for this reason is announced but is no output error, since the outcome
    // already tells of the failure.
    if (!outcome.ok()) {
      say("no column picture: the design could not be computed");
    } else if (!writeColumnPicture(design, evaluation, *options.columnPath,
                                   columnOutputs->pictureSize)) {
      outputErrors.push_back("the column picture could not be written");
    } else if (options.verbose) {
      say("column picture written to " + platform::escapeControlCharacters(*options.columnPath));
    }
  }
  // An output error changes the status of a completed calculation alone: with an unwritable
  // trajectory it ends with 4 instead of its own status. A failed calculation keeps its status,
  // and the errors still reach the summary.
  if (outcome.ok() && !outputErrors.empty()) status = kStatusOutputFailed;
  if (options.jsonPath && evaluation.summary) {
    // The evaluation is const, so the status and output errors, known only now, go into a copy.
    engine::Json summary = *evaluation.summary;
    summary["outcome"]["status"] = status;
    if (!outputErrors.empty()) summary["outcome"]["outputErrors"] = outputErrors;
    if (options.trajectoryJson && evaluation.trajectory) {
      summary["trajectory"] = reports::trajectoryJson(*evaluation.trajectory);
    }
    if (!writeFile(*options.jsonPath, engine::jsonText(summary, model.precision(), 2) + "\n",
                   "the JSON summary")) {
      // The summary cannot record its own failure, so the exit status does, and here it replaces
      // even the status of a failed calculation.
      return kStatusOutputFailed;
    }
    if (options.verbose) {
      say("JSON summary written to " + platform::escapeControlCharacters(*options.jsonPath));
    }
  }
  return status;
}

}  // namespace crtbeam::driver
