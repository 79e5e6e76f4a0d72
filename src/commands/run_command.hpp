// `crtbeam run`: the command line of the headless calculation, read into HeadlessOptions.
#pragma once

#include <optional>
#include <string>

#include "service/headless_run.hpp"

namespace crtbeam::commands {

// argv[0] is the subcommand's name ("run"). Returns the exit status.
int runCommand(int argc, char** argv);

// The command line read by CLI11: the options, or the status of an end (0 after --help, 2 on
// a usage error) with CLI11's texts for standard output and standard error.
struct RunCommandLine {
  service::HeadlessOptions options;
  std::optional<int> endStatus;
  std::string out, err;
};
RunCommandLine parseRunCommandLine(int argc, const char* const* argv);

// The plain command line read without building the parser, as a start should: every option
// as a separate word followed by its value, each at most once (--set any number of times),
// no value empty or starting with '-'. nullopt for anything else (--help, a missing or
// unknown option, --name=value, ...), which parseRunCommandLine then reads and reports; on
// what both read they agree.
std::optional<service::HeadlessOptions> readPlainRunCommandLine(int argc, const char* const* argv);

}  // namespace crtbeam::commands
