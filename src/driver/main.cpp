// crtbeam: with no arguments the interactive program in the terminal; `crtbeam run` the
// headless calculation.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string_view>

#include "driver/headless_run.hpp"
#include "driver/interactive_cycle.hpp"
#include "driver/optimize_command.hpp"
#include "platform/process_end.hpp"

// Picks one of three ways to run: optimize, the headless run, or the interactive program when no
// subcommand is given.
int main(int argc, char** argv) {
  using namespace crtbeam;
  // Stands before every branch, so the handlers are in place whichever way is taken.
  platform::installFatalSignalHandlers();
  // Handled before CLI11 sees the arguments, so the app below does not know this subcommand. The
  // shift by one makes "optimize" the command's own argv[0].
  if (argc > 1 && std::string_view(argv[1]) == "optimize") {
    return driver::optimizeCommand(argc - 1, argv + 1);
  }

  CLI::App app{"crtbeam: the electron-optical column of a cathode-ray tube", "crtbeam"};
  app.set_version_flag("--version", std::string("crtbeam ") + CRTBEAM_VERSION);
  app.footer(
      "Without a subcommand crtbeam is the interactive program, which needs a terminal.\n"
      "Exit statuses: 0 done; 1 Ctrl-Break or an error of an elementary function\n"
      "(run-time error M620x); 2 usage; 3 lens position rejected; 4 an output could not\n"
      "be written; 129, 131, 132 a floating-point error (run-time error M6101, M6103, M6104).");

  driver::HeadlessOptions options;
  CLI::App* run = app.add_subcommand("run", "Compute a column headless and write its results file");
  run->add_option("--lens", options.lens, "Position of the magnetic lens in metres (required)")
      ->required();
  // Each --set takes one value and repeats are collected. Without the limit, a vector option would
  // also swallow the arguments that follow it.
  run->add_option("--set", options.settings,
                  "An input parameter, NAME=VALUE (repeatable): j R0 Ua RkRa TK Z0 Rc S U2 Rx "
                  "Lscreen Rm")
      ->take_all()
      ->allow_extra_args(false);
  run->add_option("--results", options.resultsPath,
                  "The results file (code page 866, CR LF)")
      ->capture_default_str();
  run->add_option("--json", options.jsonPath, "Also write a JSON summary of the calculation");
  run->add_option("--plot", options.plotPath,
                  "Also draw the trajectory plot and save it as a PNG image (640x480)");
  run->add_flag("--verbose,-v", options.verbose, "Say on stderr what each pass did");
  run->footer(
      "Exit statuses: 0 done; 1 an error of an elementary function (run-time error M620x);\n"
      "2 usage, also an Rk/Ra that is no key of the gun's table; 3 lens position rejected;\n"
      "4 an output could not be written; 129, 131, 132 a floating-point error (run-time\n"
      "error M6101, M6103, M6104).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help and --version too; exit prints the text and gives 0 for them. Its
    // other codes are its own numbers, so they are all turned into the usage status.
    const int status = app.exit(error);
    return status == 0 ? 0 : driver::kStatusUsage;
  }
  // The subcommand converts to true when it was on the command line.
  if (*run) return driver::runHeadless(options);
  return driver::runInteractiveProgram();
}
