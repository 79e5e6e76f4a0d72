// crtbeam: with no arguments the interactive program in the terminal; `crtbeam run`, `sweep`,
// `optimize`, `merge` and `params` the headless commands; `crtbeam serve` the design page. Each command
// reads its own command line, so that a start parses only what it needs.
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "commands/command_help.hpp"
#include "commands/command_line_errors.hpp"
#include "commands/interactive_cycle.hpp"
#include "commands/merge_command.hpp"
#include "commands/optimize_command.hpp"
#include "commands/params_command.hpp"
#include "commands/run_command.hpp"
#include "commands/serve_command.hpp"
#include "commands/sweep_command.hpp"
#include "files/standard_descriptors.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/process_end.hpp"
#include "service/exit_status.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"
#include "service/run_messages.hpp"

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
    return service::kStatusUsage;
  }
  platform::installFatalSignalHandlers();
  platform::installMemoryReserve();
  if (argc < 2) return commands::runInteractiveProgram();

  const std::string_view command = argv[1];
  if (command == "run") return commands::runCommand(argc - 1, argv + 1);
  if (command == "sweep") return commands::sweepCommand(argc - 1, argv + 1);
  if (command == "optimize") return commands::optimizeCommand(argc - 1, argv + 1);
  if (command == "params") return commands::paramsCommand(argc - 1, argv + 1);
  if (command == "serve") return server::serveCommand(argc - 1, argv + 1);
  if (command == "merge") return commands::mergeCommand(argc - 1, argv + 1);
  if (command == "--version") {
    return platform::writeAll(1, kVersion) ? service::kStatusDone : service::kStatusOutputFailed;
  }
  if (command == "--help" || command == "-h") {
    return platform::writeAll(1, commands::programHelp()) ? service::kStatusDone
                                                        : service::kStatusOutputFailed;
  }
  std::vector<std::string> names;
  for (const commands::CommandSpec* each : commands::kAll) names.emplace_back(each->name);
  const std::string message =
      "crtbeam: " + service::unknownNameMessage("command", command, names, "commands") +
      "; see crtbeam --help\n";
  platform::writeAll(2, message);
  return service::kStatusUsage;
} catch (const std::bad_alloc&) {
  return crtbeam::service::endForLackOfMemory();
}
