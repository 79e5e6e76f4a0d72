#include "driver/headless_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>

#include "driver/json_summary.hpp"
#include "driver/pipeline.hpp"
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

std::optional<float> parseDecimal(const std::string& text) {
  std::string_view digits = text;
  // from_chars reads no leading plus sign
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  float value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::general);
  if (result.ec != std::errc{} || result.ptr != digits.data() + digits.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> applySettings(physics::InputParameters& inputs,
                                         const std::vector<std::string>& settings) {
  std::set<std::string> seen;
  for (const std::string& setting : settings) {
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
      return "--set takes NAME=VALUE, not '" + setting + "'";
    }
    const std::string name = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    const physics::InputParameterName* parameter = nullptr;
    for (const auto& candidate : physics::kInputParameterNames) {
      if (candidate.name == name) parameter = &candidate;
    }
    if (!parameter) {
      std::string names;
      for (const auto& candidate : physics::kInputParameterNames) {
        names += (names.empty() ? "" : ", ") + std::string(candidate.name);
      }
      return "unknown input parameter '" + name + "' (the parameters are " + names + ")";
    }
    if (!seen.insert(name).second) return "the input parameter " + name + " is set twice";
    const auto value = parseDecimal(text);
    if (!value) return "'" + text + "' for " + name + " is not a decimal number within the range of a float";
    inputs.*(parameter->field) = *value;
  }
  return std::nullopt;
}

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
  const auto lensPosition = parseDecimal(options.lens);
  if (!lensPosition) {
    say("the lens position '" + options.lens + "' is not a decimal number");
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
  platform::StreamConsole standardOutput(STDOUT_FILENO);
  platform::NullConsole screen;
  platform::Console& listing = options.listing ? static_cast<platform::Console&>(standardOutput)
                                               : screen;
  {
    const platform::FloatingPointTraps traps;
    startCalculation(state, file);
    runFirstPass(state, screen);
    listFirstPass(state, listing, file);
    if (state.firstPass.tableFull) reportOverflow("the first pass", state);
    if (options.verbose) reportPass("first pass", state.firstPass);
    if (!placeLens(state, *lensPosition)) {
      say("the lens position " + describe(*lensPosition) +
          " m matches no stored row of the first pass that has a row after it (the first pass "
          "runs from Z = 0 to Z = " + describe(state.table.Z[state.table.rowCount]) + " m)");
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
