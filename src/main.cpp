// crtbeam: with no arguments the interactive program in the terminal; `crtbeam run`, `sweep`,
// `optimize`, `merge` and `params` the headless commands; `crtbeam serve` the design page. Each command
// reads its own command line, so that a start parses only what it needs.
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "driver/command_help.hpp"
#include "driver/command_line_errors.hpp"
#include "driver/exit_status.hpp"
#include "driver/input_settings.hpp"
#include "driver/interactive_cycle.hpp"
#include "driver/merge_command.hpp"
#include "driver/optimize_command.hpp"
#include "driver/params_command.hpp"
#include "driver/run_messages.hpp"
#include "driver/run_command.hpp"
#include "driver/sweep_command.hpp"
#include "files/standard_descriptors.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/process_end.hpp"
#include "server/serve_command.hpp"

namespace {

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
  if (command == "params") return driver::paramsCommand(argc - 1, argv + 1);
  if (command == "serve") return server::serveCommand(argc - 1, argv + 1);
  if (command == "merge") return driver::mergeCommand(argc - 1, argv + 1);
  if (command == "--version") {
    return platform::writeAll(1, kVersion) ? driver::kStatusDone : driver::kStatusOutputFailed;
  }
  if (command == "--help" || command == "-h") {
    return platform::writeAll(1, driver::programHelp()) ? driver::kStatusDone
                                                        : driver::kStatusOutputFailed;
  }
  std::vector<std::string> names;
  for (const driver::CommandSpec* each : driver::commands::kAll) names.emplace_back(each->name);
  const std::string message =
      "crtbeam: " + driver::unknownNameMessage("command", command, names, "commands") +
      "; see crtbeam --help\n";
  platform::writeAll(2, message);
  return driver::kStatusUsage;
} catch (const std::bad_alloc&) {
  return crtbeam::driver::endForLackOfMemory();
}
