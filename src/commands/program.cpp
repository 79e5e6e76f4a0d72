/*
 * Picks what the program does from its first argument. Names in the commands' table are tried
 * first, then --version and --help, and what is left becomes an error message with a usage status.
 */
#include "commands/program.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "commands/command_help.hpp"
#include "commands/command_options.hpp"
#include "commands/interactive_cycle.hpp"
#include "platform/descriptor_output.hpp"
#include "service/exit_status.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::commands {

namespace {

constexpr std::string_view kVersion = "crtbeam " CRTBEAM_VERSION "\n";

}  // namespace

int runProgram(int argc, char** argv) {
  if (argc < 2) return runInteractiveProgram();
  const std::string_view name = argv[1];
  // The shift by one makes the command's own name its argv[0], as the entries expect.
  if (const CommandSpec* command = findCommand(name)) return command->entry(argc - 1, argv + 1);
  if (name == "--version") {
    return platform::writeAll(1, kVersion) ? service::kStatusDone : service::kStatusOutputFailed;
  }
  if (name == "--help" || name == "-h") {
    return platform::writeAll(1, programHelp()) ? service::kStatusDone
                                                : service::kStatusOutputFailed;
  }
  // The list of names is built just for this message, so a valid command does not pay for it.
  std::vector<std::string> names;
  for (const CommandSpec* each : kAll) names.emplace_back(each->name);
  const std::string message =
      "crtbeam: " + service::unknownNameMessage("command", name, names, "commands") +
      "; see crtbeam --help\n";
  platform::writeAll(2, message);
  return service::kStatusUsage;
}

}  // namespace crtbeam::commands
