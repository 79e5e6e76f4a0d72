/*
 * Reads the command line of the headless calculation in one of two ways and starts the calculation
 * with the options it gets. A short loop handles the plain form, where each argument is a known
 * flag or a known option followed by its value. Whatever else turns up makes the loop give up, and
 * the whole line is read again by the CLI11 parser, which also supplies the help and the usage
 * errors. Both fill the same HeadlessOptions; an option known to the parser alone still works,
 * because the loop hands over on a name it does not know.
 */
#include "driver/run_command.hpp"

#include <string_view>

#include "driver/command_line_parser.hpp"
#include "driver/command_options.hpp"
#include "engine/models.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::driver {

namespace {

// What --set takes, for the help: the inputs of the default model.
std::string settingsHelp() {
  return "the classic model's are " + engine::inputNames(engine::defaultModel(), " ");
}

}  // namespace

RunCommandLine parseRunCommandLine(int argc, const char* const* argv) {
  RunCommandLine line;
  HeadlessOptions& options = line.options;
  CLI::App app{"Compute a column headless and write its results file", "crtbeam run"};
  addOption(app, options::kModel, options.model,
            "run also takes both, the two models side by side")
      ->capture_default_str();
  addOption(app, options::kLens, options.lens)->required();
  addSettings(app, options.settings, settingsHelp());
  // default_str changes the help text alone: without --results, options.resultsPath stays as
  // HeadlessOptions starts it, just as readPlainRunCommandLine leaves it.
  app.add_option("--results", options.resultsPath,
                 "The results file (code page 866, CR LF); of another model than the classic, a "
                 "plain-text report (UTF-8)")
      ->default_str(std::string(kDefaultResultsPath));
  addOption(app, options::kJson, options.jsonPath, "a summary of the calculation");
  app.add_option("--plot", options.plotPath,
                 "Also draw the trajectory plot and save it as a PNG image (640x480)");
  app.add_option("--trajectory", options.trajectoryPath,
                 "Also write every stored row of both passes as CSV (units in the header)");
  app.add_flag("--trajectory-json", options.trajectoryJson,
               "Also put those rows in the JSON summary of --json, as \"trajectory\"");
  app.add_option("--column", options.columnPath,
                 "Also draw the column (beam, electrodes, lenses, screen, U(Z); B(Z) and the "
                 "spot budget for the physical model): PNG, SVG or PDF by the file's extension");
  app.add_option("--size", options.pictureSize,
                 "Size of the column picture, WxH: pixels of a PNG, points of an SVG or PDF page")
      ->capture_default_str();
  addFlag(app, options::kVerbose, options.verbose, "what each pass did and what was written");
  app.footer(
      "Exit statuses: 0 done; 1 an error of an elementary function (run-time error M620x);\n"
      "2 usage, also an Rk/Ra that is no key of the gun's table; 3 lens position rejected;\n"
      "4 an output could not be written; 129, 131, 132 a floating-point error (run-time\n"
      "error M6101, M6103, M6104); 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP.");
  // An end here means that nothing is to be calculated: runCommand looks at endStatus first and
  // then finishes with out and err instead of using the options.
  if (const auto end = parseCommandLine(app, argc, argv)) {
    line.endStatus = end->status;
    line.out = end->out;
    line.err = end->err;
  }
  return line;
}

// Gives nullopt, not a message, for anything in doubt; the partly filled options are dropped and
// the parser starts afresh from argv.
std::optional<HeadlessOptions> readPlainRunCommandLine(int argc, const char* const* argv) {
  HeadlessOptions options;
  bool lens = false, results = false, size = false, model = false;
  bool verbose = false, trajectoryJson = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == options::kVerbose.name || option == options::kVerbose.shortName) {
      if (verbose) return std::nullopt;
      verbose = options.verbose = true;
      continue;
    }
    if (option == "--trajectory-json") {
      if (trajectoryJson) return std::nullopt;
      trajectoryJson = options.trajectoryJson = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[i + 1];
    // An empty value or one with a leading minus is left to the parser, which decides whether it
    // is a value or another option: "--lens --plot" and "--lens -0.1" both end the plain reading
    // here.
    if (value.empty() || value.front() == '-') return std::nullopt;
    ++i;
    // an option given twice (but --set) is left to the parser
    const auto once = [&](std::optional<std::string>& target) {
      if (target) return false;
      target.emplace(value);
      return true;
    };
    // --set may repeat and keeps its order. The other names match only while not yet seen, so a
    // second --lens skips its branch, matches nothing in the last condition and gives nullopt.
    if (option == options::kSet.name) {
      options.settings.emplace_back(value);
    } else if (option == options::kLens.name && !lens) {
      lens = true;
      options.lens = value;
    } else if (option == options::kModel.name && !model) {
      model = true;
      options.model = value;
    } else if (option == "--results" && !results) {
      results = true;
      options.resultsPath.emplace(value);
    } else if (option == "--size" && !size) {
      size = true;
      options.pictureSize = value;
    } else if (!((option == options::kJson.name && once(options.jsonPath)) ||
                 (option == "--plot" && once(options.plotPath)) ||
                 (option == "--trajectory" && once(options.trajectoryPath)) ||
                 (option == "--column" && once(options.columnPath)))) {
      return std::nullopt;
    }
  }
  // The lens position is required; without it the parser is left to word the error.
  if (!lens) return std::nullopt;
  return options;
}

int runCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
  if (const auto plain = readPlainRunCommandLine(argc, argv)) return runHeadless(*plain);
  const RunCommandLine line = parseRunCommandLine(argc, argv);
  if (line.endStatus) return finishCommandLine({*line.endStatus, line.out, line.err});
  return runHeadless(line.options);
}

}  // namespace crtbeam::driver
