#include "driver/headless_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <variant>

#include "driver/both_models.hpp"
#include "driver/column_outputs.hpp"
#include "driver/json_summary.hpp"
#include "driver/model_run.hpp"
#include "driver/pipeline.hpp"
#include "driver/run_messages.hpp"
#include "engine/classic_model.hpp"
#include "engine/models.hpp"
#include "files/output_paths.hpp"
#include "files/results_file.hpp"
#include "files/whole_file.hpp"
#include "graphics/font_files.hpp"
#include "graphics/plot_module_loader.hpp"
#include "graphics/trajectory_plot.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/float_text.hpp"
#include "terminal/console.hpp"

namespace crtbeam::driver {

namespace {

using platform::shortestText;

void reportPass(const char* pass, const PassFigures& figures) {
  say(std::string(pass) + ": rows up to " + std::to_string(figures.lastRow) + ", last Z = " +
      shortestText(figures.lastZ) + " m, " + std::to_string(figures.derivativeEvaluations) +
      " derivative evaluations, halving count " + std::to_string(figures.halvings) + ", " +
      std::to_string(figures.listedRows) + " rows listed");
}

// The end of a calculation that did not complete: the run-time error report on standard
// output after everything written before it, or the rejected lens on stderr; the status.
int endWithOutcome(const classic::Outcome& outcome, const CalculationState& state,
                   const HeadlessOptions& options, float lensPosition, RunReport& report) {
  if (outcome.kind == classic::OutcomeKind::LensRejected) {
    report.message = classic::lensRejectedMessage(state.table, options.lens, lensPosition);
    say(report.message);
    return kStatusLensRejected;
  }
  platform::writeAll(STDOUT_FILENO, outcome.report());
  return outcome.status;
}

// The design warnings on stderr. A steep slope only with --verbose: the start values of the
// form already leave the gun at 0.25 rad, so it would stand beside nearly every run.
void reportWarnings(const CalculationState& state, bool verbose) {
  for (const classic::Warning& warning : state.warnings.items()) {
    if (warning.kind == classic::WarningKind::SteepSlope && !verbose) continue;
    say(classic::describeWarning(warning));
  }
}

// Why an output of a calculation that did not complete was not written; what was at its path
// stays as it was.
std::string notWrittenMessage(std::string_view what, const std::string& path,
                              const classic::Outcome& outcome) {
  return "no " + std::string(what) + " was written to " + platform::escapeControlCharacters(path) +
         ": " + whyNotCompleted(outcome) + "; what was there is left as it was";
}

// The JSON summary of --json; false after saying why when it cannot be written.
bool writeJsonSummary(const HeadlessOptions& options, const CalculationState& state,
                      const RunReport& report, const std::optional<engine::Trajectory>& trajectory) {
  if (!options.jsonPath) return true;
  const std::string summary = jsonSummary(
      state, report, options.trajectoryJson && trajectory ? &*trajectory : nullptr);
  if (std::string error; !files::writeWholeFile(*options.jsonPath, summary, error)) {
    say("the JSON summary: " + error);
    return false;
  }
  if (options.verbose)
    say("JSON summary written to " + platform::escapeControlCharacters(*options.jsonPath));
  return true;
}

std::optional<std::string> sharedOutputMessage(const HeadlessOptions& options,
                                               const std::string& resultsPath) {
  std::vector<files::NamedOutput> outputs{{"--results", resultsPath}};
  if (options.jsonPath) outputs.push_back({"--json", *options.jsonPath});
  if (options.plotPath) outputs.push_back({"--plot", *options.plotPath});
  if (options.trajectoryPath) outputs.push_back({"--trajectory", *options.trajectoryPath});
  if (options.columnPath) outputs.push_back({"--column", *options.columnPath});
  return files::sharedOutputMessage(outputs, files::StandardStreams::Compared);
}

}  // namespace

classic::Outcome runCalculation(CalculationState& state, float lensPosition,
                                terminal::StreamConsole& listing, files::ResultsFile& file,
                                std::optional<CalculationState>* afterFirstPass, bool verbose) {
  terminal::NullConsole screen;
  if (classic::Outcome outcome = startCalculation(state, file); !outcome.ok()) return outcome;
  const classic::Outcome firstPass = runFirstPass(state, screen);
  if (afterFirstPass) *afterFirstPass = state;
  if (!firstPass.ok()) return firstPass;
  // the listing in one write; nothing else writes to standard output meanwhile
  listing.setBuffered(true);
  listFirstPass(state, listing, file);
  listing.setBuffered(false);
  if (verbose) reportPass("first pass", state.firstPass);
  if (!placeLens(state, lensPosition)) return classic::Outcome::lensRejected();
  prepareSecondPass(state);
  if (classic::Outcome outcome = runSecondPass(state, screen); !outcome.ok()) return outcome;
  listSecondPass(state, file);
  if (verbose) reportPass("second pass", state.secondPass);
  return computeFinalResults(state, file);
}

namespace {

// The classic model's run: its own steps, with the listing and the results file written
// between them.
int runClassic(const HeadlessOptions& options) {
  CalculationState state;
  engine::Design design(engine::classicModel());
  if (const auto error = applySettings(design, options.settings)) {
    say(*error);
    return kStatusUsage;
  }
  state.inputs = engine::classicInputs(design);
  const DecimalReading lensPosition = readDecimal(options.lens);
  if (!lensPosition.ok()) {
    say("the lens position " + quoteTyped(options.lens) + " " +
        std::string(decimalErrorText(lensPosition.error)));
    return kStatusUsage;
  }
  if (const auto refused = engine::classicModel().checkDesign(design)) {
    say(*refused);
    return kStatusUsage;
  }
  const std::optional<ColumnOutputsUsage> columnOutputs = checkColumnOutputs(options);
  if (!columnOutputs) return kStatusUsage;
  const std::string resultsPath = options.resultsPath.value_or(std::string(kDefaultResultsPath));
  if (const auto shared = sharedOutputMessage(options, resultsPath)) {
    say(*shared);
    return kStatusUsage;
  }

  // Past the usage checks every run writes its JSON summary (when asked for), whatever its end.
  RunReport report;
  files::ResultsFile file;
  if (!file.open(resultsPath)) {
    const std::string error = "cannot open the results file " +
                              platform::escapeControlCharacters(resultsPath) + ": " +
                              std::strerror(errno);
    say(error);
    report.status = kStatusOutputFailed;
    report.outputErrors.push_back(error);
    writeJsonSummary(options, state, report, std::nullopt);
    return kStatusOutputFailed;
  }
  // A reader that stops early (crtbeam run | head) must not end the calculation before its
  // results file is complete: the listing is then simply not read.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a listing (a results file written for optimize) the console discards its lines.
  terminal::StreamConsole listing(options.listing ? STDOUT_FILENO : -1);
  std::optional<CalculationState> afterFirstPass;
  const classic::Outcome outcome =
      runCalculation(state, lensPosition.value, listing, file,
                     wantsTrajectory(options) ? &afterFirstPass : nullptr, options.verbose);
  report.outcome = outcome;
  // The trajectory holds every row computed, also of a calculation that failed.
  std::optional<engine::Trajectory> trajectory;
  if (wantsTrajectory(options)) trajectory = trajectoryOf(afterFirstPass, state, outcome);
  if (trajectory && !writeTrajectory(options, *trajectory)) {
    report.outputErrors.push_back("the trajectory could not be written");
  }
  if (!outcome.ok()) {
    if (options.columnPath) say(noColumnPictureMessage(outcome));
    report.status = endWithOutcome(outcome, state, options, lensPosition.value, report);
    if (const int error = listing.writeError()) {
      report.outputErrors.push_back(std::string("cannot write the listing on standard output: ") +
                                    std::strerror(error));
      say(report.outputErrors.back());
    }
    reportWarnings(state, options.verbose);
    if (options.plotPath) say(notWrittenMessage("plot", *options.plotPath, outcome));
    writeJsonSummary(options, state, report, trajectory);
    return report.status;
  }
  file.close();
  if (options.verbose)
    say("results written to " + platform::escapeControlCharacters(resultsPath));
  reportWarnings(state, options.verbose);

  if (const int error = listing.writeError()) {
    report.outputErrors.push_back(std::string("cannot write the listing on standard output: ") +
                                  std::strerror(error));
    say(report.outputErrors.back());
  }
  if (options.plotPath) {
    const PlotWindow window = plotWindow(state);
    const graphics::PlotFileResult plot = graphics::writeTrajectoryPlot(
        graphics::FontSearch{}, window.zMax, window.rMax, state.table, *options.plotPath);
    if (plot.outcome != graphics::PlotFileOutcome::Written) {
      report.outputErrors.push_back(plot.fontSearch.empty()
                                        ? plot.errorText
                                        : plot.errorText + " (" + plot.fontSearch + ")");
      say(report.outputErrors.back());
    } else if (options.verbose) {
      say("plot written to " + platform::escapeControlCharacters(*options.plotPath));
    }
  }
  if (options.columnPath) {
    if (!writeColumnPicture(state, *options.columnPath, columnOutputs->pictureSize)) {
      report.outputErrors.push_back("the column picture could not be written");
    } else if (options.verbose) {
      say("column picture written to " + platform::escapeControlCharacters(*options.columnPath));
    }
  }
  // The summary comes last, so that its status is the run's.
  report.status = report.outputErrors.empty() ? kStatusDone : kStatusOutputFailed;
  if (!writeJsonSummary(options, state, report, trajectory)) return kStatusOutputFailed;
  return report.status;
}

}  // namespace

int runHeadless(const HeadlessOptions& options) {
  if (options.model == kBothModels) return runBothModels(options);
  const engine::Model* chosen = modelOption(options.model);
  if (!chosen) return kStatusUsage;
  const engine::Model& model = *chosen;
  if (&model == &engine::classicModel()) return runClassic(options);
  return runThroughTheDoor(model, options);
}

}  // namespace crtbeam::driver
