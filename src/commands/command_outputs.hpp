// The outputs a command line names, checked by what the commands' table says each option writes
// (CommandOption::output); service/output_checks.hpp does the checking.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_options.hpp"

namespace crtbeam::commands {

// An output option and the path the command line gave it (none when not given).
struct OutputPath {
  std::string_view option;  // "--json"
  std::optional<std::string>* path;
};

// The message of the first thing wrong, nullopt when the outputs can be written. Paths that name
// standard output are set to "-"; onStandardOutput, when given, says whether one does.
std::optional<std::string> checkOutputs(const CommandSpec& command,
                                        std::initializer_list<OutputPath> paths,
                                        bool* onStandardOutput = nullptr);

}  // namespace crtbeam::commands
