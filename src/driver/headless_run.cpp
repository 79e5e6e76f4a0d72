#include "driver/headless_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>

#include "driver/json_summary.hpp"
#include "driver/pipeline.hpp"
#include "driver/run_messages.hpp"
#include "graphics/trajectory_plot.hpp"
#include "platform/console.hpp"
#include "platform/font_files.hpp"
#include "platform/math_errors.hpp"
#include "platform/results_file.hpp"

namespace crtbeam::driver {

namespace {

void say(const std::string& message) { std::cerr << "crtbeam: " << message << '\n'; }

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

  platform::ResultsFile file;
  if (!file.open(options.resultsPath)) {
    say("cannot open the results file " + options.resultsPath + ": " + std::strerror(errno));
    return kStatusOutputFailed;
  }
  // A reader that stops early (crtbeam run | head) must not end the calculation before its
  // results file is complete: the listing is then simply not read.
  std::signal(SIGPIPE, SIG_IGN);
  platform::StreamConsole listing(STDOUT_FILENO);
  platform::NullConsole screen;
  {
    const platform::FloatingPointTraps traps;
    startCalculation(state, file);
    runFirstPass(state, screen);
    listFirstPass(state, listing, file);
    if (state.firstPass.tableFull) reportOverflow("the first pass", state);
    if (options.verbose) reportPass("first pass", state.firstPass);
    if (!placeLens(state, lensPosition.value)) {
      say(lensRejectedMessage(state.table, options.lens, lensPosition.value));
      return kStatusLensRejected;
    }
    prepareSecondPass(state);
    runSecondPass(state, screen);
    if (state.secondPass.tableFull) reportOverflow("the second pass", state);
    listSecondPass(state, file);
    if (options.verbose) reportPass("second pass", state.secondPass);
    computeFinalResults(state, file);
  }
  file.close();
  if (options.verbose) say("results written to " + options.resultsPath);

  int status = kStatusDone;
  if (options.plotPath) {
    const PlotWindow window = plotWindow(state);
    const graphics::PlotFileResult plot = graphics::writeTrajectoryPlot(
        platform::FontSearch{}, window.zMax, window.rMax, state.table, *options.plotPath);
    if (plot.outcome != graphics::PlotFileOutcome::Written) {
      say(plot.errorText);
      status = kStatusOutputFailed;
    } else if (options.verbose) {
      say("plot written to " + *options.plotPath);
    }
  }
  if (options.jsonPath) {
    std::ofstream json(*options.jsonPath, std::ios::binary | std::ios::trunc);
    json << jsonSummary(state);
    json.close();
    if (!json) {
      say("cannot write the JSON summary " + *options.jsonPath);
      status = kStatusOutputFailed;
    }
  }
  return status;
}

}  // namespace crtbeam::driver
