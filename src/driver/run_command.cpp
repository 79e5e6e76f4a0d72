#include "driver/run_command.hpp"

#include <CLI/CLI.hpp>

#include "driver/exit_status.hpp"
#include "driver/headless_run.hpp"

namespace crtbeam::driver {

int runCommand(int argc, char** argv) {
  CLI::App app{"Compute a column headless and write its results file", "crtbeam run"};
  HeadlessOptions options;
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
  app.add_flag("--verbose,-v", options.verbose, "Say on stderr what each pass did");
  app.footer(
      "Exit statuses: 0 done; 1 an error of an elementary function (run-time error M620x);\n"
      "2 usage, also an Rk/Ra that is no key of the gun's table; 3 lens position rejected;\n"
      "4 an output could not be written; 129, 131, 132 a floating-point error (run-time\n"
      "error M6101, M6103, M6104).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? kStatusDone : kStatusUsage;
  }
  return runHeadless(options);
}

}  // namespace crtbeam::driver
