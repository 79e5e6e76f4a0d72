/*
 * Turns the command line of a sweep into a grid of points and a description of its outputs, and
 * hands both to runSweep. sweepCommand works in steps that build on each other: a design file may
 * add to the options, then the model is chosen, the grid made from it, and the pictures, outputs
 * and shard are checked against the grid's size. Each check gives back a message for a usage
 * error, which is said before the command ends, so the computation starts with options that have
 * passed them all.
 */
#include "commands/command_outputs.hpp"
#include "commands/sweep_command.hpp"

#include <csignal>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command_line_errors.hpp"
#include "commands/command_line_parser.hpp"
#include "commands/command_options.hpp"
#include "engine/models.hpp"
#include "platform/process_end.hpp"
#include "service/design_file.hpp"
#include "service/exit_status.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"
#include "service/output_checks.hpp"
#include "service/run_messages.hpp"
#include "sweep/point_columns.hpp"
#include "sweep/sweep_grid.hpp"
#include "sweep/sweep_run.hpp"
#include "sweep/sweep_shards.hpp"

namespace crtbeam::commands {

namespace {

// The command line as typed, before it is checked against the model. An empty optional means the
// option was not given, which several checks tell apart from a given value.
struct SweepOptions {
  std::optional<std::string> model;
  std::optional<std::string> designPath;
  std::vector<std::string> vary;
  std::vector<std::string> settings;
  std::optional<std::string> lens;
  std::optional<std::string> csvPath, jsonPath, plotPath;
  std::optional<std::string> columnsFolder;  // column pictures of points
  std::optional<std::size_t> columnsBest;    // only the best so many, by columnsFigure
  std::optional<std::string> columnsFigure;
  std::optional<std::string> shard;
  // 0 means not given; the command line accepts 1 and up, and the value is passed on to runSweep
  // as it is.
  int jobs = 0;
  bool quiet = false;
  bool verbose = false;
};


// The most column pictures a sweep draws: every completed point of a grid up to this size, or
// the best so many.
constexpr std::size_t kMaxColumnPictures = 1000;

// The outputs, each on a file of its own ("-" is standard output), and the pictures of
// --columns beside them; an error message for a usage error.
std::optional<std::string> checkOutputs(SweepOptions& options) {
  // Records on standard output only when the sweep names no output at all: column pictures are
  // one too.
  if (!options.csvPath && !options.jsonPath && !options.plotPath && !options.columnsFolder)
    options.csvPath = "-";
  // The qualifier is needed: inside this unnamed namespace the function's own name hides the
  // shared one. Pointers are passed, so the paths looked at are those in options, with the "-"
  // that may just have been filled in.
  return commands::checkOutputs(kSweep, {{"--csv", &options.csvPath},
                                         {"--json", &options.jsonPath},
                                         {"--plot", &options.plotPath},
                                         {"--columns", &options.columnsFolder}});
}

// Checks --columns and the two options that depend on it; pointCount is the size of the whole
// grid. sweepCommand relies on this having passed when it looks up the figure again.
std::optional<std::string> checkColumns(const engine::Model& model, const SweepOptions& options,
                                        std::size_t pointCount) {
  // --columns-best and --by have no effect without a folder for the pictures, so they are refused
  // and not silently ignored.
  if (!options.columnsFolder) {
    if (options.columnsBest) {
      return service::needsMessage("--columns-best", "chooses the points --columns draws", "--columns FOLDER");
    }
    if (options.columnsFigure) {
      return service::needsMessage("--by", "chooses the points --columns draws", "--columns FOLDER");
    }
    return std::nullopt;
  }
  // The suggestion is drawn from the names of all the model's figures, while the message lists
  // those that --by takes.
  if (options.columnsFigure && !sweep::columnFigure(model, *options.columnsFigure)) {
    std::vector<std::string> names;
    for (const engine::FigureSpec& figure : model.figures()) names.emplace_back(figure.name);
    return "--by takes " + sweep::columnFigureNames(model) + ", not " + service::quoteTyped(*options.columnsFigure) +
           service::didYouMean(*options.columnsFigure, names);
  }
  if (options.columnsBest && *options.columnsBest > kMaxColumnPictures) {
    return "--columns-best " + std::to_string(*options.columnsBest) + " asks for more pictures "
           "than a sweep draws (at most " + std::to_string(kMaxColumnPictures) + ")";
  }
  // The grid's size matters only when no number of best points is given: a grid of 1000 points may
  // draw them all, one of 1001 is refused, and with --columns-best 10 either is accepted.
  if (!options.columnsBest && pointCount > kMaxColumnPictures) {
    return "--columns would draw up to " + std::to_string(pointCount) +
           " pictures; choose the best with --columns-best N (without it at most " +
           std::to_string(kMaxColumnPictures) + " points)";
  }
  return std::nullopt;
}


// The part of the grid to compute: the whole grid, or the part --shard names (with records
// that merge can join: no pictures of a part).
std::variant<sweep::SweepPart, std::string> sweepPart(const SweepOptions& options, std::size_t points) {
  // Without --shard the checks below do not apply, and the part covers all points.
  if (!options.shard) return sweep::SweepPart::whole(points);
  if (options.plotPath || options.columnsFolder) {
    return std::string(options.plotPath ? "--plot" : "--columns") +
           " draws the whole sweep, not a part of it: draw it from an unsharded sweep";
  }
  // Relies on checkOutputs having run before: a sweep that names no output has got "-" as its CSV
  // path there, so --shard alone ends here too.
  if (options.csvPath == "-") {
    return std::string("--shard: a part's CSV needs a file of its own (--csv FILE), beside which "
                       "FILE") + std::string(sweep::kCsvSidecarSuffix) +
           " names the part for crtbeam merge";
  }
  return sweep::readShard(*options.shard, points, sweep::processEnvironment);
}

}  // namespace

int sweepCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
  // A reader that goes away (`crtbeam sweep ... | head`) ends that output, not the sweep: the
  // other outputs are finished.
  std::signal(SIGPIPE, SIG_IGN);
  SweepOptions options;
  CommandLine command(commands::kSweep);
  command.add("--model", options.model);
  command.add("--design", options.designPath);
  command.add("--vary", options.vary);
  command.add("--set", options.settings);
  command.add("--lens", options.lens);
  command.add("--csv", options.csvPath);
  command.add("--json", options.jsonPath);
  command.add("--plot", options.plotPath);
  command.add("--columns", options.columnsFolder);
  // Read as text first, so that readWholeNumber can check the range and word the error itself.
  std::optional<std::string> columnsBest, jobs;
  command.add("--columns-best", columnsBest);
  command.add("--by", options.columnsFigure);
  command.add("--shard", options.shard);
  command.add("--jobs", jobs);
  command.addFlag("--quiet", options.quiet);
  command.addFlag("--verbose", options.verbose);
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);
  if (options.quiet && options.verbose) {
    service::say("--quiet and --verbose say less and more: give one of them");
    return service::kStatusUsage;
  }
  if (columnsBest) {
    const auto count = service::readWholeNumber("--columns-best", *columnsBest, 1, sweep::kMaxSweepPoints);
    if (const auto* error = std::get_if<std::string>(&count)) {
      service::say(*error);
      return service::kStatusUsage;
    }
    // The checked range starts at 1, so the conversion to an unsigned type cannot wrap.
    options.columnsBest = static_cast<std::size_t>(std::get<long long>(count));
  }
  if (jobs) {
    const auto count = service::readWholeNumber("--jobs", *jobs, 1, kMaxJobs);
    if (const auto* error = std::get_if<std::string>(&count)) {
      service::say(*error);
      return service::kStatusUsage;
    }
    options.jobs = static_cast<int>(std::get<long long>(count));
  }

  // Has to come before the model is chosen and the grid is made, as the design file takes part in
  // the model, the lens, the settings and the varied inputs.
  if (options.designPath) {
    std::vector<std::string> notices;
    if (const auto error = service::mergeDesignFile(*options.designPath, options.model, options.lens,
                                                    options.settings, options.vary, &notices)) {
      service::say(*error);
      return service::kStatusUsage;
    }
    // --quiet holds back the notices but not the error above.
    if (!options.quiet) {
      for (const std::string& notice : notices) service::say(notice);
    }
  }
  const engine::Model* model = service::modelOption(options.model.value_or("classic"));
  if (!model) return service::kStatusUsage;
  // Gives a grid or an error message; the varied inputs and settings are read against the chosen
  // model.
  auto grid = sweep::makeSweepGrid(options.vary, options.settings, options.lens, *model);
  if (const auto* error = std::get_if<std::string>(&grid)) {
    service::say(*error);
    return service::kStatusUsage;
  }
  // A reference into the variant above, which therefore has to stay unchanged until runSweep
  // returns.
  const sweep::SweepGrid& sweepGrid = std::get<sweep::SweepGrid>(grid);
  if (const auto error = checkColumns(sweepGrid.model(), options, sweepGrid.pointCount())) {
    service::say(*error);
    return service::kStatusUsage;
  }
  // May fill in standard output as the CSV path, so it runs before sweepPart, which looks at that
  // path, and before the paths are copied to outputs.
  if (const auto error = checkOutputs(options)) {
    service::say(*error);
    return service::kStatusUsage;
  }
  const auto part = sweepPart(options, sweepGrid.pointCount());
  if (const auto* error = std::get_if<std::string>(&part)) {
    service::say(*error);
    return service::kStatusUsage;
  }
  sweep::SweepOutputs outputs;
  outputs.csvPath = options.csvPath;
  outputs.jsonPath = options.jsonPath;
  outputs.plotPath = options.plotPath;
  outputs.columnsFolder = options.columnsFolder;
  outputs.columnsBest = options.columnsBest;
  if (options.columnsFolder) {
    // Without --by the model's spot figure ranks the points. The result is used without a test
    // because checkColumns has already refused a name that is no such figure.
    outputs.columnsFigure = *sweep::columnFigure(
        sweepGrid.model(), options.columnsFigure.value_or(std::string(sweepGrid.model().roles().spot)));
  }
  // These are the settings after the design file was merged, not just those typed.
  outputs.settings = options.settings;
  outputs.jobs = options.jobs;
  outputs.quiet = options.quiet;
  outputs.verbose = options.verbose;
  // The error case has returned above, so the variant holds a part here.
  outputs.part = std::get<sweep::SweepPart>(part);
  return sweep::runSweep(outputs, sweepGrid);
}

}  // namespace crtbeam::commands

