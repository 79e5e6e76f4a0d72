#include "driver/sweep_command.hpp"

#include <csignal>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/command_line_parser.hpp"
#include "driver/command_options.hpp"
#include "driver/exit_status.hpp"
#include "driver/input_settings.hpp"
#include "driver/point_columns.hpp"
#include "driver/run_messages.hpp"
#include "driver/sweep_grid.hpp"
#include "driver/sweep_run.hpp"
#include "driver/sweep_shards.hpp"
#include "engine/models.hpp"
#include "files/output_paths.hpp"
#include "graphics/plot_module_loader.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::driver {

namespace {

struct SweepOptions {
  std::string model = "classic";
  std::vector<std::string> vary;
  std::vector<std::string> settings;
  std::optional<std::string> lens;
  std::optional<std::string> csvPath, jsonPath, plotPath;
  std::optional<std::string> columnsFolder;  // column pictures of points
  std::optional<std::size_t> columnsBest;    // only the best so many, by columnsFigure
  std::optional<std::string> columnsFigure;
  std::optional<std::string> shard;
  int jobs = 0;
  bool quiet = false;
};

// The most column pictures a sweep draws: every completed point of a grid up to this size, or
// the best so many.
constexpr std::size_t kMaxColumnPictures = 1000;

// The outputs, each on a file of its own ("-" is standard output, for CSV and JSON); an error
// message for a usage error. Standard error, which gets the notices, counts as an output too.
std::optional<std::string> checkOutputs(SweepOptions& options) {
  // Records on standard output only when the sweep names no output at all: column pictures are
  // one too.
  if (!options.csvPath && !options.jsonPath && !options.plotPath && !options.columnsFolder)
    options.csvPath = "-";
  struct Named {
    const char* option;
    const std::optional<std::string>* path;
  };
  const Named named[] = {{"--csv", &options.csvPath},
                         {"--json", &options.jsonPath},
                         {"--plot", &options.plotPath}};
  std::vector<files::NamedOutput> files;
  const char* toStandardOutput = nullptr;
  for (const Named& output : named) {
    if (!*output.path) continue;
    const std::string& path = **output.path;
    if (path.empty()) return std::string(output.option) + " needs a file name";
    if (path != "-") {
      files.push_back({output.option, path});
    } else if (toStandardOutput) {
      return std::string(toStandardOutput) + " and " + output.option +
             " name one file (standard output)";
    } else {
      toStandardOutput = output.option;
    }
  }
  // "-" has no extension: a picture is never written to standard output
  if (options.plotPath && !graphics::pictureFormatOf(*options.plotPath)) {
    return "--plot writes PNG, SVG or PDF by the file's extension (.png, .svg, .pdf), not " +
           quoteTyped(*options.plotPath);
  }
  return files::sharedOutputMessage(files, files::StandardStreams::Compared);
}

std::optional<std::string> checkColumns(const engine::Model& model, const SweepOptions& options,
                                        std::size_t pointCount) {
  if (!options.columnsFolder) {
    if (options.columnsBest) return std::string("--columns-best needs --columns FOLDER");
    if (options.columnsFigure) return std::string("--by needs --columns FOLDER");
    return std::nullopt;
  }
  if (options.columnsFolder->empty()) return std::string("--columns needs a folder name");
  if (options.columnsFigure && !columnFigure(model, *options.columnsFigure)) {
    return "--by takes " + columnFigureNames(model) + ", not " + quoteTyped(*options.columnsFigure);
  }
  if (options.columnsBest && *options.columnsBest > kMaxColumnPictures) {
    return "--columns-best " + std::to_string(*options.columnsBest) + " asks for more pictures "
           "than a sweep draws (at most " + std::to_string(kMaxColumnPictures) + ")";
  }
  if (!options.columnsBest && pointCount > kMaxColumnPictures) {
    return "--columns would draw up to " + std::to_string(pointCount) +
           " pictures; choose the best with --columns-best N (without it at most " +
           std::to_string(kMaxColumnPictures) + " points)";
  }
  return std::nullopt;
}

// The part of the grid to compute: the whole grid, or the part --shard names (with records
// that merge can join: no pictures of a part).
std::variant<SweepPart, std::string> sweepPart(const SweepOptions& options, std::size_t points) {
  if (!options.shard) return SweepPart::whole(points);
  if (options.plotPath || options.columnsFolder) {
    return std::string(options.plotPath ? "--plot" : "--columns") +
           " draws the whole sweep, not a part of it: draw it from an unsharded sweep";
  }
  return readShard(*options.shard, points, processEnvironment);
}

}  // namespace

int sweepCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
  // A reader that goes away (`crtbeam sweep ... | head`) ends that output, not the sweep: the
  // other outputs are finished.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"Compute a column over a grid of lens positions and input values", "crtbeam sweep"};
  SweepOptions options;
  addOption(app, options::kModel, options.model)->capture_default_str();
  app.add_option("--vary", options.vary,
                 "A varied quantity, once or twice: NAME=FROM:TO:COUNT (evenly spaced), "
                 "NAME=log:FROM:TO:COUNT (logarithmically spaced), RkRa=FROM:TO[:COUNT] (the "
                 "keys of the gun's table in the range); NAME is lens or an input of the model")
      ->required();
  addSettings(app, options.settings,
              "the classic model's are " + engine::inputNames(engine::defaultModel(), " "));
  addOption(app, options::kLens, options.lens, "when it is not varied");
  app.add_option("--csv", options.csvPath,
                 "Write a CSV table, a row per point (- for standard output, the default when no "
                 "output is named)");
  addOption(app, options::kJson, options.jsonPath,
            "the records as an array (- for standard output)");
  app.add_option("--plot", options.plotPath,
                 "Draw the spot radius and NI over the grid: PNG, SVG or PDF by the extension");
  app.add_option("--columns", options.columnsFolder,
                 "Draw the column of points (beam, electrodes, lenses, screen) into this folder, "
                 "column-NNNN.png by the point's place in the grid: every completed point, or "
                 "with --columns-best the best ones");
  app.add_option("--columns-best", options.columnsBest,
                 "With --columns: only the N best points by --by (at most 1000)")
      ->check(CLI::PositiveNumber);
  app.add_option("--by", options.columnsFigure,
                 "The figure the best points have the smallest value of: the spot (minRadius "
                 "for the classic model, the default) or another figure of the model");
  app.add_option("--shard", options.shard,
                 "Compute part K of N of the grid (K from 1), or auto/N with K from an array "
                 "job's SLURM_ARRAY_TASK_ID or CRTBEAM_SHARD_INDEX (from 0, as HTCondor's "
                 "$(Process)); crtbeam merge joins the parts' CSV and JSON");
  addOption(app, options::kJobs, options.jobs)->check(CLI::Range(1, kMaxJobs));
  addFlag(app, options::kQuiet, options.quiet);
  app.footer(
      "The points are written in grid order, the last --vary varying fastest, as they are\n"
      "computed. A point that fails is recorded with its report and the sweep goes on.\n"
      "Exit statuses: 0 the sweep completed (failed points are counted on stderr); 2 usage;\n"
      "4 an output could not be written; 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP.");
  if (const auto end = parseCommandLine(app, argc, argv)) return finishCommandLine(*end);

  const engine::Model* model = modelOption(options.model);
  if (!model) return kStatusUsage;
  auto grid = makeSweepGrid(options.vary, options.settings, options.lens, *model);
  if (const auto* error = std::get_if<std::string>(&grid)) {
    say(*error);
    return kStatusUsage;
  }
  const SweepGrid& sweepGrid = std::get<SweepGrid>(grid);
  if (const auto error = checkColumns(sweepGrid.model(), options, sweepGrid.pointCount())) {
    say(*error);
    return kStatusUsage;
  }
  if (const auto error = checkOutputs(options)) {
    say(*error);
    return kStatusUsage;
  }
  const auto part = sweepPart(options, sweepGrid.pointCount());
  if (const auto* error = std::get_if<std::string>(&part)) {
    say(*error);
    return kStatusUsage;
  }
  SweepOutputs outputs;
  outputs.csvPath = options.csvPath;
  outputs.jsonPath = options.jsonPath;
  outputs.plotPath = options.plotPath;
  outputs.columnsFolder = options.columnsFolder;
  outputs.columnsBest = options.columnsBest;
  if (options.columnsFolder) {
    outputs.columnsFigure = *columnFigure(
        sweepGrid.model(), options.columnsFigure.value_or(std::string(sweepGrid.model().roles().spot)));
  }
  outputs.settings = options.settings;
  outputs.jobs = options.jobs;
  outputs.quiet = options.quiet;
  outputs.part = std::get<SweepPart>(part);
  return runSweep(outputs, sweepGrid);
}

}  // namespace crtbeam::driver
