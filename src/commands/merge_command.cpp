/*
 * Parses the merge options, refuses a command line without an output or with outputs that fail
 * checkOutputs, then leaves the joining and the exit status to sweep::mergeParts.
 */
#include "commands/merge_command.hpp"

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_line_parser.hpp"
#include "commands/command_outputs.hpp"
#include "commands/command_options.hpp"
#include "platform/process_end.hpp"
#include "service/exit_status.hpp"
#include "service/run_messages.hpp"
#include "sweep/sweep_merge.hpp"

namespace crtbeam::commands {

int mergeCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
  // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with EPIPE instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> partPaths;
  std::optional<std::string> csvPath, jsonPath;
  bool quiet = false;
  CommandLine command(commands::kMerge);
  command.addOperands(partPaths);
  command.add("--csv", csvPath);
  command.add("--json", jsonPath);
  command.addFlag("--quiet", quiet);
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);

  // Tested before checkOutputs, since two paths that were not given leave it nothing to check.
  if (!csvPath && !jsonPath) {
    service::say("merge needs --csv FILE or --json FILE (- for standard output)");
    return service::kStatusUsage;
  }
  if (const auto error = checkOutputs(kMerge, {{"--csv", &csvPath}, {"--json", &jsonPath}})) {
    service::say(*error);
    return service::kStatusUsage;
  }
  return sweep::mergeParts(partPaths, csvPath, jsonPath, quiet);
}

}  // namespace crtbeam::commands
