#include "driver/headless_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstring>

#include "driver/column_outputs.hpp"
#include "driver/json_summary.hpp"
#include "driver/pipeline.hpp"
#include "driver/run_messages.hpp"
#include "graphics/plot_module_loader.hpp"
#include "graphics/trajectory_plot.hpp"
#include "platform/console.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/font_files.hpp"
#include "platform/output_paths.hpp"
#include "platform/results_file.hpp"
#include "platform/whole_file.hpp"

namespace crtbeam::driver {

namespace {

void say(const std::string& message) {
  platform::writeAll(STDERR_FILENO, "crtbeam: " + message + "\n");
}

std::string describe(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void reportOverflow(const char* pass, const CalculationState& state) {
  say(std::string(pass) + " needed more than " +
      std::to_string(integration::TrajectoryTable::kCapacity) +
      " rows; it was stopped at Z = " + describe(state.table.Z[state.table.rowCount]) + " m");
}

void reportPass(const char* pass, const PassFigures& figures) {
  say(std::string(pass) + ": rows up to " + std::to_string(figures.lastRow) + ", last Z = " +
      describe(figures.lastZ) + " m, " + std::to_string(figures.derivativeEvaluations) +
      " derivative evaluations, halving count " + std::to_string(figures.halvings) + ", " +
      std::to_string(figures.listedRows) + " rows listed");
}

// The calculation with its listing on standard output and its results file, up to the first
// step that fails.
// afterFirstPass, when given, receives the state as the first pass left it (before the second
// pass replaces the rows behind the lens).
engine::Outcome runCalculation(CalculationState& state, const HeadlessOptions& options,
                               float lensPosition, platform::StreamConsole& listing,
                               platform::ResultsFile& file,
                               std::optional<CalculationState>* afterFirstPass) {
  platform::NullConsole screen;
  if (engine::Outcome outcome = startCalculation(state, file); !outcome.ok()) return outcome;
  const engine::Outcome firstPass = runFirstPass(state, screen);
  if (afterFirstPass) *afterFirstPass = state;
  if (!firstPass.ok()) return firstPass;
  // the listing in one write; nothing else writes to standard output meanwhile
  listing.setBuffered(true);
  listFirstPass(state, listing, file);
  listing.setBuffered(false);
  if (state.firstPass.tableFull) reportOverflow("the first pass", state);
  if (options.verbose) reportPass("first pass", state.firstPass);
  if (!placeLens(state, lensPosition)) return engine::Outcome::lensRejected();
  prepareSecondPass(state);
  if (engine::Outcome outcome = runSecondPass(state, screen); !outcome.ok()) return outcome;
  if (state.secondPass.tableFull) reportOverflow("the second pass", state);
  listSecondPass(state, file);
  if (options.verbose) reportPass("second pass", state.secondPass);
  return computeFinalResults(state, file);
}

// The end of a calculation that did not complete: the run-time error report on standard
// output after everything written before it, or the rejected lens on stderr; the status.
int endWithOutcome(const engine::Outcome& outcome, const CalculationState& state,
                   const HeadlessOptions& options, float lensPosition) {
  if (outcome.kind == engine::OutcomeKind::LensRejected) {
    say(lensRejectedMessage(state.table, options.lens, lensPosition));
    return kStatusLensRejected;
  }
  platform::writeAll(STDOUT_FILENO, outcome.report());
  return outcome.status;
}

std::optional<std::string> sharedOutputMessage(const HeadlessOptions& options) {
  std::vector<platform::NamedOutput> outputs{{"--results", options.resultsPath}};
  if (options.jsonPath) outputs.push_back({"--json", *options.jsonPath});
  if (options.plotPath) outputs.push_back({"--plot", *options.plotPath});
  if (options.trajectoryPath) outputs.push_back({"--trajectory", *options.trajectoryPath});
  if (options.columnPath) outputs.push_back({"--column", *options.columnPath});
  return platform::sharedOutputMessage(outputs, platform::StandardStreams::Compared);
}

}  // namespace

std::string unknownRkRaMessage(float RkRa) {
  std::string keys;
  for (const auto& row : physics::LangmuirTable) keys.append(" ").append(describe(row.RkRa));
  return "Rk/Ra = " + describe(RkRa) +
         " is not a key of the table of the spherical diode; the accepted keys are" + keys;
}

int runHeadless(const HeadlessOptions& options) {
  CalculationState state;
  if (const auto error = applySettings(state.inputs, options.settings)) {
    say(*error);
    return kStatusUsage;
  }
  const DecimalReading lensPosition = readDecimal(options.lens);
  if (!lensPosition.ok()) {
    say("the lens position " + quoteTyped(options.lens) + " " +
        std::string(decimalErrorText(lensPosition.error)));
    return kStatusUsage;
  }
  if (physics::findLangmuirRow(state.inputs.RkRa) == 0) {
    say(unknownRkRaMessage(state.inputs.RkRa));
    return kStatusUsage;
  }
  const std::optional<ColumnOutputsUsage> columnOutputs = checkColumnOutputs(options);
  if (!columnOutputs) return kStatusUsage;
  if (const auto shared = sharedOutputMessage(options)) {
    say(*shared);
    return kStatusUsage;
  }

  platform::ResultsFile file;
  if (!file.open(options.resultsPath)) {
    say("cannot open the results file " + options.resultsPath + ": " + std::strerror(errno));
    return kStatusOutputFailed;
  }
  // A reader that stops early (crtbeam run | head) must not end the calculation before its
  // results file is complete: the listing is then simply not read.
  std::signal(SIGPIPE, SIG_IGN);
  platform::StreamConsole listing(STDOUT_FILENO);
  std::optional<CalculationState> afterFirstPass;
  const engine::Outcome outcome =
      runCalculation(state, options, lensPosition.value, listing, file,
                     wantsTrajectory(options) ? &afterFirstPass : nullptr);
  // The trajectory holds every row computed, also of a calculation that failed.
  const bool trajectoryWritten = writeTrajectory(options, afterFirstPass, state, outcome);
  if (!outcome.ok()) {
    if (options.columnPath) say(noColumnPictureMessage(outcome));
    const int status = endWithOutcome(outcome, state, options, lensPosition.value);
    return trajectoryWritten || status != kStatusDone ? status : kStatusOutputFailed;
  }
  file.close();
  if (options.verbose) say("results written to " + options.resultsPath);

  int status = trajectoryWritten ? kStatusDone : kStatusOutputFailed;
  if (const int error = listing.writeError()) {
    say(std::string("cannot write the listing on standard output: ") + std::strerror(error));
    status = kStatusOutputFailed;
  }
  if (options.plotPath) {
    const PlotWindow window = plotWindow(state);
    const graphics::PlotFileResult plot = graphics::writeTrajectoryPlot(
        platform::FontSearch{}, window.zMax, window.rMax, state.table, *options.plotPath);
    if (plot.outcome != graphics::PlotFileOutcome::Written) {
      say(plot.fontSearch.empty() ? plot.errorText
                                  : plot.errorText + " (" + plot.fontSearch + ")");
      status = kStatusOutputFailed;
    } else if (options.verbose) {
      say("plot written to " + *options.plotPath);
    }
  }
  if (options.jsonPath) {
    const std::string summary = jsonSummary(
        state, options.trajectoryJson ? trajectoryJsonArray(*afterFirstPass, state, outcome)
                                      : std::string());
    if (std::string error; !platform::writeWholeFile(*options.jsonPath, summary, error)) {
      say("the JSON summary: " + error);
      status = kStatusOutputFailed;
    }
  }
  if (options.columnPath &&
      !writeColumnPicture(state, *options.columnPath, columnOutputs->pictureSize)) {
    status = kStatusOutputFailed;
  }
  if (options.columnPath && options.verbose && status == kStatusDone) {
    say("column picture written to " + *options.columnPath);
  }
  return status;
}

}  // namespace crtbeam::driver
