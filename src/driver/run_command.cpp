#include "driver/run_command.hpp"

#include <string_view>

#include "driver/command_line_parser.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::driver {

RunCommandLine parseRunCommandLine(int argc, const char* const* argv) {
  RunCommandLine line;
  HeadlessOptions& options = line.options;
  CLI::App app{"Compute a column headless and write its results file", "crtbeam run"};
  app.add_option("--lens", options.lens, "Position of the magnetic lens in metres (required)")
      ->required();
  app.add_option("--set", options.settings,
                 "An input parameter, NAME=VALUE (repeatable): j R0 Ua RkRa TK Z0 Rc S U2 Rx "
                 "Lscreen Rm")
      ->take_all()
      ->allow_extra_args(false);
  app.add_option("--results", options.resultsPath, "The results file (code page 866, CR LF)")
      ->capture_default_str();
  app.add_option("--json", options.jsonPath, "Also write a JSON summary of the calculation");
  app.add_option("--plot", options.plotPath,
                 "Also draw the trajectory plot and save it as a PNG image (640x480)");
  app.add_option("--trajectory", options.trajectoryPath,
                 "Also write every stored row of both passes as CSV (units in the header)");
  app.add_flag("--trajectory-json", options.trajectoryJson,
               "Also put those rows in the JSON summary of --json, as \"trajectory\"");
  app.add_option("--column", options.columnPath,
                 "Also draw the column (beam, electrodes, lenses, screen, U(Z)): PNG, SVG or "
                 "PDF by the file's extension");
  app.add_option("--size", options.pictureSize,
                 "Size of the column picture, WxH: pixels of a PNG, points of an SVG or PDF page")
      ->capture_default_str();
  app.add_flag("--verbose,-v", options.verbose, "Say on stderr what each pass did");
  app.footer(
      "Exit statuses: 0 done; 1 an error of an elementary function (run-time error M620x);\n"
      "2 usage, also an Rk/Ra that is no key of the gun's table; 3 lens position rejected;\n"
      "4 an output could not be written; 129, 131, 132 a floating-point error (run-time\n"
      "error M6101, M6103, M6104); 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP.");
  if (const auto end = parseCommandLine(app, argc, argv)) {
    line.endStatus = end->status;
    line.out = end->out;
    line.err = end->err;
  }
  return line;
}

std::optional<HeadlessOptions> readPlainRunCommandLine(int argc, const char* const* argv) {
  HeadlessOptions options;
  bool lens = false, results = false, size = false;
  bool verbose = false, trajectoryJson = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--verbose" || option == "-v") {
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
    if (value.empty() || value.front() == '-') return std::nullopt;
    ++i;
    // an option given twice (but --set) is left to the parser
    const auto once = [&](std::optional<std::string>& target) {
      if (target) return false;
      target.emplace(value);
      return true;
    };
    if (option == "--set") {
      options.settings.emplace_back(value);
    } else if (option == "--lens" && !lens) {
      lens = true;
      options.lens = value;
    } else if (option == "--results" && !results) {
      results = true;
      options.resultsPath = value;
    } else if (option == "--size" && !size) {
      size = true;
      options.pictureSize = value;
    } else if (!((option == "--json" && once(options.jsonPath)) ||
                 (option == "--plot" && once(options.plotPath)) ||
                 (option == "--trajectory" && once(options.trajectoryPath)) ||
                 (option == "--column" && once(options.columnPath)))) {
      return std::nullopt;
    }
  }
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
