/*
 * Calculates the points of a grid in blocks and turns them into CSV rows, JSON objects, a plot and
 * column pictures of chosen points. sweepCommand reads and checks the options first, so that a
 * usage error ends the command before a point is calculated, and then calls runSweep. There each
 * block goes to the column choice, the record formatter and the counts before the next one
 * replaces it, while texts and plot data grow until they are written after the last block. A point
 * is known by its grid index, the block's offset plus its place in the block.
 */
#include "driver/sweep_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "driver/command_line_errors.hpp"
#include "driver/command_line_parser.hpp"
#include "driver/command_options.hpp"
#include "driver/command_outputs.hpp"
#include "driver/design_file.hpp"
#include "driver/exit_status.hpp"
#include "driver/input_settings.hpp"
#include "driver/point_columns.hpp"
#include "driver/run_messages.hpp"
#include "driver/sweep_grid.hpp"
#include "engine/json.hpp"
#include "engine/models.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "graphics/plot_module_loader.hpp"
#include "graphics/sweep_plot.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/float_text.hpp"
#include "platform/process_end.hpp"
#include "platform/work_pool.hpp"
#include "reports/sweep_records.hpp"

namespace crtbeam::driver {

namespace {

using platform::shortestText;

// Points computed at once: the records of a large grid are formatted block by block, so that
// the results of only one block are held.
constexpr std::size_t kBlockPoints = std::size_t{1} << 14;

// Filled from the command line by sweepCommand; a design file and checkOutputs may still change
// it. From runSweep on it is read only, which lets the formatting threads share it without a lock.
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
  // Stays 0 when --jobs is not given, and formatRecords then takes the number of available
  // processors; a given value is at least 1.
  int jobs = 0;
  bool quiet = false;
  bool verbose = false;
};

// Without --columns-best, --columns draws every completed point of a grid up to this size.
constexpr std::size_t kMaxColumnPictures = 1000;

// The points whose column pictures are drawn: every completed one, or the best by a figure,
// gathered block by block.
class ColumnChoice {
 public:
  // Without best, add takes each completed point and the figure is not used.
  ColumnChoice(std::optional<std::size_t> best, std::size_t figure)
      : best_(best), figure_(figure) {}

  // Takes the blocks in grid order; points and results must run parallel, and offset is the grid
  // index of their first entry. With best set, at most that many points are kept between calls, so
  // memory does not grow with the grid.
  void add(std::size_t offset, std::span<const engine::Design> points,
           std::span<const engine::Evaluation> results) {
    if (!best_) {
      for (std::size_t k = 0; k < results.size(); ++k) {
        // Only completion counts here, not the verdict: a completed point without a focus is drawn
        // too, unlike in the choice of the best below. checkColumns has limited the size of the
        // grid for this case.
        if (results[k].outcome.ok()) chosen_.push_back({offset + k, points[k], results[k]});
      }
      return;
    }
    // A point without a focus (no waist behind the lens) is no design, whatever its figures say.
    std::vector<std::size_t> eligible;
    // bestPoints answers with places in the list it is given, and eligible turns these back into
    // places in the block: when places 0, 2 and 3 are eligible, an answer of 1 means place 2.
    std::vector<engine::Evaluation> eligibleResults;
    for (std::size_t k = 0; k < results.size(); ++k) {
      if (results[k].verdict == engine::Verdict::NoFocus) continue;
      eligible.push_back(k);
      eligibleResults.push_back(results[k]);
    }
    // the best of this block beside the best so far, both in grid order: ties keep it
    for (const std::size_t e : bestPoints(eligibleResults, figure_, *best_)) {
      const std::size_t k = eligible[e];
      chosen_.push_back({offset + k, points[k], results[k]});
    }
    // The points kept from earlier blocks stand in the order of the figure, so the merged list is
    // put back into grid order first. Without this, a tie between two points could go to the later
    // one.
    std::sort(chosen_.begin(), chosen_.end(),
              [](const Chosen& a, const Chosen& b) { return a.index < b.index; });
    std::vector<engine::Evaluation> candidates;
    for (const Chosen& each : chosen_) candidates.push_back(each.result);
    std::vector<Chosen> kept;
    // Choosing again among the earlier best and this block's best is enough: a point that is not
    // among the best N of its own block cannot be among the best N of the whole grid.
    for (const std::size_t k : bestPoints(candidates, figure_, *best_)) kept.push_back(chosen_[k]);
    chosen_ = std::move(kept);  // in the order of the figure
  }

  // Draws the pictures into folder; false, with each failure said, when any is not written.
  bool draw(const std::string& folder, std::size_t pointCount) const {
    std::error_code created;
    // A folder that exists already is no error. The folder is made even when no point was chosen,
    // and the result is then true.
    std::filesystem::create_directories(folder, created);
    if (created) {
      say("cannot make the folder " + quoteTyped(folder) + " for the column pictures: " +
          created.message());
      return false;
    }
    bool written = true;
    for (const Chosen& each : chosen_) {
      const std::string path =
          (std::filesystem::path(folder) / columnPictureName(each.index, pointCount, ".png")).string();
      std::string error;
      // A picture that fails does not stop the others; it only turns the result to false. The file
      // name carries the grid index, not the rank, so pictures can be matched with the points of
      // the grid.
      if (!writePointColumnPicture(each.point, path, error)) {
        say(error);
        written = false;
      }
    }
    return written;
  }

 private:
  struct Chosen {
    std::size_t index;
    engine::Design point;
    engine::Evaluation result;
  };
  std::optional<std::size_t> best_;
  std::size_t figure_;
  std::vector<Chosen> chosen_;
};

// The outputs, each on a file of its own ("-" is standard output), and the pictures of
// --columns beside them; an error message for a usage error.
std::optional<std::string> checkOutputs(SweepOptions& options) {
  // Records on standard output only when the sweep names no output at all: column pictures are
  // one too.
  if (!options.csvPath && !options.jsonPath && !options.plotPath && !options.columnsFolder)
    options.csvPath = "-";
  const CommandOutput outputs[] = {
      {"--csv", &options.csvPath, OutputKind::Csv},
      {"--json", &options.jsonPath, OutputKind::Json},
      {"--plot", &options.plotPath, OutputKind::Picture},
      {"--columns", &options.columnsFolder, OutputKind::Folder},
  };
  return checkCommandOutputs(outputs);
}

// Gives the message of a usage error, or nothing when the options fit together. runSweep relies on
// it: it takes the figure of --by without testing again that the model has it.
std::optional<std::string> checkColumns(const engine::Model& model, const SweepOptions& options,
                                        std::size_t pointCount) {
  if (!options.columnsFolder) {
    if (options.columnsBest) {
      return needsMessage("--columns-best", "chooses the points --columns draws", "--columns FOLDER");
    }
    if (options.columnsFigure) {
      return needsMessage("--by", "chooses the points --columns draws", "--columns FOLDER");
    }
    return std::nullopt;
  }
  if (options.columnsFigure && !columnFigure(model, *options.columnsFigure)) {
    std::vector<std::string> names;
    for (const engine::FigureSpec& figure : model.figures()) names.emplace_back(figure.name);
    return "--by takes " + columnFigureNames(model) + ", not " + quoteTyped(*options.columnsFigure) +
           didYouMean(*options.columnsFigure, names);
  }
  // Counts all points of the grid, since how many will complete is not known before the sweep. A
  // grid of exactly 1000 points passes, one of 1001 needs --columns-best.
  if (!options.columnsBest && pointCount > kMaxColumnPictures) {
    return "--columns would draw up to " + std::to_string(pointCount) +
           " pictures; choose the best with --columns-best N (without it at most " +
           std::to_string(kMaxColumnPictures) + " points)";
  }
  return std::nullopt;
}

// Points done, rate and time left on one line of stderr, redrawn in place, once the sweep has
// run for half a second; only on a terminal.
class ProgressLine {
 public:
  ProgressLine(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}
  ~ProgressLine() { finish(); }

  // done counts from the start of the whole sweep, not of the block. The rate is an average since
  // construction: 3000 of 10000 points after 1.5 s make 2000 points/s and leave 3.5 s, shown as 4
  // s. The test for done == 0 keeps the rate from being zero, by which the time left is divided.
  void update(std::size_t done) {
    if (!enabled_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (elapsed < 0.5 || done == 0) return;
    const double rate = static_cast<double>(done) / elapsed;
    const double left = static_cast<double>(total_ - done) / rate;
    std::string line = "\r\x1b[Kcrtbeam sweep: " + std::to_string(done) + " of " +
                       std::to_string(total_) + " points, " +
                       std::to_string(static_cast<long long>(rate)) + " points/s, " +
                       timeText(left) + " left";
    // The note is set before the line is written and, in finish, cleared after the line is erased,
    // so it covers the whole time the line is on the screen.
    platform::noteOpenProgressLine(true);
    platform::writeAll(2, line);
    drawn_ = true;
  }

  // May be called more than once: the line is erased only if one has been drawn since the last
  // call. runSweep calls it before its messages, and the destructor calls it again for the case
  // that an exception leaves the sweep early.
  void finish() {
    if (drawn_) platform::writeAll(2, "\r\x1b[K");
    platform::noteOpenProgressLine(false);
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::string timeText(double seconds) {
    if (seconds < 1) return "less than 1 s";
    // Rounding up comes before the choice of units, so 59.2 s becomes 60 and reads "1 min 0 s",
    // not "60 s". From an hour on the seconds are dropped: 3725 s reads "1 h 2 min".
    const auto whole = static_cast<long long>(std::ceil(seconds));
    if (whole < 60) return std::to_string(whole) + " s";
    if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
  }

  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
};

// The kind of a point, as the picture and the counts on stderr tell it: failed, without a
// focus (completed, but its figures describe none), not converged, or a design.
graphics::SweepPointState plotState(const engine::Evaluation& result) {
  // Maps each verdict to one state, which both the counts and the plot of runSweep use, so the two
  // agree on the kind of a point.
  switch (result.verdict) {
    case engine::Verdict::Failed:
      return graphics::SweepPointState::Failed;
    case engine::Verdict::NoFocus:
      return graphics::SweepPointState::NoWaist;
    case engine::Verdict::NotConverged:
      return graphics::SweepPointState::NotConverged;
    case engine::Verdict::Design:
      break;
  }
  return graphics::SweepPointState::Ok;
}

// Needs at least one axis; with any number of axes other than two, only the first is named. The
// quantities held fixed follow in brackets, the lens first and then the settings, and the brackets
// are left out when there are none.
std::string plotTitle(const SweepGrid& grid, const std::vector<std::string>& settings) {
  std::string title = grid.axes.size() == 2
                          ? "Spot radius over " + grid.axes[0].name + " and " + grid.axes[1].name
                          : "Spot radius and ampere-turns over " + grid.axes[0].name;
  const engine::Model& model = grid.model();
  std::string fixed;
  if (grid.lens) fixed = "lens = " + engine::numberText(model.precision(), *grid.lens) + " m";
  for (const std::string& name : settingNames(settings)) {
    // A setting that is no input of this model is left out of the title. The value shown is read
    // from the grid's base point, not from the typed text.
    const auto input = engine::findInput(model, name);
    if (!input) continue;
    const std::string_view unit = quantityUnit(model, name);
    fixed += (fixed.empty() ? "" : ", ") + name + " = " +
             engine::inputText(model.inputs()[*input], grid.base.value(*input)) +
             (unit.empty() ? "" : " " + std::string(unit));
  }
  if (!fixed.empty()) title += " (" + fixed + ")";
  return title;
}

// A whole output written to its file (complete, or not at all) or to standard output; false
// with a message said.
bool writeOutput(const char* option, const std::string& path, const std::string& contents) {
  if (path == "-") {
    if (platform::writeAll(STDOUT_FILENO, contents)) return true;
    say(std::string("cannot write the ") + option + " records to standard output");
    return false;
  }
  std::string error;
  if (files::writeWholeFile(path, contents, error)) return true;
  say(error);
  return false;
}

// The CSV rows and JSON objects of a block of results appended to csv and json, formatted on
// as many threads as the sweep computes on, each a run of consecutive points, joined in order.
void formatRecords(const SweepOptions& options, const SweepGrid& grid,
                   std::span<const reports::VariedQuantity> varied, std::size_t offset,
                   std::span<const engine::Evaluation> results, std::string& csv,
                   std::string& json) {
  const engine::Model& model = grid.model();
  constexpr std::size_t kMinimumRun = 512;
  const std::size_t jobs =
      static_cast<std::size_t>(options.jobs > 0 ? options.jobs : platform::availableProcessors());
  // One run for every full 512 points, at least one and at most jobs, so that small blocks do not
  // pay for threads: 16384 points with 8 jobs give 8 runs of 2048, and 1000 points give a single
  // run. The upper bound must not be below 1, or std::clamp has no defined result.
  const std::size_t runs = std::clamp<std::size_t>(results.size() / kMinimumRun, 1, jobs);
  struct Run {
    std::string csv, json;
    std::exception_ptr failure;
  };
  std::vector<Run> formatted(runs);
  // Each run writes to its own entry of formatted, which is not resized afterwards, so no lock is
  // needed. An exception is stored instead of leaving the function, because one that escaped a
  // helper thread would end the program.
  auto format = [&](std::size_t r) {
    try {
      // Neighbouring runs share their boundary, so no point is lost or taken twice when the
      // division leaves a remainder: 1540 points in 3 runs split at 513 and 1026, giving 513, 513
      // and 514 points.
      const std::size_t begin = results.size() * r / runs;
      const std::size_t end = results.size() * (r + 1) / runs;
      std::vector<double> values(grid.axes.size());
      for (std::size_t k = begin; k < end; ++k) {
        const std::vector<std::size_t> indices = grid.axisIndices(offset + k);
        for (std::size_t a = 0; a < indices.size(); ++a) values[a] = grid.axes[a].values[indices[a]];
        if (options.csvPath) {
          reports::appendCsvRow(formatted[r].csv, model, varied, values, results[k]);
        }
        if (options.jsonPath) {
          // The separator stands before each object and depends on the grid index alone. Only
          // point 0 of the whole sweep goes without a comma, so runs and blocks can be joined as
          // they are.
          formatted[r].json += offset + k == 0 ? "\n" : ",\n";
          formatted[r].json +=
              engine::jsonText(reports::jsonRecord(model, varied, values, results[k]),
                               model.precision());
        }
      }
    } catch (...) {
      formatted[r].failure = std::current_exception();
    }
  };
  {
    // A run that gets no thread of its own (none to be had) is formatted on this one.
    std::vector<std::jthread> helpers;
    for (std::size_t r = 1; r < runs; ++r) {
      try {
        helpers.emplace_back(format, r);
      } catch (const std::system_error&) {
        format(r);
      }
    }
    // The calling thread does the first run itself. The end of this scope then joins the helpers,
    // which must happen before formatted is read below.
    format(0);
  }
  for (Run& run : formatted) {
    // Runs are joined in grid order, and the first failure in that order is thrown again here; csv
    // and json may by then hold the runs before it.
    if (run.failure) std::rethrow_exception(run.failure);
    csv += run.csv;
    json += run.json;
  }
}

// Returns the status of the outputs alone: points that fail are counted and reported but do not
// make the sweep fail.
int runSweep(const SweepOptions& options, const SweepGrid& grid) {
  const engine::Model& model = grid.model();
  const std::size_t total = grid.pointCount();
  std::vector<reports::VariedQuantity> varied;
  for (const SweepAxis& axis : grid.axes) varied.push_back({axis.name, axis.unit, axis.precision});
  const engine::FigureRoles roles = model.roles();
  // The model must list the figures that its roles name; the results are taken without a test.
  const std::size_t spot = *engine::findFigure(model, roles.spot);
  const std::size_t excitation = *engine::findFigure(model, roles.excitation);

  std::string csv, json;
  if (options.csvPath) reports::appendCsvHeader(csv, model, varied);
  if (options.jsonPath) json = "[";
  graphics::SweepPlotData plot;
  if (options.plotPath) {
    for (const SweepAxis& axis : grid.axes) {
      plot.axes.push_back({axis.name, std::string(axis.unit),
                           std::vector<double>(axis.values.begin(), axis.values.end()),
                           axis.spacing == Spacing::Logarithmic});
    }
    plot.title = plotTitle(grid, options.settings);
    plot.minRadius.reserve(total);
    plot.NI.reserve(total);
    plot.states.reserve(total);
  }

  std::optional<ColumnChoice> columns;
  if (options.columnsFolder) {
    // Without --by the best are chosen by the model's spot figure. A name given with --by has
    // passed checkColumns, so the lookup finds it.
    columns.emplace(options.columnsBest,
                    *columnFigure(model, options.columnsFigure.value_or(std::string(roles.spot))));
  }
  std::map<std::pair<std::string, std::string>, std::size_t> failures;  // by what, one and many
  std::size_t failed = 0, notConverged = 0, noWaist = 0;
  ProgressLine progress(total, !options.quiet && isatty(STDERR_FILENO));
  std::vector<engine::Design> points;
  // The last block takes what is left: 40000 points make blocks of 16384, 16384 and 7232.
  for (std::size_t offset = 0; offset < total; offset += kBlockPoints) {
    const std::size_t count = std::min(kBlockPoints, total - offset);
    points.clear();
    for (std::size_t k = 0; k < count; ++k) points.push_back(grid.point(offset + k));
    const std::vector<engine::Evaluation> results = engine::evaluateAll(
        points, options.jobs, {}, [&](std::size_t done) { progress.update(offset + done); });
    // This and the formatting must come before the end of the loop body, as the results go with
    // it; the column choice copies the points it keeps.
    if (columns) columns->add(offset, points, results);
    if (options.csvPath || options.jsonPath) {
      formatRecords(options, grid, varied, offset, results, csv, json);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const engine::Evaluation& result = results[k];
      const graphics::SweepPointState state = plotState(result);
      if (state == graphics::SweepPointState::Failed) {
        ++failed;
        ++failures[engine::failureNames(result.outcome)];
      } else if (state == graphics::SweepPointState::NoWaist) {
        ++noWaist;
      } else if (state == graphics::SweepPointState::NotConverged) {
        ++notConverged;
      }
      if (options.plotPath) {
        const bool ok = state == graphics::SweepPointState::Ok ||
                        state == graphics::SweepPointState::NotConverged;
        // A point that failed or has no focus still gets an entry, with NaN for its figures, so
        // that minRadius, NI and states stay parallel and in grid order. A point that did not
        // converge keeps its figures and is marked by its state.
        const double none = std::numeric_limits<double>::quiet_NaN();
        plot.minRadius.push_back(
            static_cast<float>(ok ? result.figure(spot).value_or(none) : none));
        plot.NI.push_back(static_cast<float>(ok ? result.figure(excitation).value_or(none) : none));
        plot.states.push_back(state);
      }
    }
  }
  progress.finish();
  // Closes the bracket opened before the loop. With no points the text is "[]" and a line end;
  // otherwise the bracket stands on a line of its own after the last object.
  if (options.jsonPath) json += total == 0 ? "]\n" : "\n]\n";

  if (failed > 0 && !options.quiet) {
    std::string breakdown;
    // The map has one entry for each kind of failure, in alphabetical order of its first name, and
    // the count picks between the two forms: the first for one point, the second for several.
    for (const auto& [what, count] : failures) {
      breakdown += (breakdown.empty() ? "" : ", ") + std::to_string(count) + " " +
                   (count == 1 ? what.first : what.second);
    }
    say(std::to_string(failed) + " of " + std::to_string(total) + " points failed (" + breakdown +
        ")");
  }
  if (noWaist > 0 && !options.quiet) {
    say(std::to_string(noWaist) + " of " + std::to_string(total) + " points " +
        std::string(model.verdictText(engine::Verdict::NoFocus)));
  }
  if (notConverged > 0 && !options.quiet) {
    say(std::to_string(notConverged) + " of " + std::to_string(total) + " points " +
        std::string(model.verdictText(engine::Verdict::NotConverged)));
  }

  bool written = true;
  // The write stands before "&& written" so that it runs even if an earlier output failed; turned
  // round, one failure would skip the outputs after it. --quiet does not silence the messages of
  // these failures.
  if (options.csvPath) written = writeOutput("CSV", *options.csvPath, csv) && written;
  if (options.jsonPath) written = writeOutput("JSON", *options.jsonPath, json) && written;
  if (options.plotPath) {
    std::string error;
    if (!graphics::writeSweepPlot(plot, *options.plotPath, error)) {
      say(error);
      written = false;
    }
  }
  if (columns) written = columns->draw(*options.columnsFolder, total) && written;
  return written ? kStatusDone : kStatusOutputFailed;
}

// --verbose: the grid, the time it took and the outputs written.
void sayWhatWasDone(const SweepOptions& options, const SweepGrid& grid,
                    std::chrono::steady_clock::time_point start, int status) {
  std::string shape;
  for (const SweepAxis& axis : grid.axes) {
    shape += (shape.empty() ? "" : " x ") + std::to_string(axis.values.size()) + " " + axis.name;
  }
  // The time includes writing the outputs, since start is taken before runSweep and read again
  // here after it.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  say(std::to_string(grid.pointCount()) + " points (" + shape + ") in " + seconds);
  // After a failure no output is listed, not even one that was written, because the status does
  // not tell which of them failed.
  if (status != kStatusDone) return;
  const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
      {"CSV", &options.csvPath},
      {"JSON", &options.jsonPath},
      {"picture", &options.plotPath},
      {"column pictures", &options.columnsFolder}};
  for (const auto& [what, path] : outputs) {
    if (!*path) continue;
    say(std::string(what) + " written to " +
        (**path == "-" ? std::string("standard output") : platform::escapeControlCharacters(**path)));
  }
}

}  // namespace

// The order of the steps matters: the design file is merged before the model is looked up, the
// grid needs the model, and the column check needs the size of the grid. Each step that refuses
// its input returns the usage status at once.
int sweepCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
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
  // These two are read as text first and turned into numbers after parsing, so that a value that
  // is no whole number or out of range gets its own message.
  std::optional<std::string> columnsBest, jobs;
  command.add("--columns-best", columnsBest);
  command.add("--by", options.columnsFigure);
  command.add("--jobs", jobs);
  command.addFlag("--quiet", options.quiet);
  command.addFlag("--verbose", options.verbose);
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);
  if (options.quiet && options.verbose) {
    say("--quiet and --verbose say less and more: give one of them");
    return kStatusUsage;
  }
  if (columnsBest) {
    const auto count = readWholeNumber("--columns-best", *columnsBest, 1, kMaxSweepPoints);
    if (const auto* error = std::get_if<std::string>(&count)) {
      say(*error);
      return kStatusUsage;
    }
    options.columnsBest = static_cast<std::size_t>(std::get<long long>(count));
  }
  if (jobs) {
    const auto count = readWholeNumber("--jobs", *jobs, 1, kMaxJobs);
    if (const auto* error = std::get_if<std::string>(&count)) {
      say(*error);
      return kStatusUsage;
    }
    options.jobs = static_cast<int>(std::get<long long>(count));
  }

  if (options.designPath) {
    const auto file = loadDesignFile(*options.designPath);
    if (const auto* error = std::get_if<std::string>(&file)) {
      say(*error);
      return kStatusUsage;
    }
    std::vector<std::string> varied;
    // Only the name before the first "=" is wanted here; a --vary text without "=" is passed on
    // whole, and makeSweepGrid gets the full texts later.
    for (const std::string& vary : options.vary) varied.push_back(vary.substr(0, vary.find('=')));
    if (const auto error = mergeDesign(std::get<DesignTexts>(file), *options.designPath,
                                       options.model, options.lens, options.settings, varied)) {
      say(*error);
      return kStatusUsage;
    }
  }
  // By now the model may come from the command line or from the design file; "classic" stands in
  // when neither names one.
  const engine::Model* model = modelOption(options.model.value_or("classic"));
  if (!model) return kStatusUsage;
  auto grid = makeSweepGrid(options.vary, options.settings, options.lens, *model);
  if (const auto* error = std::get_if<std::string>(&grid)) {
    say(*error);
    return kStatusUsage;
  }
  // Refers into the variant held by grid, which therefore has to outlive it and stay unchanged
  // until the sweep is done.
  const SweepGrid& sweepGrid = std::get<SweepGrid>(grid);
  if (const auto error = checkColumns(sweepGrid.model(), options, sweepGrid.pointCount())) {
    say(*error);
    return kStatusUsage;
  }
  // Has to come before runSweep, as it may set the CSV path to standard output when no output is
  // named; without that the sweep would calculate and write nothing.
  if (const auto error = checkOutputs(options)) {
    say(*error);
    return kStatusUsage;
  }
  const auto start = std::chrono::steady_clock::now();
  const int status = runSweep(options, sweepGrid);
  if (options.verbose) sayWhatWasDone(options, sweepGrid, start, status);
  return status;
}

}  // namespace crtbeam::driver
