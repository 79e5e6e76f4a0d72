#include "driver/model_run.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run_messages.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "reports/json_value.hpp"
#include "reports/trajectory_data.hpp"

namespace crtbeam::driver {

namespace {

// The figures, one to a line: name, value (or none) and unit.
std::string figureLines(const engine::Model& model, const engine::Evaluation& evaluation) {
  std::string out;
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    const engine::FigureSpec& figure = figures[k];
    const std::optional<double> value = evaluation.figure(k);
    std::string text = "none";
    if (value && figure.kind == engine::FigureKind::Flag) {
      text = *value != 0 ? "true" : "false";
    } else if (value) {
      text = engine::numberText(figure.precision, *value);
    }
    char line[160];
    std::snprintf(line, sizeof line, "%-28s %-24s %s\n", std::string(figure.name).c_str(),
                  text.c_str(), std::string(figure.unit).c_str());
    out += line;
  }
  return out;
}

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
  if (options.resultsPath) {
    say("--results writes the results file of the classic model; " + modelText + " has none");
    return kStatusUsage;
  }
  if (options.plotPath) {
    say("--plot draws the classic model's trajectory plot; " + modelText + " has none");
    return kStatusUsage;
  }
  if (options.columnPath) {
    say("--column draws the classic model's column; " + modelText + " is not drawn yet");
    return kStatusUsage;
  }
  if (options.trajectoryJson && !options.jsonPath) {
    say("--trajectory-json adds the trajectory to the JSON summary: it needs --json FILE");
    return kStatusUsage;
  }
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
  design.setLens(lens.value);
  if (const auto refused = model.checkDesign(design)) {
    say(*refused);
    return kStatusUsage;
  }
  std::vector<files::NamedOutput> outputs;
  if (options.jsonPath) outputs.push_back({"--json", *options.jsonPath});
  if (options.trajectoryPath) outputs.push_back({"--trajectory", *options.trajectoryPath});
  if (const auto shared = files::sharedOutputMessage(outputs, files::StandardStreams::Compared)) {
    say(*shared);
    return kStatusUsage;
  }
  std::signal(SIGPIPE, SIG_IGN);

  const bool trajectory = options.trajectoryPath || options.trajectoryJson;
  const engine::Evaluation evaluation =
      model.evaluate(design, {trajectory, options.jsonPath.has_value()});
  const engine::Outcome& outcome = evaluation.outcome;
  int status = outcome.status;
  std::vector<std::string> outputErrors;
  if (outcome.ok()) {
    if (!platform::writeAll(STDOUT_FILENO, figureLines(model, evaluation))) {
      outputErrors.push_back("cannot write the figures on standard output");
    }
  } else {
    if (!outcome.report.empty()) platform::writeAll(STDOUT_FILENO, outcome.report);
    if (!outcome.message.empty()) say(outcome.message);
  }
  for (const engine::Warning& warning : evaluation.warnings.items()) {
    say(model.describeWarning(warning));
  }
  if (options.trajectoryPath && evaluation.trajectory &&
      !writeFile(*options.trajectoryPath, reports::trajectoryCsv(*evaluation.trajectory),
                 "the trajectory")) {
    outputErrors.push_back("the trajectory could not be written");
  }
  if (outcome.ok() && !outputErrors.empty()) status = kStatusOutputFailed;
  if (options.jsonPath && evaluation.summary) {
    engine::Json summary = *evaluation.summary;
    summary["outcome"]["status"] = status;
    if (!outputErrors.empty()) summary["outcome"]["outputErrors"] = outputErrors;
    if (options.trajectoryJson && evaluation.trajectory) {
      summary["trajectory"] = reports::trajectoryJson(*evaluation.trajectory);
    }
    if (!writeFile(*options.jsonPath, engine::jsonText(summary, model.precision(), 2) + "\n",
                   "the JSON summary")) {
      return kStatusOutputFailed;
    }
    if (options.verbose) {
      say("JSON summary written to " + platform::escapeControlCharacters(*options.jsonPath));
    }
  }
  return status;
}

}  // namespace crtbeam::driver
