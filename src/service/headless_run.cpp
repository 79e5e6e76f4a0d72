#include "service/headless_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <variant>

#include "engine/classic/pipeline.hpp"
#include "engine/classic_model.hpp"
#include "engine/figure_texts.hpp"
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
#include "service/column_outputs.hpp"
#include "service/output_checks.hpp"
#include "service/design_file.hpp"
#include "service/json_summary.hpp"
#include "service/model_run.hpp"
#include "service/run_messages.hpp"
#include "terminal/console.hpp"

namespace crtbeam::service {

namespace {

using platform::shortestText;

void reportPass(const char* pass, const classic::PassFigures& figures) {
  say(std::string(pass) + ": rows up to " + std::to_string(figures.lastRow) + ", last Z = " +
      shortestText(figures.lastZ) + " m, " + std::to_string(figures.derivativeEvaluations) +
      " derivative evaluations, halving count " + std::to_string(figures.halvings) + ", " +
      std::to_string(figures.listedRows) + " rows listed");
}

// The design warnings on stderr. A steep slope only with --verbose: the start values of the
// form already leave the gun at 0.25 rad, so it would stand beside nearly every run.
void reportWarnings(const classic::CalculationState& state, bool verbose) {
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
bool writeJsonSummary(const HeadlessOptions& options, const classic::CalculationState& state,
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

}  // namespace

classic::Outcome runCalculation(classic::CalculationState& state, float lensPosition,
                                terminal::StreamConsole& listing, files::ResultsFile& file,
                                std::optional<classic::CalculationState>* afterFirstPass,
                                bool verbose) {
  return classic::runListedCalculation(state, lensPosition, listing, file, afterFirstPass,
                                       [&](int pass) {
                                         if (!verbose) return;
                                         reportPass(pass == 1 ? "first pass" : "second pass",
                                                    pass == 1 ? state.firstPass : state.secondPass);
                                       });
}

namespace {

// The figures after the listing, with the first estimates of the gun beside them, and the
// design warnings.
std::string classicFigureScreen(const classic::CalculationState& state, const classic::Outcome& outcome) {
  classic::PointResult result;
  result.outcome = outcome;
  result.figures = classic::figures(state);
  result.warnings = state.warnings;
  const engine::FigureEstimate estimates[] = {{"NI", state.gun.NI0}, {"beta", state.gun.beta0}};
  return engine::figureScreen(engine::classicModel(), engine::classicEvaluation(result), estimates);
}

void reportOutputError(RunReport& report, const std::string& error) {
  report.outputErrors.push_back(error);
  say(error);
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

// The classic model's run: its own steps, with the listing and the results file written
// between them.
int runClassic(const HeadlessOptions& options, const std::string& lensText,
               const ColumnOutputsUsage& columnOutputs, bool listingOnStandardError) {
  classic::CalculationState state;
  engine::Design design(engine::classicModel());
  if (const auto error = applySettings(design, options.settings)) {
    say(*error);
    return kStatusUsage;
  }
  state.inputs = engine::classicInputs(design);
  const DecimalReading lensPosition = readDecimal(lensText);
  if (!lensPosition.ok()) {
    say("the lens position " + quoteTyped(lensText) + " " +
        std::string(decimalErrorText(lensPosition.error)));
    return kStatusUsage;
  }
  if (const auto refused = engine::classicModel().checkDesign(design)) {
    say(*refused);
    return kStatusUsage;
  }
  design.setLens(lensPosition.value);
  const std::string resultsPath = options.resultsPath.value_or(std::string(kDefaultResultsPath));

  // Past the usage checks every run writes its JSON summary (when asked for), whatever its end.
  RunReport report;
  report.lensPosition = lensPosition.value;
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
  // A results file that cannot be written is said at the end; the other outputs are still
  // written.
  file.keepGoingOnWriteError();
  // A reader that stops early (crtbeam run | head) must not end the calculation before its
  // results file is complete: the listing is then simply not read.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a listing (a results file written for optimize) the console discards its lines;
  // an output on standard output sends the listing and the figures to stderr.
  const int screen = !options.listing ? -1 : listingOnStandardError ? STDERR_FILENO : STDOUT_FILENO;
  terminal::StreamConsole listing(screen);
  std::optional<classic::CalculationState> afterFirstPass;
  const classic::Outcome outcome =
      runCalculation(state, lensPosition.value, listing, file,
                     wantsTrajectory(options) ? &afterFirstPass : nullptr, options.verbose);
  report.outcome = outcome;
  if (outcome.ok()) file.close();
  if (const int error = file.writeError()) {
    reportOutputError(report, "cannot write the results file " +
                                  platform::escapeControlCharacters(resultsPath) + ": " +
                                  std::strerror(error));
  } else if (outcome.ok() && options.verbose) {
    say("results written to " + platform::escapeControlCharacters(resultsPath));
  }
  // The trajectory holds every row computed, also of a calculation that failed.
  std::optional<engine::Trajectory> trajectory;
  if (wantsTrajectory(options)) trajectory = trajectoryOf(afterFirstPass, state, outcome);
  if (trajectory && !writeTrajectory(options, *trajectory)) {
    report.outputErrors.push_back("the trajectory could not be written");
  }
  if (!outcome.ok()) {
    if (options.columnPath) say(noColumnPictureMessage(outcome));
    if (outcome.kind == classic::OutcomeKind::LensRejected) {
      report.message = classic::lensRejectedMessage(state.table, lensText, lensPosition.value);
      say(report.message);
      report.status = kStatusLensRejected;
    } else {
      platform::writeAll(screen < 0 ? STDOUT_FILENO : screen, outcome.report());
      report.status = outcome.status;
    }
    if (const int error = listing.writeError()) {
      reportOutputError(report, std::string("cannot write the listing on standard output: ") +
                                    std::strerror(error));
    }
    reportWarnings(state, options.verbose);
    if (options.plotPath) say(notWrittenMessage("plot", *options.plotPath, outcome));
    writeDesignFile(options, design, report);
    writeJsonSummary(options, state, report, trajectory);
    return report.status;
  }
  // The figures follow the listing, with the design warnings; without them the warnings go to
  // stderr.
  int figuresError = 0;
  if (options.listing && !options.quiet) {
    // UTF-8 text of its own (µm), past the console, which speaks code page 866
    listing.flush();
    figuresError = platform::writeAllOrError(screen, classicFigureScreen(state, outcome));
    if (figuresError == EPIPE) figuresError = 0;
  } else {
    reportWarnings(state, options.verbose);
  }
  if (const int error = listing.writeError() ? listing.writeError() : figuresError) {
    reportOutputError(report, std::string("cannot write the listing on standard output: ") +
                                  std::strerror(error));
  }
  if (options.plotPath) {
    const classic::PlotWindow window = classic::plotWindow(state);
    const graphics::PlotFileResult plot = graphics::writeTrajectoryPlot(
        graphics::FontSearch{}, window.zMax, window.rMax, state.table, *options.plotPath);
    if (plot.outcome != graphics::PlotFileOutcome::Written) {
      reportOutputError(report, plot.fontSearch.empty()
                                    ? plot.errorText
                                    : plot.errorText + " (" + plot.fontSearch + ")");
    } else if (options.verbose) {
      say("plot written to " + platform::escapeControlCharacters(*options.plotPath));
    }
  }
  if (options.columnPath) {
    if (!writeColumnPicture(state, *options.columnPath, columnOutputs.pictureSize)) {
      report.outputErrors.push_back("the column picture could not be written");
    } else if (options.verbose) {
      say("column picture written to " + platform::escapeControlCharacters(*options.columnPath));
    }
  }
  writeDesignFile(options, design, report);
  // The summary comes last, so that its status is the run's.
  report.status = report.outputErrors.empty() ? kStatusDone : kStatusOutputFailed;
  if (!writeJsonSummary(options, state, report, trajectory)) return kStatusOutputFailed;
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
  if (!options.resultsPath) options.resultsPath = std::string(kDefaultResultsPath);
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
  if (options.designPath) {
    if (const auto error =
            mergeDesignFile(*options.designPath, options.model, options.lens, options.settings)) {
      say(*error);
      return kStatusUsage;
    }
    options.designPath.reset();
  }
  if (options.quiet && options.verbose) {
    say("--quiet and --verbose say less and more: give one of them");
    return kStatusUsage;
  }
  return std::nullopt;
}

int runHeadless(const HeadlessOptions& given) {
  HeadlessOptions options = given;
  if (const auto status = readRunDesign(options)) return *status;
  const engine::Model* chosen = modelOption(options.model.value_or("classic"));
  if (!chosen) return kStatusUsage;
  const engine::Model& model = *chosen;
  if (&model != &engine::classicModel()) return runThroughTheDoor(model, options);
  const std::string lensText =
      options.lens.value_or(engine::numberText(model.precision(), model.defaultLens()));
  const std::optional<RunOutputs> outputs = checkRunOutputs(options);
  if (!outputs) return kStatusUsage;
  return runClassic(options, lensText, outputs->column, outputs->onStandardOutput);
}

}  // namespace crtbeam::service
