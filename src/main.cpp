// crtbeam: with no arguments the interactive program in the terminal; `crtbeam run`, `sweep`
// and `optimize` the headless commands; `crtbeam serve` the design page. Each command reads its
// own command line, so that a start parses only what it needs.
#include <cstring>
#include <new>
#include <string_view>

#include "driver/exit_status.hpp"
#include "driver/input_settings.hpp"
#include "driver/interactive_cycle.hpp"
#include "driver/merge_command.hpp"
#include "driver/optimize_command.hpp"
#include "driver/run_messages.hpp"
#include "driver/run_command.hpp"
#include "driver/sweep_command.hpp"
#include "files/standard_descriptors.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/process_end.hpp"
#include "server/serve_command.hpp"

namespace {

constexpr std::string_view kHelp =
    "crtbeam: the electron-optical column of a cathode-ray tube\n"
    "\n"
    "Usage:\n"
    "  crtbeam                  the interactive program (needs a terminal)\n"
    "  crtbeam run [OPTIONS]    compute a column headless and write its results file\n"
    "  crtbeam sweep [OPTIONS]  compute a column over a grid of lens positions and inputs\n"
    "  crtbeam merge PARTS... [OPTIONS]\n"
    "                           join the parts of a sweep run as --shard K/N\n"
    "  crtbeam optimize [OPTIONS]\n"
    "                           the best design within bounds for an objective and targets\n"
    "  crtbeam serve [OPTIONS]  the design page in the browser, with its JSON API\n"
    "  crtbeam COMMAND --help   the options of a command\n"
    "  crtbeam --version        the version\n"
    "\n"
    "Exit statuses: 0 done; 1 Ctrl-Break or an error of an elementary function\n"
    "(run-time error M620x); 2 usage; 3 lens position rejected; 4 an output could not\n"
    "be written; 129, 131, 132 a floating-point error (run-time error M6101, M6103, M6104);\n"
    "130, 143, 129 a headless command ended by SIGINT, SIGTERM or SIGHUP; 5 optimize found no\n"
    "feasible design.\n";

constexpr std::string_view kVersion = "crtbeam " CRTBEAM_VERSION "\n";

}  // namespace

// An allocation that fails ends every command with a message and status 4, the outputs under
// way left as they were (their temporary files removed as the stack unwinds), never with an
// abort.
int main(int argc, char** argv) try {
  using namespace crtbeam;
  if (!files::reopenClosedStandardDescriptors()) {
    platform::writeAll(2,
                       "crtbeam: a standard descriptor is closed and /dev/null cannot be opened\n");
    return driver::kStatusUsage;
  }
  platform::installFatalSignalHandlers();
  platform::installMemoryReserve();
  if (argc < 2) return driver::runInteractiveProgram();

  const std::string_view command = argv[1];
  if (command == "run") return driver::runCommand(argc - 1, argv + 1);
  if (command == "sweep") return driver::sweepCommand(argc - 1, argv + 1);
  if (command == "optimize") return driver::optimizeCommand(argc - 1, argv + 1);
  if (command == "serve") return server::serveCommand(argc - 1, argv + 1);
  if (command == "merge") return driver::mergeCommand(argc - 1, argv + 1);
  if (command == "--version") {
    return platform::writeAll(1, kVersion) ? driver::kStatusDone : driver::kStatusOutputFailed;
  }
  if (command == "--help" || command == "-h") {
    return platform::writeAll(1, kHelp) ? driver::kStatusDone : driver::kStatusOutputFailed;
  }
  const std::string message = "crtbeam: unknown command " + driver::quoteTyped(command) +
                              " (the commands are run, sweep, merge, optimize, serve; see crtbeam --help)\n";
  platform::writeAll(2, message);
  return driver::kStatusUsage;
} catch (const std::bad_alloc&) {
  return crtbeam::driver::endForLackOfMemory();
}
